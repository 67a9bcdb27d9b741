// Encoding and decoding of a full panel snapshot: 50 rows with executions,
// details and ancestries, the day's finished tasks and detected processes.

#include "engine/core/model/panel_snapshot.h"

#include <benchmark/benchmark.h>

#include <string>

#include "base/json_codec.h"

namespace oskel::engine {
namespace {

// Each field is computed from `i` or fixed, so two calls with the same index give the same row and
// the encoded size doesn't change between runs. Parity picks the kind and every fifth index waits:
// row 5 is a waiting codex row, row 10 a waiting claude row, row 7 a running codex one.
AgentRow makeRow(int i) {
  AgentRow r;
  r.kind = (i % 2 == 0) ? AgentKind::claude : AgentKind::codex;
  r.id = std::string(toString(r.kind)) + ":session-" + std::to_string(i);
  // Steps of 0.125 are exact in binary, so the start times are fractional without rounding: row 3
  // starts at 788000000.375.
  r.process = {1000 + i, Instant{788000000.0 + i * 0.125}};
  r.state = (i % 5 == 0) ? AgentState::waiting : AgentState::running;
  // The remainder leaves seven projects for the 50 rows, so rows 0, 7 and 14 share a path and a
  // name.
  r.projectPath = "C:/Users/dev/src/project-" + std::to_string(i % 7);
  r.projectName = "project-" + std::to_string(i % 7);
  r.title = "Refactor the module number " + std::to_string(i);
  r.startedAt = Instant{788000100.5 + i};
  r.parentChain = {"explorer.exe", "WindowsTerminal.exe", "pwsh.exe", "node.exe"};
  r.observedAncestry = ObservedProcessAncestry{
      {{4, Instant{1}}, {900, Instant{2}}, {950 + i, Instant{3}}}, Instant{788000200}};
  r.depth = i % 3;
  r.usage = TokenUsage{120000 + i, 8000 + i, 37.5};
  // The execution's state is derived from the row's, so the two can't disagree.
  AgentExecution e{r.state == AgentState::waiting ? AgentExecutionState::waiting
                                                  : AgentExecutionState::running};
  e.taskID = "task-" + std::to_string(i);
  e.startedAt = Instant{788000150.25};
  e.activity = AgentActivityKind::editing;
  e.validatedAt = Instant{788000300};
  // Only claude rows get a receipt and a start source. Codex rows keep the defaults, so one
  // snapshot holds both shapes of execution.
  if (r.kind == AgentKind::claude) {
    e.claudeInvocation = ClaudeInvocationReceipt{"binding-" + std::to_string(i),
                                                 4,
                                                 1000 + static_cast<unsigned>(i),
                                                 Instant{788000290},
                                                 990,
                                                 Instant{788000280}};
    e.startSource = InvocationStartSource::userBoundary;
  }
  r.execution = e;
  AgentTaskDetails d;
  d.sessionID = "session-" + std::to_string(i);
  d.modelID = "claude-sonnet-4";
  d.operation = AgentOperationKind::editing;
  d.activityDetail = "src/module_" + std::to_string(i) + ".cpp";
  d.activityAt = Instant{788000299};
  d.contextTokens = 75000;
  d.contextCapacity = 200000;
  // The last figure is the sum of the four before it: 100000 + 8000 + 50000 + 2000 = 160000. Keep
  // them in step when changing one.
  d.tokens = RecordedTokens(100000, 8000, 50000, 2000, 160000);
  // The list has to exist, even empty, before the loop below reaches through `->` to append to it.
  d.activityMinutes = std::vector<AgentActivityMinute>{};
  // Five entries one minute apart with rising values: the last, at m = 4, is 788000240 with 5.
  for (int m = 0; m < 5; ++m) d.activityMinutes->push_back({Instant{788000000.0 + 60 * m}, m + 1});
  d.collectedAt = Instant{788000300};
  d.transcriptPath = "C:/Users/dev/.claude/projects/p/session-" + std::to_string(i) + ".jsonl";
  r.details = d;
  return r;
}

PanelSnapshot makeSnapshot() {
  PanelSnapshot s;
  for (int i = 0; i < 50; ++i) s.rows.push_back(makeRow(i));
  s.capturedAt = Instant{788000300.5};
  s.dailyClaudeTokens = 4500000;
  s.dailyCodexTokens = 1200000;
  s.needsYou = std::vector<AgentRow>{};
  // Waiting rows are copied, not moved, so they stay in `rows` and are encoded a second time here.
  // Indices 0, 5, up to 45 wait, which makes ten copies.
  for (const auto& r : s.rows) {
    if (r.state == AgentState::waiting) s.needsYou->push_back(r);
  }
  s.finishedToday = std::vector<CompletedAgentTask>{};
  for (int i = 0; i < 10; ++i) {
    // Indices from 100 keep the ids of finished tasks apart from those of the 50 live rows.
    s.finishedToday->push_back({"done-" + std::to_string(i), makeRow(100 + i), Instant{787990000},
                                Instant{787990010}, AgentCompletionReason::finished,
                                Instant{787980000}, Instant{787990000}, RunEndReason::finished,
                                RunEndEvidence{"message.stop_reason", "end_turn"}});
  }
  s.clientPresence = std::vector<AgentPresence>{
      {AgentKind::cursor,
       AgentRunMode::interactive,
       {3000, Instant{788000000}},
       Instant{788000010},
       "C:/src/a"},
      {AgentKind::copilot,
       AgentRunMode::server,
       {3001, Instant{788000001}},
       Instant{788000011},
       std::nullopt},
  };
  return s;
}

// The snapshot is built before the loop, so only the encoding is timed. It doesn't change, so the
// size kept from the last iteration holds for all of them.
void BM_PanelSnapshotEncode(benchmark::State& state) {
  const auto snapshot = makeSnapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = base::encodeJson(snapshot, base::JsonWriteOptions::compactSorted());
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PanelSnapshotEncode);

void BM_PanelSnapshotDecode(benchmark::State& state) {
  // The text is made once, outside the timing. The dereference relies on the encoding having
  // succeeded.
  const auto text = *base::encodeJson(makeSnapshot(), base::JsonWriteOptions::compactSorted());
  for (auto _ : state) {
    auto snapshot = base::decodeJson<PanelSnapshot>(text);
    if (!snapshot.ok()) state.SkipWithError(snapshot.error().message.c_str());
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PanelSnapshotDecode);

}  // namespace
}  // namespace oskel::engine
