#pragma once
// Token sums wrap around on 64-bit overflow instead of failing: a corrupt or
// hostile figure must never stop the counting. Signed overflow is undefined
// in C++, so the sums are taken in unsigned arithmetic and read back.

#include <cstdint>
#include <optional>

namespace oskel::engine {

constexpr std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrappingSubtract(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrappingNegate(std::int64_t a) {
  return static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(a));
}

// (sum, or 0 when absent) + amount; present afterwards.
inline void addWrapping(std::optional<std::int64_t>& sum, std::int64_t amount) {
  sum = wrappingAdd(sum.value_or(0), amount);
}

}  // namespace oskel::engine
