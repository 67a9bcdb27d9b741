// Motion primitives sampled every display tick: a channel with three
// animations, and a counter track stepped over one second.

#include <benchmark/benchmark.h>

#include <memory>

#include "motion/counters/counter_track.h"
#include "motion/stage/channel.h"

namespace {

using namespace oskel::motion;

// One benchmark builds a channel once and only samples it, at times that creep forward and wrap
// around. The other steps a counter track through its motion, which uses the motion up, so it
// prepares a new track for each iteration while the timer is paused.
void BM_ChannelXformAtThree(benchmark::State& state) {
  Channel<Xform> channel(Xform::Identity());
  channel.Add(std::make_unique<SpringAnim<Xform>>("spring", 0, Xform::Identity(), Xform::Scale(1.2),
                                                  SpringSpec::Move));
  channel.Add(std::make_unique<TweenAnim<Xform>>("tween", 0, 1, Xform::Identity(), Xform::Tilt(0.2),
                                                 Bezier::EaseInOut));
  // Values and times pair up by position, so both lists need the same length: scale 1.1 at 0.5,
  // identity at both ends.
  auto keys = std::make_unique<KeyAnim<Xform>>(
      "keys", 0, 1, std::vector<Xform>{Xform::Identity(), Xform::Scale(1.1), Xform::Identity()},
      std::vector<double>{0, 0.5, 1}, Bezier::EaseOut);
  channel.Add(std::move(keys));
  double t = 0;
  for (auto _ : state) {
    t += 1e-4;
    // Steps of 0.0001 give about 10,000 samples per sweep. The wrap keeps t within 0 to 1, the
    // span of the key times.
    if (t > 1) t = 0;
    benchmark::DoNotOptimize(channel.At(t));
  }
}
BENCHMARK(BM_ChannelXformAtThree);

void BM_CounterStepOneSecond(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    CounterTrack track;
    track.Apply(3, 0, false);
    track.Apply(5, 2, false);
    state.ResumeTiming();
    // The last value was applied at time 2, so stepping to 3 covers the one second being measured.
    track.StepTo(3);
    benchmark::DoNotOptimize(track.Motion().Value);
  }
}
BENCHMARK(BM_CounterStepOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
