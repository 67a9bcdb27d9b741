/*
 * Pins down the fallback, scaling, equality, hash and text form of a body shape, then how much of
 * a body shows past a screen edge. The second test runs a table of eye boxes against one 20 by 20
 * body, so 1 in a result is 5 % of its depth.
 */
#include "motion/stage/body_shape.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oskel::motion {
namespace {

using common::ScreenEdge;

TEST(BodyShape, FallbackAndLarger) {
  // Zero, negative, above 1 and NaN end in the same centred square of 0.704: the left margin is (1
  // - 0.704) / 2 = 0.148.
  for (double fill : {0.0, -1.0, 1.5, std::nan("")}) {
    BodyShape s = BodyShape::Fallback(fill);
    EXPECT_NEAR(s.Body.X, 0.148, 1e-12) << fill;
    EXPECT_NEAR(s.Body.Width, 0.704, 1e-12) << fill;
    EXPECT_FALSE(s.Eyes);
  }
  EXPECT_EQ(BodyShape::Fallback(1), (BodyShape{Box{0, 0, 1, 1}, std::nullopt}));
  // Larger has a floor of 0.05, which keeps divisions by it finite.
  EXPECT_EQ((BodyShape{Box{0, 0, 0.02, 0.03}, std::nullopt}).Larger(), 0.05);
  BodyShape withEyes{Box{0.1, 0.2, 0.5, 0.6}, Box{0.2, 0.3, 0.25, 0.1}};
  EXPECT_EQ(withEyes.At(100), (BodyShape{Box{10, 20, 50, 60}, Box{20, 30, 25, 10}}));
  EXPECT_NE(withEyes, (BodyShape{withEyes.Body, std::nullopt}));
  EXPECT_EQ(std::hash<BodyShape>{}(withEyes), std::hash<BodyShape>{}(BodyShape(withEyes)));
  EXPECT_EQ(BodyShape::Fallback(1).toString(),
            "BodyShape { Body = [0,0 1x1], Eyes = , Larger = 1 }");
}

TEST(EdgeMetrics, Reveal) {
  Box body{0, 0, 20, 20};
  struct Case {
    std::optional<Box> eyes;
    ScreenEdge edge;
    double reveal;
  } cases[] = {
      {std::nullopt, ScreenEdge::Left, 10},
      {Box{2, 5, 6, 3}, ScreenEdge::Right,
       13},  // eyes 18 before the body's right edge: capped at 65 %
      {Box{16, 5, 2, 3}, ScreenEdge::Left, 8},    // eyes 4 from it: at least 40 %
      {Box{10, 5, 0, 3}, ScreenEdge::Left, 10},   // eyes of no width count as none
      {Box{5, 6, 4, 4}, ScreenEdge::Bottom, 14},  // 6 + 4 + 4 lies between 9 and 17
      {Box{5, 15, 4, 4}, ScreenEdge::Bottom, 17},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(EdgeMetrics::Reveal(body, c.eyes, c.edge), c.reveal);
  // With no depth across the edge, or a NaN one, the reveal is 0.
  EXPECT_EQ(EdgeMetrics::Reveal(Box{0, 0, 30, 0}, Box{1, 1, 1, 1}, ScreenEdge::Bottom), 0);
  EXPECT_EQ(EdgeMetrics::Reveal(Box{0, 0, std::nan(""), 5}, std::nullopt, ScreenEdge::Left), 0);
}

}  // namespace
}  // namespace oskel::motion
