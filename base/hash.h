#pragma once
// Small non-cryptographic hashes the formats fix.

#include <cstdint>
#include <string_view>

namespace oskel::base {

inline constexpr std::uint64_t kFnv1a64Offset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ULL;

constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t seed = kFnv1a64Offset) {
  std::uint64_t h = seed;
  for (char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= kFnv1a64Prime;
  }
  return h;
}

// The same over UTF-16 code units, each unit XORed in whole (not byte by
// byte): the form that stable picks keyed by UTF-16 text use.
constexpr std::uint64_t fnv1a64Units(std::u16string_view units,
                                     std::uint64_t seed = kFnv1a64Offset) {
  std::uint64_t h = seed;
  for (char16_t unit : units) {
    h ^= static_cast<std::uint16_t>(unit);
    h *= kFnv1a64Prime;
  }
  return h;
}

// SplitMix64's output function: every bit of the result depends on every
// bit of `z`, so hash indexes may take their slot from the low bits.
constexpr std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One step of SplitMix64: advances `state` and returns the next output.
constexpr std::uint64_t splitMix64(std::uint64_t& state) {
  return mix64(state += 0x9e3779b97f4a7c15ULL);
}

}  // namespace oskel::base
