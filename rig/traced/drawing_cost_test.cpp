#include "rig/traced/drawing_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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

// Lines of `n` segments from the top of a 100-unit square to its bottom and
// back, each to a place 37 units on: every one spans every row.
std::string Zigzag(int n) {
  std::string text = "M0 0";
  for (int i = 0; i < n; ++i) text += " L" + std::to_string(i * 37 % 100) + (i % 2 ? " 0" : " 100");
  return text;
}

TEST(DrawingCostTest, RasterisingCountsTheRowsEdgesCrossAndTheirCrossings) {
  std::string comb, loops = "M50 50";
  for (int i = 0; i < 50; ++i) comb += "M" + std::to_string(2 * i) + " 0 h1 v100 h-1 Z ";
  for (int i = 0; i < 40; ++i) loops += " C100 0 0 100 50 50";
  struct Case {
    std::string what, path;
    double scale;
    bool stroked;
    double rows, leastCrossings, mostCrossings;  // rows 0: not looked at
  } cases[] = {
      // Each edge crosses as many rows as it is long; the sides of a square
      // never cross.
      {"a square", "M0 0 H10 V10 H0 Z", 1, false, 40, 0, 0},
      {"a square drawn larger", "M0 0 H10 V10 H0 Z", 32, false, 1280, 0, 0},
      // Upright edges side by side keep their order however many rows they
      // span, also where several stand at one place.
      {"a comb", comb, 3.2, false, 50 * 202 * 3.2, 0, 0},
      {"upright edges at one place", "M0 0 V10 M0 5 V15", 1, false, 40, 0, 0},
      // Two lines that cross, filled (each figure closed back along itself)
      // and stroked (both sides of one cross both of the other).
      {"a filled cross", "M0 0 L10 10 M10 0 L0 10", 1, false, 0, 4, 4},
      {"a stroked cross", "M0 0 L10 10 M10 0 L0 10", 1, true, 2 * 2 * std::hypot(10, 10), 4, 4},
      // Loops drawn over each other lie along each other: of the half a
      // million pairs of their lines, a few cross where the loops do.
      {"forty loops over each other", loops, 3.2, true, 0, 1, 100000},
      // Edges that all span the same rows cross nearly every other one,
      // whether they are tested in pairs or, past the tests, counted.
      {"a zigzag", Zigzag(200), 0.3, false, 0, 0.2 * 200 * 200 / 2, 201 * 200 / 2},
      {"a long zigzag", Zigzag(3000), 0.3, false, 0, 0.2 * 3000 * 3000 / 2, 3001 * 3000 / 2},
  };
  for (const auto& c : cases) {
    auto r = DrawingCost::Rasterised(Path(c.path.c_str()), c.scale, c.stroked);
    if (c.rows > 0) {
      EXPECT_NEAR(r.Rows, c.rows, 1e-6) << c.what;
    }
    EXPECT_GE(r.Crossings, c.leastCrossings) << c.what;
    EXPECT_LE(r.Crossings, c.mostCrossings) << c.what;
  }
  // With no tests left, every pair whose boxes overlap counts: never fewer,
  // and still none where no boxes overlap.
  auto counted = DrawingCost::Rasterised(Path(Zigzag(200).c_str()), 0.3, false, 0);
  auto tested = DrawingCost::Rasterised(Path(Zigzag(200).c_str()), 0.3);
  EXPECT_EQ(counted.Tested, 0);
  EXPECT_GT(tested.Tested, 0);
  EXPECT_GE(counted.Crossings, tested.Crossings);
  EXPECT_EQ(DrawingCost::Rasterised(Path(comb.c_str()), 1, false, 0).Crossings, 0);
  // The crossings do not change with the size drawn; the rows grow with it.
  auto small = DrawingCost::Rasterised(Path(Zigzag(500).c_str()), 0.08);
  auto large = DrawingCost::Rasterised(Path(Zigzag(500).c_str()), 3.2);
  EXPECT_EQ(small.Crossings, large.Crossings);
  EXPECT_NEAR(large.Rows / small.Rows, 40, 1e-6);
  // A point that is no number makes the cost unbounded.
  EXPECT_TRUE(std::isinf(DrawingCost::Rasterised(Path("M0 0 L1e999 1"), 1).Rows));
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
