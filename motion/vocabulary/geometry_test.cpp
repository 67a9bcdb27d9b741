/*
 * Pins the geometry rules that other code can lean on: how empty boxes join, that blending runs
 * past its ends, that NaN equals NaN in both comparison and hash, and the exact text of each value
 * type. The text cases are tables of inputs with expected strings, chosen around rounding, carries
 * and signs.
 */
#include "motion/vocabulary/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace oskel::motion {
namespace {

TEST(Geometry, UnionSkipsEmptyBoxes) {
  Box five{10, 10, 5, 5};
  EXPECT_EQ(Box{}.Union(five), five);
  // A zero width is enough to make a box empty, whatever its height, so the 9 must not stretch the
  // result.
  EXPECT_EQ(five.Union(Box{0, 0, 0, 9}), five);
  Box secondEmpty{3, 4, -1, 2};
  EXPECT_EQ((Box{1, 1, 0, 0}.Union(secondEmpty)), secondEmpty);  // both empty: the second one
  EXPECT_EQ(five.Union(Box{0, 20, 2, 1}), (Box{0, 10, 15, 11}));
}

TEST(Geometry, InsetPastTheMiddleEmptiesTheBox) {
  Box b = Box{0, 0, 4, 4}.Inset(3, 3);
  // Insets are not clamped: 4 - 2 * 3 leaves a size of -2, and IsEmpty reports such a box as
  // empty.
  EXPECT_EQ(b, (Box{3, 3, -2, -2}));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(Box(0, 0, 4, 4).Inset(-1, -2), (Box{-1, -2, 6, 8}));
}

TEST(Geometry, MixExtrapolatesOutsideZeroToOne) {
  Box a{0, 0, 10, 10};
  Box b{10, 20, 30, 40};
  EXPECT_EQ(Box::Mix(a, b, 0), a);
  EXPECT_EQ(Box::Mix(a, b, 1), b);
  // With f = 2 the change is applied twice: the width goes 10 + (30 - 10) * 2 = 50 and the height
  // 10 + (40 - 10) * 2 = 70.
  EXPECT_EQ(Box::Mix(a, b, 2), (Box{20, 40, 50, 70}));
  EXPECT_EQ(Num::Mix(1, 3, -0.5).V, 0);
  EXPECT_EQ(Vec::Mix({0, 0}, {2, 4}, 0.5), (Vec{1, 2}));
  EXPECT_EQ(Xform::Mix(Xform::Identity(), Xform::Tilt(1), 0.25), (Xform{1, 1, 0, 0.25, 0, 0}));
}

TEST(Geometry, IdentityForms) {
  EXPECT_TRUE(Xform::Tilt(0).IsIdentity());
  EXPECT_TRUE(Xform::Scale(1).IsIdentity());
  EXPECT_FALSE(Xform::Scale(1, 0.5).IsIdentity());
}

TEST(Geometry, NanEqualsNanAndHashesAgree) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  // Negating flips the sign bit of the NaN, so this covers two different bit patterns.
  EXPECT_EQ(Num(nan), Num(-nan));
  EXPECT_EQ((Box{nan, 0, 1, 1}), (Box{nan, 0, 1, 1}));
  EXPECT_NE((Vec{nan, 0}), (Vec{0, 0}));
  EXPECT_EQ(std::hash<Num>{}(Num(0.0)), std::hash<Num>{}(Num(-0.0)));
  EXPECT_EQ(std::hash<Xform>{}(Xform{nan, 1, 0, 0, 0, 0}),
            std::hash<Xform>{}(Xform{-nan, 1, 0, 0, 0, 0}));
  // A set drops the second box only when hash and equality both treat the NaNs as the same.
  std::unordered_set<Box> boxes{Box{nan, 1, 2, 3}, Box{nan, 1, 2, 3}};
  EXPECT_EQ(boxes.size(), 1u);
}

TEST(Geometry, BoxTextHasTwoDecimalsAtMost) {
  struct Case {
    Box box;
    const char* text;
  } cases[] = {
      {{-12, 1, 24, 22}, "[-12,1 24x22]"},
      {{0.126, -0.5, 10, 2}, "[0.13,-0.5 10x2]"},
      {{0.125, -0.125, 0.995, 99.999}, "[0.13,-0.13 1x100]"},  // half away from zero
      {{-0.001, 1e-7, 1e20, 0.1}, "[0,0 100000000000000000000x0.1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.box.toString(), c.text);
  // Non-finite members go through the same text path as ordinary ones and print as words.
  EXPECT_EQ((Box{std::nan(""), INFINITY, 0, 0}).toString(), "[NaN,Infinity 0x0]");
}

TEST(Geometry, DecimalsRoundTheShortestFormAndCarry) {
  struct Case {
    double value;
    int most;
    const char* text;
  } cases[] = {
      {9.95, 1, "10"},    {9.5, 0, "10"}, {999.96, 1, "1000"},  {0.05, 1, "0.1"},   {-0.04, 1, "0"},
      {-0.06, 1, "-0.1"}, {1.25, 0, "1"}, {1234.5, -1, "1235"}, {12.30, 2, "12.3"}, {7, 3, "7"},
  };
  // The streamed value and limit identify the failing row of the table.
  for (const Case& c : cases)
    EXPECT_EQ(formatDecimals(c.value, c.most), c.text) << c.value << " " << c.most;
}

TEST(Geometry, RecordTextForms) {
  EXPECT_EQ(Num(0.1).toString(), "Num { V = 0.1 }");
  EXPECT_EQ((Vec{-1.5, 2}).toString(), "Vec { X = -1.5, Y = 2 }");
  EXPECT_EQ(Xform::Tilt(0.5).toString(),
            "Xform { Sx = 1, Sy = 1, RotY = 0, RotZ = 0.5, Tx = 0, Ty = 0, IsIdentity = False }");
}

}  // namespace
}  // namespace oskel::motion
