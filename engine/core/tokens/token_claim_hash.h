#pragma once
// A 128-bit hash of an ordered list of texts: the key under which one usage
// claim (a request or a row, wherever it was read) is counted once. `lo`
// alone is FNV-1a 64 of the parts, each followed by the byte 0x1F, so the
// split between parts counts ("a","bc" differs from "ab","c").

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace oskel::engine {

struct TokenClaimHash {
  std::uint64_t lo = 0xcbf29ce484222325ULL;
  std::uint64_t hi = 0x9e3779b97f4a7c15ULL;

  TokenClaimHash() = default;
  TokenClaimHash(std::uint64_t lo, std::uint64_t hi) : lo(lo), hi(hi) {}
  explicit TokenClaimHash(std::span<const std::string_view> parts);
  explicit TokenClaimHash(std::span<const std::string> parts);
  TokenClaimHash(std::initializer_list<std::string_view> parts)
      : TokenClaimHash(std::span<const std::string_view>(parts.begin(), parts.size())) {}

  bool operator==(const TokenClaimHash&) const = default;
  // Listed orders compare `hi` first, then `lo`.
  std::strong_ordering operator<=>(const TokenClaimHash& other) const {
    if (auto c = hi <=> other.hi; c != 0) return c;
    return lo <=> other.lo;
  }

 private:
  void add(std::string_view part);
};

base::Json toJson(const TokenClaimHash& v);
// Throws base::JsonDecodeError naming the failing member.
void fromJson(const base::Json& j, TokenClaimHash& out);

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::TokenClaimHash> {
  // lo then hi through a seeded mix, as for any pair of words; inline, as
  // every claim table asks it on each lookup.
  std::size_t operator()(const oskel::engine::TokenClaimHash& v) const noexcept {
    const std::size_t seed = std::hash<std::uint64_t>{}(v.lo);
    return seed ^
           (std::hash<std::uint64_t>{}(v.hi) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  }
};
