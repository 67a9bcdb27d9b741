// What the engine makes of a transcript's newest lines, one reader chosen by
// the first byte: Claude Code's and Codex's turn evaluators over a tail, and
// the two timelines the task detail builds from its lines. Input: the
// selector, then the tail. Properties: every position an evaluator reports
// lies inside the tail; a timeline keeps to its entry cap and its first
// prompt once set.

#include "engine/sources/claude/claude_transcript_execution.h"
#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/tail/claude_timeline_parser.h"
#include "engine/sources/tail/codex_timeline_parser.h"
#include "engine/sources/tail/log_tail.h"
#include "engine/sources/tail/transcript_line.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

namespace {

constexpr base::Instant kNow = base::Instant::fromUnixSeconds(1.8e9);

void Inside(std::optional<std::int64_t> at, std::string_view bytes, const char* what) {
  if (at) fuzz::Check(*at >= 0 && static_cast<std::size_t>(*at) <= bytes.size(), what);
}

ExecutionBudget Budget() {
  ExecutionBudget budget = ExecutionBudget::standardScan(kNow);
  budget.deadline = kNow + 1e9;  // the fuzzer's clock is not the scan's
  return budget;
}

void Timeline(std::string_view bytes, bool codex) {
  TranscriptBuilder builder(16);
  bool sawItems = false;
  std::optional<TranscriptEntry> task;
  for (auto line : LogTail::splitLines(bytes, true)) {
    auto record = decodeTranscriptObject(line);
    if (!record) continue;
    std::string id = std::to_string(LogTail::offsetIn(bytes, line));
    if (codex)
      CodexTimelineParser::consume(*record, id, builder, sawItems);
    else
      ClaudeTimelineParser::consume(*record, id, builder);
    fuzz::Check(builder.entries.size() <= builder.maxEntries, "a timeline keeps to its cap");
    if (task) fuzz::Check(builder.task == task, "the first prompt stays");
    task = builder.task;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t selector = in.Byte();
  std::string_view bytes = in.Rest();
  if (bytes.size() > 1 << 20) return 0;
  auto lines = LogTail::splitLines(bytes, true);
  ExecutionBudget budget = Budget();
  switch (selector % 4) {
    case 0: {
      auto seen = ClaudeTranscriptExecution::interpret(bytes, lines, std::nullopt, std::string("s"),
                                                       0, budget);
      Inside(seen.boundaryEnd, bytes, "a turn's boundary lies inside the tail");
      Inside(seen.unevaluatedEnd, bytes, "what was not looked at lies inside the tail");
      if (seen.result.assistantPosition)
        fuzz::Check(*seen.result.assistantPosition <= bytes.size(), "an answer lies inside");
      break;
    }
    case 1: {
      auto scan = CodexRolloutExecution::interpret(bytes, lines, (selector & 4) != 0, std::nullopt,
                                                   (selector & 8) != 0, kNow - 3600, budget);
      Inside(scan.newestWorkEnd, bytes, "the newest work lies inside the tail");
      Inside(scan.boundaryEnd, bytes, "a turn's boundary lies inside the tail");
      Inside(scan.unevaluatedEnd, bytes, "what was not looked at lies inside the tail");
      break;
    }
    default:
      Timeline(bytes, selector % 4 == 3);
      break;
  }
  return 0;
}
