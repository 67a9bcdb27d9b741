#include "motion/counters/rolling_figure.h"

#include <gtest/gtest.h>

#include "motion/vocabulary/easing.h"

namespace oskel::motion {
namespace {

TEST(RollingFigure, RollsOnlyOnAnAnimatedChangeWithADirection) {
  RollingFigure f;
  f.Set("3", 1, true, 0);  // the first text never rolls
  EXPECT_EQ(f.At(0), (RollView{"3", std::nullopt, 1, 0}));
  f.Set("3", 1, true, 1);  // the same text again: nothing
  EXPECT_FALSE(f.MovingAt(1));
  f.Set("4", 0, true, 1);  // no direction: no roll
  EXPECT_FALSE(f.MovingAt(1));
  f.Set("2", -5, true, 2);
  RollView mid = f.At(2.14);
  EXPECT_EQ(mid.Previous, "4");
  EXPECT_EQ(mid.Direction, -1);
  EXPECT_NEAR(mid.Progress, Bezier::QuickOut.At(0.5), 1e-12);
  EXPECT_EQ(f.At(1.9).Progress, 0);  // before the change: the roll's start
  EXPECT_EQ(f.At(2 + RollingFigure::kRollSeconds), (RollView{"2", std::nullopt, 1, 0}));
  f.Set("9", 1, false, 3);  // not animated: the roll in flight is dropped
  EXPECT_EQ(f.At(3), (RollView{"9", std::nullopt, 1, 0}));
}

}  // namespace
}  // namespace oskel::motion
