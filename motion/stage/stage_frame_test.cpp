/*
 * Checks three rules a host relies on when it draws frames: equality by list identity, the key
 * that falls back to the team id, and the wait before the next sample.
 */
#include "motion/stage/stage_frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oskel::motion {
namespace {

TEST(StageFrame, EqualOnlyWithTheSameLists) {
  CharacterView one;
  one.TeamId = "t";
  auto characters = shareList(std::vector{one});
  StageFrame a;
  a.Characters = characters;
  StageFrame b;
  b.Characters = characters;
  b.Counts.Working = std::nan("");
  a.Counts.Working = std::nan("");
  EXPECT_EQ(a, b);  // NaN counts as equal to NaN
  // The contents are the same, but the list is a new object, so the frames differ.
  b.Characters = shareList(std::vector{one});
  EXPECT_NE(a, b);
}

TEST(StageFrame, CharacterKeyIsTheTeamUnlessSet) {
  CharacterView view;
  view.TeamId = "team";
  EXPECT_EQ(view.Key(), "team");
  view.KeyOverride = "agent-1";
  EXPECT_EQ(view.Key(), "agent-1");
}

TEST(StageFrame, HostScheduleRule) {
  StageFrame frame;
  EXPECT_EQ(frame.SampleAfter(10), std::nullopt);  // waits for input
  frame.NextChange = 12.5;
  EXPECT_DOUBLE_EQ(*frame.SampleAfter(10), 2.5);
  EXPECT_DOUBLE_EQ(*frame.SampleAfter(12.4995), 0.001);
  EXPECT_DOUBLE_EQ(*frame.SampleAfter(20), 0.001);
  // A NaN difference must still come out as the 1 ms floor, not as a NaN wait.
  frame.NextChange = std::nan("");
  EXPECT_DOUBLE_EQ(*frame.SampleAfter(20), 0.001);
  frame.Animating = true;
  EXPECT_DOUBLE_EQ(*frame.SampleAfter(10), 1.0 / 30.0);
}

}  // namespace
}  // namespace oskel::motion
