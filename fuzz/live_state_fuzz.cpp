// The island's live state as the settings program reads it out of shared
// memory. Properties: what the reader accepts is well-formed JSON (numbers
// of any size included), and the
// snapshot it gives writes a text that reads back as itself; every
// well-formed object with "v" 1 is accepted.

#include "base/json.h"
#include "common/live/live_snapshot.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const base::JsonLimits limits{common::LiveSnapshot::kParseLimit,
                                common::LiveSnapshot::kParseDepth};
  auto parsed = common::LiveSnapshot::Parse(text);
  if (parsed) {
    // The DOM refuses numbers past a double's range, which JSON allows.
    auto node = base::parseJson(text, limits);
    fuzz::Check(node.ok() || node.error().message.find("number overflow") != std::string::npos,
                "only well-formed JSON is accepted");
    auto again = common::LiveSnapshot::Parse(parsed->ToJson(true));
    fuzz::Check(again && *again == *parsed, "a snapshot's text reads back as the snapshot");
  }
  auto node = base::parseJson(text, limits);
  if (node && node->is_object() && node->contains("v") && (*node)["v"].is_number_integer() &&
      (*node)["v"].get<std::int64_t>() == 1) {
    std::string written = node->dump();
    if (written.size() <= common::LiveSnapshot::kParseLimit)
      fuzz::Check(common::LiveSnapshot::Parse(written).has_value(),
                  "a well-formed object with v 1 is accepted");
  }
  return 0;
}
