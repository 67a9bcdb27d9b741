// What a second of animation costs the island: the debug cast of 10 and of
// 3 teams thinking (as `Oskel --cast N --cast-state think` shows them), with
// the stage ticking on its own timer and the window's presenter drawing
// frames as the island's window paces them, on a fake UI queue that moves
// one second per iteration. The figure is processor time per second of
// animation: 10 ms is 1 % of a core.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>

#include "island/stage/island_demo.h"
#include "island/stage/stage_test_support.h"
#include "rig/composition_host.h"

namespace oskel::island {
namespace {

struct AnimatingIsland {
  testing::StageRig s{880, 150};
  rig::PixelsTarget target;
  rig::CompositionHost host{s.retained, target, true};
  std::shared_ptr<common::DispatcherQueueTimer> frames = s.queue.CreateTimer();
  int drawn = 0;

  explicit AnimatingIsland(int teams) {
    s.retained.FollowClock([this] { return s.queue.Now(); });
    host.Resize(880, 150, 1);
    host.Content()->InsertAtTop(s.root);
    frames->SetRepeating(false);
    frames->SetTick([this] { Draw(); });
    s.stage->SetRender([this] { Invalidate(); });
    s.stage->Configure([](const motion::StageSettings& st) {
      auto copy = st;
      copy.WorkingState = motion::RigState::Think;
      copy.PerAgent = true;
      return copy;
    });
    s.stage->Apply(DebugInput::Cast(teams, {"think"}));
    Run(10);  // arrivals settle, pictures are made
    drawn = 0;
  }
  ~AnimatingIsland() {
    frames->Stop();
    host.Dispose();
  }

  // The window's presenter on a 60 Hz display, paced as the island's window paces it.
  void Invalidate() {
    if (frames->Running() && rig::FramePacing::Covers(due, s.queue.Now())) return;
    Draw();
  }
  void Draw() {
    frames->Stop();
    double t = s.queue.Now();
    auto report = host.Draw(t);
    ++drawn;
    auto next = rig::FramePacing::Next(report, t, 60, [this](double at) {
      return s.rig ? s.rig->Clock().NextFrame(at) : std::numeric_limits<double>::infinity();
    });
    if (!next) return;
    due = *next;
    frames->SetInterval(std::max(0.0, *next - s.queue.Now()));
    frames->Start();
  }
  double due = 0;

  void Run(double seconds) { s.Advance(seconds); }
};

void CpuPerSecondOfAnimation(benchmark::State& state) {
  AnimatingIsland island(static_cast<int>(state.range(0)));
  std::int64_t seconds = 0;
  for (auto _ : state) {
    island.Run(1);
    ++seconds;
  }
  state.counters["frames_per_s"] =
      static_cast<double>(island.drawn) / static_cast<double>(std::max<std::int64_t>(1, seconds));
  if (const char* dump = std::getenv("OSKEL_BENCH_DUMP"); dump && *dump)
    std::cerr << rig::comp::RetainedCompositor::Dump(*island.host.Root(), island.s.queue.Now());
}
BENCHMARK(CpuPerSecondOfAnimation)
    ->ArgName("teams")
    ->Arg(10)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace oskel::island
