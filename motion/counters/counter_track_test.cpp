#include "motion/counters/counter_track.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

TEST(CounterTrack, ARiseReplaysOneExpectedIntervalLate) {
  CounterTrack track;
  track.StepTo(5);  // not started: nothing moves
  EXPECT_EQ(track.Motion().Value, 0);
  track.Apply(3, 0, false);
  EXPECT_EQ(track.Motion().Value, 3);  // the first value shows at once
  track.StepTo(1.9);
  track.Apply(5, 2, false);
  EXPECT_EQ(track.Motion().Drum.Samples, (std::vector<Sample>{{-3, 3}, {2, 5}}));
  track.StepTo(2.5);
  EXPECT_NEAR(track.Motion().Value, 3.2, 0.02);  // the lag of 5 s replays the path from -3
  track.StepTo(4.5);
  EXPECT_NEAR(track.Motion().Value, 4, 0.02);
  track.StepTo(6.9);
  EXPECT_LT(track.Motion().Value, 5);
  track.StepTo(7.02);
  EXPECT_EQ(track.Motion().Value, 5);
  EXPECT_TRUE(track.Motion().Moving());  // its level fades for about 0.6 s more
  track.StepTo(7.7);
  EXPECT_FALSE(track.Motion().Moving());
  EXPECT_EQ(track.Clock(), 7.7);
  track.Apply(4, 8, false);  // a fall lands at once
  EXPECT_EQ(track.Motion().Value, 4);
  EXPECT_FALSE(track.Motion().Moving());
}

TEST(CounterTrack, AJumpForgetsTheHistory) {
  CounterTrack track;
  track.Apply(1, 0, false);
  track.Apply(2, 1, false);
  track.Apply(9, 1.5, true);
  EXPECT_EQ(track.Motion().Value, 9);
  EXPECT_TRUE(track.Motion().Drum.Intervals.empty());
  EXPECT_TRUE(track.Motion().Drum.Samples.empty());
}

TEST(DrumPhysics, ExpectedIntervalFollowsTheLongestOfTheLastSixGaps) {
  DrumPhysics drum = DrumPhysics::Landed(0, 0);
  double t = 0;
  for (int v = 1; v <= 4; ++v) drum.Measure(v, t += 2);
  EXPECT_EQ(drum.ExpectedInterval(), 5);
  drum.Measure(5, t += 40);
  EXPECT_EQ(drum.ExpectedInterval(), 60);
  for (int v = 6; v <= 10; ++v) drum.Measure(v, t += 2);
  EXPECT_EQ(drum.ExpectedInterval(), 60);  // the 40 s gap is still among the last six
  drum.Measure(11, t += 2);
  EXPECT_EQ(drum.ExpectedInterval(), 5);
  EXPECT_LE(drum.Samples.size(), DrumPhysics::kMaxSamples);
}

TEST(CounterTrack, OneStepToDoesAtMostAHundredSecondsOfWork) {
  // A rise stamped before the track's clock (a caller's time running back)
  // leaves the drum behind with a path it can never reach; each call still
  // does bounded work and the next one carries on.
  CounterTrack track;
  track.Apply(3, 0, false);
  track.Apply(5, 2, false);
  track.Apply(6, -300, false);
  track.StepTo(-100);
  EXPECT_NEAR(track.Clock(), -200, 1e-6);
  EXPECT_TRUE(track.Motion().Moving());
  track.StepTo(-100);
  EXPECT_NEAR(track.Clock(), -100, CounterTrack::kStep);  // within a step of the call
}

}  // namespace
}  // namespace oskel::motion
