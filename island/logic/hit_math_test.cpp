/*
 * Pins rectangle conversion, target lookup and pointer events to exact results. The tracker test
 * drives one object throughout, so each step depends on the state left by the one before.
 */
#include "island/logic/hit_math.h"

#include <gtest/gtest.h>

#include <cmath>

#include "island/logic/pointer_tracker.h"

namespace oskel::island {
namespace {

TEST(HitMath, PixelsAndFind) {
  // The right edge is 10.25 + 0.5 = 10.75 and becomes 11, so this narrow rectangle keeps one
  // pixel.
  EXPECT_EQ((RectD{10.25, 0, 0.5, 1}).ToPixels(1), (RectI{10, 0, 11, 1}));
  EXPECT_EQ((RectD{10, 20, 30, 40}).ToPixels(1.5), (RectI{15, 30, 60, 90}));
  // NaN edges become 0; edges beyond the 32-bit range stop at its limit.
  EXPECT_EQ((RectD{std::nan(""), -1e12, 1e12, 1}).ToPixels(1),
            (RectI{0, -2147483647 - 1, 0, -2147483647 - 1}));
  EXPECT_EQ((RectD{0, 0, 1e12, 1}).ToPixels(1).Right, 2147483647);
  std::vector<HitTarget> targets{{1, {0, 0, 100, 100}}, {2, {50, 50, 100, 100}}, {3, {0, 0, 0, 5}}};
  EXPECT_EQ(HitMath::Pixels(targets, 1).size(), 2u);
  // The point lies in targets 1 and 2, and the later one wins.
  EXPECT_EQ(HitMath::Find(targets, 60, 60, 1), 2);
  EXPECT_EQ(HitMath::Find(targets, 10, 10, 1), 1);
  EXPECT_EQ(HitMath::Find(targets, 200, 10, 1), std::nullopt);
  EXPECT_EQ((RectD{1.5, 2, 3.456, 0}).Text(), "[1.5,2 3.46x0]");
}

TEST(PointerTracker, Sequences) {
  PointerTracker t;
  using K = PointerKind;
  EXPECT_EQ(t.Move(3, 1, 1), (PointerTracker::Events{{K::Enter, 3, 1, 1}}));
  EXPECT_EQ(t.Move(3, 2, 2), (PointerTracker::Events{{K::Move, 3, 2, 2}}));
  EXPECT_EQ(t.Move(5, 4, 4), (PointerTracker::Events{{K::Leave, 3, 4, 4}, {K::Enter, 5, 4, 4}}));
  t.Pressed = 5;
  EXPECT_EQ(t.Up(5, 4, 4), (PointerTracker::Events{{K::Click, 5, 4, 4}}));
  EXPECT_TRUE(t.Up(5, 4, 4).empty());  // no press before it
  t.Pressed = 5;
  // Moving to 3 drops the press, and returning to 5 does not restore it.
  t.Move(3, 1, 1);
  t.Move(5, 4, 4);
  EXPECT_TRUE(t.Up(5, 4, 4).empty());  // left the target in between
  EXPECT_TRUE(t.Recheck(5, 9, 9).empty());
  EXPECT_TRUE(t.Retarget({{5, {0, 0, 1, 1}}}).empty());
  EXPECT_EQ(t.Retarget({}), (PointerTracker::Events{{K::Leave, 5, 0, 0}}));
  EXPECT_TRUE(t.Leave().empty());
}

}  // namespace
}  // namespace oskel::island
