#include "rig/traced/drawing_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rig/gfx/svg_path.h"

namespace oskel::rig::traced {
namespace {

comp::PathData Path(const char* text) {
  return gfx::SvgPath::Read(text);
}

TEST(DrawingCostTest, FilledEdgesGrowWithHowFarCurvesBend) {
  // Lines are one edge each, and every figure closes with one more.
  EXPECT_EQ(DrawingCost::FilledEdges(Path("M0 0 L10 0 L10 10 Z"), 1), 3);
  EXPECT_EQ(DrawingCost::FilledEdges(Path("M0 0 L10 0 M20 20 L30 30"), 1), 4);
  // A nearly straight curve stays one edge; a bent one is split, more at a
  // larger scale, and far more when its control points lie far away.
  double flat = DrawingCost::FilledEdges(Path("M0 0 C1 0.001 2 0 3 0"), 1);
  double bent = DrawingCost::FilledEdges(Path("M0 0 C0 10 10 10 10 0"), 1);
  double bigger = DrawingCost::FilledEdges(Path("M0 0 C0 10 10 10 10 0"), 16);
  double far = DrawingCost::FilledEdges(Path("M50 50 C8e6 8e6 -8e6 8e6 50 50"), 0.96);
  EXPECT_EQ(flat, 2);
  EXPECT_GT(bent, 4);
  EXPECT_NEAR(bigger / bent, 4, 1);  // the square root of the scale
  EXPECT_GT(far, 10000);
  // A quadratic counts as the cubic it is drawn as; an infinite one is
  // infinitely costly.
  EXPECT_EQ(
      DrawingCost::FilledEdges(Path("M0 0 Q5 10 10 0"), 4),
      DrawingCost::FilledEdges(Path("M0 0 C3.3333333 6.6666667 6.6666667 6.6666667 10 0"), 4));
  EXPECT_TRUE(std::isinf(DrawingCost::FilledEdges(Path("M0 0 C1e999 0 0 0 1 1"), 1)));
}

TEST(DrawingCostTest, StrokedEdgesCountBothSidesJoinsAndCaps) {
  comp::PathData zigzag = Path("M0 0 L10 10 L20 0 L30 10");
  double thin = DrawingCost::StrokedEdges(zigzag, 1, 1, true, true);
  double mitred = DrawingCost::StrokedEdges(zigzag, 1, 1000, false, false);
  double round = DrawingCost::StrokedEdges(zigzag, 1, 1000, true, false);
  double huge = DrawingCost::StrokedEdges(zigzag, 0.96, 1e6, true, true);
  EXPECT_GE(thin, 3 * 2);
  EXPECT_EQ(mitred, DrawingCost::StrokedEdges(zigzag, 1, 1, false, false));
  EXPECT_GT(round, 3 * 50);
  EXPECT_GT(huge, 3 * 2000);
  // A closed figure has a join where a open one has two caps.
  EXPECT_LT(DrawingCost::StrokedEdges(Path("M0 0 L10 0 L10 10 Z"), 1, 100, false, true),
            DrawingCost::StrokedEdges(Path("M0 0 L10 0 L10 10"), 1, 100, false, true));
}

TEST(DrawingCostTest, ReachAndStretch) {
  Box view{0, 0, 100, 50};
  EXPECT_EQ(DrawingCost::Reach(Path("M0 0 L100 50 C20 20 30 30 40 40"), view), 0);
  // Control points count; the distance is in the view box's larger side.
  EXPECT_DOUBLE_EQ(DrawingCost::Reach(Path("M0 0 C-300 0 0 0 10 10"), view), 3);
  EXPECT_DOUBLE_EQ(DrawingCost::Reach(50, 250, view), 2);
  EXPECT_TRUE(std::isinf(DrawingCost::Reach(std::nan(""), 0, view)));
  EXPECT_TRUE(std::isinf(DrawingCost::Reach(0, std::numeric_limits<double>::infinity(), view)));

  EXPECT_DOUBLE_EQ(DrawingCost::Stretch({1, 0, 0, 1, 500, 500}), 1);
  EXPECT_DOUBLE_EQ(DrawingCost::Stretch({3, 0, 0, 0.5, 0, 0}), 3);
  double c = std::cos(0.7), s = std::sin(0.7);
  EXPECT_NEAR(DrawingCost::Stretch({2 * c, 2 * s, -2 * s, 2 * c, 0, 0}), 2, 1e-12);
  EXPECT_NEAR(DrawingCost::Stretch({1, 0, 5, 1, 0, 0}), (5 + std::sqrt(29)) / 2, 1e-12);
  EXPECT_TRUE(std::isinf(DrawingCost::Stretch({std::nan(""), 0, 0, 1, 0, 0})));
}

}  // namespace
}  // namespace oskel::rig::traced
