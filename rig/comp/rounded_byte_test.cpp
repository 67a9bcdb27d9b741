#include "rig/comp/rounded_byte.h"

#include <gtest/gtest.h>

#include <limits>

namespace oskel::rig::comp {
namespace {

TEST(RoundedByteTest, RoundedByteTakesEveryDouble) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::pair<double, int> cases[] = {{kNan, 0},  {-kInf, 0},   {-1, 0},      {0, 0},
                                          {0.4, 0},   {0.6, 1},     {127.5, 128}, {254.6, 255},
                                          {255, 255}, {1e300, 255}, {kInf, 255}};
  for (auto [in, out] : cases) EXPECT_EQ(RoundedByte(in), out) << in;
}

}  // namespace
}  // namespace oskel::rig::comp
