/*
 * Checks the edge geometry with literal numbers for the left, right and bottom edges, with and
 * without a strip. The tests build a layout through Make and query it, so a changed margin, pitch
 * or inset shows up here as a shifted number. They go from slots and overflow to strip frames,
 * then rectangles and chips, and end with bubbles pushed against the window's limits.
 */
#include "motion/stage/edge_layout.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

using common::EdgeShape;
using common::ScreenEdge;

TEST(EdgeLayout, SideEdgeAnchorsAndPlaces) {
  auto strip = EdgeLayout::Make(ScreenEdge::Left, 400, 600, EdgeShape::Attached);
  EXPECT_EQ(strip.Anchor, 200);
  EXPECT_EQ(strip.End, 576);
  EXPECT_EQ(strip.Pitch(), 30);
  EXPECT_EQ(strip.HeadReach(), 17);
  // More slots would fit before End, so it is kMaxPlaces that stops the count.
  EXPECT_EQ(strip.Places(9), 5);
  auto bare = EdgeLayout::Make(ScreenEdge::Right, 400, 600, std::nullopt);
  EXPECT_EQ(bare.Pitch(), 34);
  EXPECT_EQ(bare.Places(5), 5);

  auto small = EdgeLayout::Make(ScreenEdge::Left, 400, 90, std::nullopt);
  EXPECT_EQ(small.Anchor, 39);
  EXPECT_EQ(small.End, 66);
  // The first head ends at 39 + 15 = 54, the second would end at 88, past 66. A single place is
  // never given up for the chip.
  EXPECT_EQ(small.Places(3), 1);
  EXPECT_TRUE(small.Lone(3));
  EXPECT_EQ(small.Places(1), 1);
  EXPECT_FALSE(small.Lone(1));
  EXPECT_EQ(small.Places(0), 0);
}

TEST(EdgeLayout, OverflowGivesUpTheLastSlotWhenTheChipWouldPassTheEnd) {
  // Five slots fit exactly; with more heads the chip after the fifth would not.
  auto layout = EdgeLayout::Make(ScreenEdge::Bottom, 64 + 4 * 38 + 15 + 24, 200, std::nullopt);
  EXPECT_EQ(layout.Places(5), 5);
  // End is 231 here, and the chip after the fifth head would reach 262.
  EXPECT_EQ(layout.Places(8), 4);
}

TEST(EdgeLayout, StripFramesGrowWithTheCellCount) {
  auto layout = EdgeLayout::Make(ScreenEdge::Left, 400, 600, EdgeShape::Attached);
  EXPECT_EQ(layout.StripFrame(0).Height, 0);
  EXPECT_EQ(layout.StripFrame(1).Height, 34);
  EXPECT_EQ(layout.StripFrame(0.5).Height, 19);
  EXPECT_EQ(EdgeLayout::Make(ScreenEdge::Left, 400, 600, EdgeShape::Pill).StripInset(), 6);
  EXPECT_EQ(layout.StripInset(), 0);
  EXPECT_EQ(EdgeLayout::Make(ScreenEdge::Left, 400, 600, std::nullopt).StripInset(), 0);
}

TEST(EdgeLayout, RectsChipsAndPointsPerEdge) {
  auto left = EdgeLayout::Make(ScreenEdge::Left, 400, 600, std::nullopt);
  auto right = EdgeLayout::Make(ScreenEdge::Right, 400, 600, std::nullopt);
  auto bottom = EdgeLayout::Make(ScreenEdge::Bottom, 800, 300, std::nullopt);
  EXPECT_EQ(left.Rect(10, 20, 2, 5), (Box{2, 10, 3, 10}));
  EXPECT_EQ(right.Rect(10, 20, 2, 5), (Box{395, 10, 3, 10}));
  EXPECT_EQ(bottom.Rect(10, 20, 2, 5), (Box{10, 295, 10, 3}));
  EXPECT_EQ(right.Point(100, 10), (Vec{390, 100}));
  EXPECT_EQ(bottom.Point(100, 10), (Vec{100, 290}));
  // The 8 beyond the screen edge come off the depth: 34 - 8 at the side, 30 - 8 at the bottom.
  EXPECT_EQ(left.ChipShown(left.ChipFrame(1)).Width, 26);
  EXPECT_EQ(bottom.ChipShown(bottom.ChipFrame(1)).Height, 22);
  EXPECT_TRUE(right.Mirrored());
}

TEST(EdgeLayout, BubblesStayInsideTheWindowAndWidthsAreCapped) {
  auto bottom = EdgeLayout::Make(ScreenEdge::Bottom, 300, 100, std::nullopt);
  EXPECT_EQ(bottom.BubbleFrame({-50, 5, 10, 10}, 100, 30), (Box{12, 0, 100, 30}));
  // Centring would put x at 295 - 50 = 245; the right margin holds it at 300 - 100 - 12.
  EXPECT_EQ(bottom.BubbleFrame({290, 50, 10, 10}, 100, 30).X, 188);
  auto left = EdgeLayout::Make(ScreenEdge::Left, 200, 600, std::nullopt);
  // Beside the anchor x would be 170, so the window limits it to 200 - 100 - 8 = 92, while y stays
  // centred at 505 - 15.
  EXPECT_EQ(left.BubbleFrame({150, 500, 10, 10}, 100, 30), (Box{92, 490, 100, 30}));
  ApproximateMeasure measure;
  EXPECT_EQ(EdgeLayout::EdgeBubbleWidth(std::string(400, 'w'), "more", measure), 360);
  EXPECT_LT(EdgeLayout::EdgeBubbleWidth("hi", "", measure), 360);
}

}  // namespace
}  // namespace oskel::motion
