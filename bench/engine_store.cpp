// One ingest of a 50-row panel through the engine store, with a history file
// and a project registry behind it: the panel unchanged but for the times
// that move on every scan, and with one row's output changed each tick.
// Each iteration hands in the output and waits until the store has reduced,
// recorded and published it.

#include "engine/core/engine_store/engine_store.h"

#include <benchmark/benchmark.h>

#include <ctime>

#include "engine/core/history/history_test_support.h"
#include "engine/core/store/fleet_test_support.h"

namespace oskel::engine {
namespace {

void BM_EngineStoreIngest(benchmark::State& state) {
  const bool changing = state.range(0) == 1;
  base::testing::ScratchFolder folder{"oskel-bench-engine-store-"};
  auto history = std::make_shared<EngineHistoryStore>(folder / "Engine/history.sqlite");
  std::shared_ptr<ProjectRegistry> registry = testing::registryOver(history);
  EngineStore::Options options;
  options.environment = ProjectIdentityEnvironment{"/home/u", {"/tmp"}, {}};
  options.calendar =
      std::shared_ptr<const FleetCalendar>(&FleetCalendar::current(), [](const FleetCalendar*) {});
  options.history = history;
  options.registry = registry;
  options.automaticScheduling = false;
  auto store = EngineStore::create(options);
  auto subscription = store->fleetUpdates(FleetInterest(0xff), 0);

  const Instant now = base::now();
  EngineServiceOutput out;
  out.panel.capturedAt = now;
  for (int i = 0; i < 50; ++i) {
    auto row = testing::liveRow("live-" + std::to_string(i), AgentKind::claude, 1000 + i,
                                "/home/u/work/project-" + std::to_string(i % 20),
                                AgentExecutionState::running, now - 600 + i);
    row.usage = TokenUsage{std::nullopt, 100, std::nullopt};
    row.details = AgentTaskDetails{};
    row.details->collectedAt = now;
    out.panel.rows.push_back(std::move(row));
  }
  store->ingest(out);
  store->waitUntilIdle();
  std::int64_t output = 100;
  // The store works on its own queue: the process's CPU time over all
  // threads is the ingest's cost, apart from the waits for the hand-off.
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    ++out.sequence;
    out.panel.capturedAt += 2;
    for (auto& row : out.panel.rows) {
      row.execution->validatedAt = out.panel.capturedAt;
      row.details->collectedAt = out.panel.capturedAt;
    }
    if (changing) out.panel.rows[out.sequence % 50].usage->outputTokens = ++output;
    store->ingest(out);
    store->waitUntilIdle();
  }
  const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  state.counters["process_cpu_us"] =
      benchmark::Counter(cpuSeconds * 1e6 / static_cast<double>(state.iterations()));
  subscription->next(0);
  state.counters["derivations"] = static_cast<double>(store->metrics().derivations);
}
BENCHMARK(BM_EngineStoreIngest)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace oskel::engine
