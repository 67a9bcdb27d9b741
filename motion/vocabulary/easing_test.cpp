#include "motion/vocabulary/easing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oskel::motion {
namespace {

TEST(Bezier, EndsClampAndLinearIsTheIdentity) {
  for (const Bezier& b : {Bezier::Linear, Bezier::EaseIn, Bezier::EaseOut, Bezier::EaseInOut,
                          Bezier::QuickOut, Bezier::SoftOut}) {
    EXPECT_EQ(b.At(0), 0);
    EXPECT_EQ(b.At(1), 1);
    EXPECT_EQ(b.At(-3), 0);
    EXPECT_EQ(b.At(7), 1);
    EXPECT_EQ(b.At(std::nan("")), 0);
  }
  EXPECT_EQ(Bezier::Linear.At(0.37), 0.37);
  EXPECT_NEAR(Bezier::EaseInOut.At(0.5), 0.5, 1e-9);
}

TEST(Bezier, MatchesTheCurveAndStaysMonotone) {
  // Where Newton stalls on a flat start (X1 = 0) bisection still lands on the curve.
  const Bezier& b = Bezier::EaseOut;
  double previous = 0;
  for (int i = 1; i < 100; ++i) {
    double x = i / 100.0;
    double y = b.At(x);
    EXPECT_GE(y, previous);
    previous = y;
  }
  // At curve parameter 0.5, EaseIn sits at x = 0.375 * 0.42 + 0.375 + 0.125 with progress 0.5.
  EXPECT_NEAR(Bezier::EaseIn.At(0.375 * 0.42 + 0.375 + 0.125), 0.5, 1e-8);
}

TEST(SpringSpec, ProgressGoldens) {
  const SpringSpec move{190, 23, 0.42};
  EXPECT_EQ(move, SpringSpec::Move);
  EXPECT_EQ(move.Progress(-1), 0);
  EXPECT_EQ(move.Progress(0), 0);
  EXPECT_NEAR(move.Progress(0.1), 0.44039, 5e-6);
  EXPECT_NEAR(move.Progress(0.2), 0.84337, 5e-6);
  EXPECT_NEAR(move.Progress(0.41), 1.00861, 5e-6);  // overshoot
  EXPECT_EQ(move.Progress(0.42), 1);
  EXPECT_EQ(move.Progress(1e9), 1);
}

TEST(SpringSpec, CriticalAndOverdampedBranches) {
  // k = 100, c = 20: a = 10, b = 0, critically damped.
  EXPECT_NEAR((SpringSpec{100, 20, 1}).Progress(0.1), 1 - 2 * std::exp(-1.0), 1e-12);
  // k = 100, c = 30: a = 15, r = sqrt(125), overdamped; never overshoots.
  double r = std::sqrt(125.0);
  double r1 = r - 15, r2 = -15 - r, B = r1 / (r1 - r2);
  const SpringSpec over{100, 30, 1};
  EXPECT_NEAR(over.Progress(0.1), 1 - (B * std::exp(r2 * 0.1) + (1 - B) * std::exp(r1 * 0.1)),
              1e-12);
  for (int i = 1; i < 100; ++i) EXPECT_LT(over.Progress(i / 100.0), 1);
}

}  // namespace
}  // namespace oskel::motion
