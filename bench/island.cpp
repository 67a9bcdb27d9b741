// The island's tick: sampling the stage, binding the frame to the
// composition tree and rendering it, for ten working teams at scale 1, with
// a team coming and going every two seconds; and what the binding asks of
// the compositor per tick.

#include <benchmark/benchmark.h>

#include <memory>

#include "island/stage/stage_test_support.h"
#include "rig/composition_host.h"

namespace oskel::island {
namespace {

struct Island {
  testing::StageRig s{880, 150};
  rig::PixelsTarget target;
  rig::CompositionHost host{s.retained, target, true};
  int tick = 0;

  explicit Island(bool settle = true) {
    host.Resize(880, 150, 1);
    host.Content()->InsertAtTop(s.root);
    s.Show(testing::Teams(10, 1));
    if (settle)
      for (int i = 0; i < 90; ++i) Step(false);  // arrivals settle, pictures are made
  }
  ~Island() { host.Dispose(); }

  // One tick 1/30 s later; every 60th tick a tenth team comes or goes.
  void Step(bool render) {
    ++tick;
    if (tick % 60 == 0) s.Show(testing::Teams(tick % 120 == 0 ? 10 : 9, tick));
    s.Advance(1.0 / 30);
    auto frame = s.stage->Stage().Sample(s.queue.Now());
    s.stage->Binding().Apply(frame);
    if (render) host.Draw(s.queue.Now());
  }
};

void BM_IslandTenTeams_SampleBindRender(benchmark::State& state) {
  Island island;
  for (auto _ : state) island.Step(true);
  benchmark::DoNotOptimize(island.target.Last.Width);
}
BENCHMARK(BM_IslandTenTeams_SampleBindRender)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The arrival: ten teams shown at once, their first twenty ticks, while
// they fade in (half-opaque groups) and glide to their places.
void BM_IslandTenTeams_ArrivalTwentyTicks(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto island = std::make_unique<Island>(false);
    state.ResumeTiming();
    for (int i = 0; i < 20; ++i) island->Step(true);
    state.PauseTiming();
    island.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IslandTenTeams_ArrivalTwentyTicks)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_IslandTenTeams_SampleBind(benchmark::State& state) {
  Island island;
  island.s.counting.Reset();
  std::int64_t ticks = 0;
  for (auto _ : state) {
    island.Step(false);
    ++ticks;
  }
  const auto& c = island.s.counting.Count();
  std::size_t created = 0;
  for (const auto& [kind, n] : c.Created) created += n;
  state.counters["sets_per_tick"] = static_cast<double>(c.Sets) / static_cast<double>(ticks);
  state.counters["created_per_tick"] = static_cast<double>(created) / static_cast<double>(ticks);
  state.counters["animations_per_tick"] =
      static_cast<double>(c.Started) / static_cast<double>(ticks);
}
BENCHMARK(BM_IslandTenTeams_SampleBind)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The island at rest: the same frame bound again costs no composition call.
void BM_IslandTenTeams_UnchangedFrame(benchmark::State& state) {
  Island island;
  auto frame = island.s.stage->Stage().Sample(island.s.queue.Now());
  island.s.stage->Binding().Apply(frame);
  island.s.counting.Reset();
  for (auto _ : state) island.s.stage->Binding().Apply(frame);
  state.counters["sets"] = static_cast<double>(island.s.counting.Count().Sets);
}
BENCHMARK(BM_IslandTenTeams_UnchangedFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace oskel::island
