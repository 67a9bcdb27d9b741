#pragma once
// The exact text of a point in time: the decimal form of the 64-bit pattern
// of its double. Equal texts mean bit-equal times, so identifiers made from
// it never flicker the way rounded decimal forms can.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace oskel::base {

inline std::uint64_t clockBits(Instant t) {
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof t.sinceReference);
  std::memcpy(&bits, &t.sinceReference, sizeof bits);
  return bits;
}

// 2026-01-01T00:00:00Z (788918400.0 s since 2001) is "4739901135567978496".
inline std::string clockText(Instant t) {
  return std::to_string(clockBits(t));
}

}  // namespace oskel::base
