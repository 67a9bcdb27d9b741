/*
 * Pins RoundedByte down with tables of fixed answers, then with a sweep of (0, 255) against
 * std::nearbyint. Both sides of the sweep round by the current floating-point mode, so it expects
 * the default, halves to even.
 */
#include "rig/comp/rounded_byte.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace oskel::rig::comp {
namespace {

TEST(RoundedByteTest, RoundedByteTakesEveryDouble) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // NaN and whatever is not above 0 leave at the function's first check, 255 and up at its second;
  // 254.6 passes both and reaches 255 by rounding.
  const std::pair<double, int> cases[] = {{kNan, 0},  {-kInf, 0},   {-1, 0},      {0, 0},
                                          {0.4, 0},   {0.6, 1},     {127.5, 128}, {254.6, 255},
                                          {255, 255}, {1e300, 255}, {kInf, 255}};
  for (auto [in, out] : cases) EXPECT_EQ(RoundedByte(in), out) << in;
}

TEST(RoundedByteTest, RoundsAsNearbyintDoes) {
  // Halves go to the even neighbour; the doubles next to a half and the
  // smallest ones go to the nearest.
  const std::pair<double, int> cases[] = {{0.5, 0},
                                          {1.5, 2},
                                          {2.5, 2},
                                          {254.5, 254},
                                          {253.5, 254},
                                          {5e-324, 0},
                                          {1e-300, 0},
                                          {0.49999999999999994, 0},
                                          {std::nextafter(0.5, 1.0), 1}};
  for (auto [in, out] : cases) EXPECT_EQ(RoundedByte(in), out) << in;
  // Steps of 1/512 are exact in a double, so the sweep lands on the halves themselves: i = 768
  // gives 1.5, which goes to 2.
  for (int i = 1; i < 255 * 512; ++i) {
    double v = i / 512.0;
    ASSERT_EQ(RoundedByte(v), static_cast<int>(std::nearbyint(v))) << v;
    // A float holds v exactly, so only the factor moves it, to just above: 0.5 becomes 0.50000005
    // and gives 1, not 0.
    ASSERT_EQ(RoundedByte(static_cast<float>(v) * 1.0000001),
              static_cast<int>(std::nearbyint(static_cast<float>(v) * 1.0000001)))
        << v;
  }
}

}  // namespace
}  // namespace oskel::rig::comp
