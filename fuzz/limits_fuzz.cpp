// Rate-limit readings: the schema-bound JSON reader and the two decoders
// that use it (Codex rollout lines, Claude Code's state file). Input: a byte
// choosing the decoder, then the text. Properties, with nlohmann as the
// oracle: what the reader takes is JSON (when it is valid UTF-8), and a
// kept string is the string nlohmann reads at the same place.

#include "base/json.h"
#include "base/utf8.h"
#include "engine/core/limits/limit_json.h"
#include "engine/sources/limits/passive_limit_decoder.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t choice = in.Byte();
  std::string_view text = in.Rest();
  const auto now = base::Instant::fromUnixSeconds(1.75e9);
  if (choice % 2)
    (void)PassiveLimitDecoder::codexLine(text, "/root", now);
  else
    (void)PassiveLimitDecoder::claudeState(text, "/root", now);

  static const LimitJSONSchema schema = LimitJSONSchema::object(
      {{"a", LimitJSONSchema::scalar()},
       {"list", LimitJSONSchema::array(LimitJSONSchema::scalar())},
       {"inner", LimitJSONSchema::object({{"b", LimitJSONSchema::scalar()}})}});
  LimitJSON reader{text};
  auto kept = reader.decode(schema);
  // The reader passes over what it does not keep without checking its UTF-8.
  if (!kept || !base::isValidUtf8(text)) return 0;
  fuzz::Check(fuzz::IsJsonText(text), "what the reader takes is JSON");
  if (!*kept) return 0;
  auto tree = base::parseJson(text, {std::size_t{64} << 20, 256});
  if (!tree || !tree->is_object()) return 0;
  const LimitJSONValue& top = **kept;
  if (const LimitJSONValue* a = top["a"]) {
    auto it = tree->find("a");
    fuzz::Check(it != tree->end(), "a kept member is there");
    if (auto s = a->string())
      fuzz::Check(it->is_string() && *s == it->get<std::string>(), "a kept string is the string");
    if (auto n = a->integer())
      fuzz::Check(it->is_number_integer() && *n == it->get<std::int64_t>(),
                  "a kept integer is the integer");
  }
  return 0;
}
