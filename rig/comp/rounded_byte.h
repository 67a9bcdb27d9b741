#pragma once
// A colour or alpha channel from a computed value.

#include <cmath>
#include <cstdint>

namespace oskel::rig::comp {

// The nearest of 0 .. 255; not a number gives 0 (a cast of NaN is undefined).
inline std::uint8_t RoundedByte(double v) {
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<std::uint8_t>(std::nearbyint(v));
}

}  // namespace oskel::rig::comp
