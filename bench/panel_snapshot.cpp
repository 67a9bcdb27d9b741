// Encoding and decoding a 50-row panel snapshot: the engine writes and reads
// these for its completed-task history and samples.

#include <benchmark/benchmark.h>

#include "base/json_codec.h"
#include "engine/core/model/panel_snapshot.h"

namespace {

using namespace oskel::engine;
using oskel::base::Instant;

PanelSnapshot makeSnapshot(int rows) {
  PanelSnapshot s;
  s.capturedAt = Instant{725760000.25};
  for (int i = 0; i < rows; ++i) {
    AgentRow r;
    r.id = "claude:" + std::to_string(4000 + i) + ":1704067200000000";
    r.kind = i % 2 == 0 ? AgentKind::claude : AgentKind::codex;
    r.process = ProcessIdentity{4000 + i, Instant{725760000.0 + i}};
    r.state = AgentState::running;
    r.projectPath = "/home/user/projects/project-" + std::to_string(i % 7);
    r.projectName = "project-" + std::to_string(i % 7);
    r.title = "Refactor the frame builder and its tests";
    r.startedAt = Instant{725760000.0 + i};
    r.parentChain = {"bash", "tmux: server", "systemd"};
    r.observedAncestry = ObservedProcessAncestry{{{1, Instant{1}}, {100 + i, Instant{2}}}, Instant{725760100}};
    r.depth = 2;
    r.usage = TokenUsage{120000 + i, 3400 + i, 41.5};
    AgentExecution e;
    e.state = AgentExecutionState::running;
    e.taskID = "9f1c2d3e-" + std::to_string(i);
    e.startedAt = Instant{725760010.0 + i};
    e.activity = AgentActivityKind::editing;
    e.title = "Editing frame_builder.cpp";
    e.validatedAt = Instant{725760100.0};
    r.execution = e;
    s.rows.push_back(std::move(r));
  }
  s.dailyClaudeTokens = 1234567;
  s.needsYou = std::vector<AgentRow>{};
  return s;
}

void BM_EncodePanelSnapshot(benchmark::State& state) {
  PanelSnapshot s = makeSnapshot(50);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = oskel::base::encodeJson(s, oskel::base::JsonWriteOptions::compactSorted());
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_EncodePanelSnapshot);

void BM_DecodePanelSnapshot(benchmark::State& state) {
  std::string text = *oskel::base::encodeJson(makeSnapshot(50));
  for (auto _ : state) {
    auto s = oskel::base::decodeJson<PanelSnapshot>(text);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_DecodePanelSnapshot);

}  // namespace
