#pragma once
// A colour or alpha channel from a computed value.

#include <cmath>
#include <cstdint>

namespace oskel::rig::comp {

// The nearest of 0 .. 255, halves to the even one; not a number gives 0 (a
// cast of NaN is undefined). Adding and taking away 2^52 rounds as
// std::nearbyint does in the default rounding mode, without its call into
// the maths library, which showed in every pixel of every colour filter.
inline std::uint8_t RoundedByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  constexpr double kWhole = 4503599627370496.0;  // 2^52: past it doubles hold whole numbers only
  return static_cast<std::uint8_t>((v + kWhole) - kWhole);
}

}  // namespace oskel::rig::comp
