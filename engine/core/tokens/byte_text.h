#pragma once
// Byte-wise order and equality of short texts, inline: folds and reports
// compare a few identifiers, days and model names per record, where a
// library call per comparison costs more than the comparison itself.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/token_keys.h"

namespace oskel::engine {

// Negative, zero or positive as `a` sorts before, with or after `b` by its
// bytes, as `std::string::compare` gives it.
[[gnu::always_inline]] inline int compareBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

[[gnu::always_inline]] inline bool sameBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const auto word = [](const char* p, auto width) {
    decltype(width) v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  // Whole words, the last one overlapping the one before it.
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (word(a.data() + i, std::uint64_t{}) != word(b.data() + i, std::uint64_t{})) return false;
    }
    return word(a.data() + n - 8, std::uint64_t{}) == word(b.data() + n - 8, std::uint64_t{});
  }
  if (n >= 4) {
    return word(a.data(), std::uint32_t{}) == word(b.data(), std::uint32_t{}) &&
           word(a.data() + n - 4, std::uint32_t{}) == word(b.data() + n - 4, std::uint32_t{});
  }
  // One to three bytes: the first, middle and last cover them all.
  if (n == 0) return true;
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

// Copies of one shared text are equal without reading their bytes, as a
// source's keys of one session or model mostly are.
// (Templates, so that only shared texts on both sides choose them.)
template <std::same_as<SharedText> A, std::same_as<SharedText> B>
[[gnu::always_inline]] inline bool sameBytes(const A& a, const B& b) {
  return a.identity() == b.identity() || sameBytes(a.view(), b.view());
}
template <std::same_as<SharedText> A, std::same_as<SharedText> B>
[[gnu::always_inline]] inline int compareBytes(const A& a, const B& b) {
  return a.identity() == b.identity() ? 0 : compareBytes(a.view(), b.view());
}

// Equal when both are absent or both hold the same bytes.
template <class A, class B>
[[gnu::always_inline]] inline bool sameOptionalBytes(const std::optional<A>& a,
                                                     const std::optional<B>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || sameBytes(*a, *b);
}

[[gnu::always_inline]] inline bool sameModelKey(const TokenModelKey& a, const TokenModelKey& b) {
  return sameOptionalBytes(a.modelID, b.modelID) && sameOptionalBytes(a.providerID, b.providerID);
}

}  // namespace oskel::engine
