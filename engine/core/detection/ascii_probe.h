#pragma once
// Byte matchers behind detection's table lookups. The text under test is
// compared in place with a pattern that is lower case already: only the
// text's letters A to Z are folded, every other byte (including the bytes of
// non-ASCII characters) is compared unchanged, and no lower-cased copy is
// made. A `std::string_view` serves for a whole text, a part of one and a raw
// buffer alike.

#include <cstddef>
#include <optional>
#include <string_view>

namespace oskel::engine::ASCIIProbe {

constexpr unsigned char fold(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b | 0x20) : b;
}

// Folded comparison of `n` bytes; the caller has checked both lengths.
constexpr bool equalFolded(const char* text, const char* pattern, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (fold(text[i]) != static_cast<unsigned char>(pattern[i])) return false;
  }
  return true;
}

constexpr bool hasPrefix(std::string_view text, std::string_view pattern) {
  return text.size() >= pattern.size() && equalFolded(text.data(), pattern.data(), pattern.size());
}

constexpr bool equal(std::string_view text, std::string_view pattern) {
  return text.size() == pattern.size() && equalFolded(text.data(), pattern.data(), pattern.size());
}

constexpr bool hasSuffix(std::string_view text, std::string_view pattern) {
  return text.size() >= pattern.size() &&
         equalFolded(text.data() + (text.size() - pattern.size()), pattern.data(), pattern.size());
}

constexpr std::optional<std::size_t> firstIndex(std::string_view text, std::string_view pattern) {
  if (pattern.empty() || text.size() < pattern.size()) return std::nullopt;
  const auto first = static_cast<unsigned char>(pattern[0]);
  const std::size_t last = text.size() - pattern.size();
  // A first pattern byte that is no letter matches only itself, so the
  // candidates can be found with a plain byte search.
  const bool plainFirst = first < 'a' || first > 'z';
  for (std::size_t i = 0; i <= last; ++i) {
    if (plainFirst) {
      i = text.find(static_cast<char>(first), i);
      if (i == std::string_view::npos || i > last) return std::nullopt;
    } else if (fold(text[i]) != first) {
      continue;
    }
    if (equalFolded(text.data() + i + 1, pattern.data() + 1, pattern.size() - 1)) return i;
  }
  return std::nullopt;
}

constexpr bool contains(std::string_view text, std::string_view pattern) {
  return firstIndex(text, pattern).has_value();
}

// A path component that is the brand token, or the token followed by "-" or
// "." ("claude", "Claude.exe", "claude-x86_64"; not "claudex").
constexpr bool isBrandComponent(std::string_view component, std::string_view token) {
  if (!hasPrefix(component, token)) return false;
  if (component.size() == token.size()) return true;
  const char next = component[token.size()];
  return next == '-' || next == '.';
}

// The part after the last "/", or the whole text when it has none. Only "/"
// separates; a backslash is an ordinary byte.
constexpr std::string_view lastComponent(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace oskel::engine::ASCIIProbe
