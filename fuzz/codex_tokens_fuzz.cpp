// Codex rollout lines as the token scan reads them. Input: a rollout, one
// line per line feed. Every line goes through the byte-level reader and into
// a file state, as a scan does. Properties: for a line that is JSON, the
// byte-level reading of its canonical text and the reading of the decoded
// line agree on what a session's metadata says; the state the lines built
// writes and reads back as itself.

#include <simdjson.h>

#include "engine/core/tokens/codex_fast_line_parser.h"
#include "engine/sources/tokens/codex/codex_rollout_file_state.h"
#include "engine/sources/tokens/codex/codex_rollout_parser.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

namespace {

void CheckAgreement(std::string_view line) {
  auto parsed = base::parseJson(line, fuzz::kRecordLimits);
  // Rollout lines are objects; the byte-level reader counts only braces.
  if (!parsed || !parsed->is_object()) return;
  auto full = CodexFastLineParser::sessionMetadata(*parsed);
  std::string canonical = parsed->dump();
  TokenUsageFastJSON::FieldIndex index(canonical);
  auto fast = CodexFastLineParser::parse(canonical, index);
  const auto* meta = fast ? std::get_if<CodexSessionMetadata>(&fast->value) : nullptr;
  fuzz::Check((meta != nullptr) == full.has_value(), "both readings see a session's metadata");
  if (!meta) return;
  fuzz::Check(meta->isSubagentThread == full->isSubagentThread, "and agree on sub-agents");
  fuzz::Check(meta->forkedFromId == full->forkedFromId, "on the fork's parent");
  fuzz::Check(meta->projectPath == full->projectPath, "and on the project folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TokenCalendar calendar = TokenCalendar::utc();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CodexRolloutFileState state;
  const CodexBaselineResolver resolve = [](const std::string&, const std::string&) {
    return CodexForkBaseline::unresolved();
  };
  std::int64_t at = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    std::size_t used = end == std::string_view::npos ? text.size() : end + 1;
    CheckAgreement(line);
    TokenUsageJsonl::Line raw{line, false, at, at + static_cast<std::int64_t>(used)};
    CodexRolloutParser::accept(raw, state, calendar, std::nullopt, resolve);
    at += static_cast<std::int64_t>(used);
    text.remove_prefix(used);
  }
  (void)CodexRolloutParser::finalizePass(state, calendar, std::nullopt, resolve);

  std::string written;
  TokenJsonAppender out(written);
  state.appendStored(out);
  if (!out.ok()) return 0;
  static simdjson::dom::parser parser;
  simdjson::dom::element root;
  fuzz::Check(parser.parse(written).get(root) == simdjson::SUCCESS, "a written state is JSON");
  CodexRolloutFileState back;
  fuzz::Check(CodexRolloutFileState::readStored(root, back), "a written state reads back");
  fuzz::Check(back == state, "as the state that was written");
  return 0;
}
