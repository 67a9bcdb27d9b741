/*
 * Reads chosen members out of compact JSON without building a tree. Going forward, object walks
 * the keys of one object, hands wanted values to readValue and steps over the others with
 * skipValue; all of them move a shared position. Nested containers come back as byte ranges, which
 * can be passed to object in turn. Going backward, lastIndex and containerStart find a place from
 * the end when the beginning is not at hand. An empty result means broken structure, while a value
 * of kind Other was passed over but cannot be used.
 */
#include "engine/sources/vibe/vibe_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json_bytes.h"
#include "base/utf8.h"

namespace oskel::engine::VibeJSON {
namespace {

// Text without backslashes or control bytes needs no unescaping, so its raw bytes can be compared
// and copied directly.
bool plain(std::string_view content) {
  if (content.size() > kMaxPlainString) return false;
  for (unsigned char c : content) {
    if (c == '\\' || c < 0x20) return false;
  }
  return true;
}

bool wants(std::span<const std::string_view> wanted, std::string_view key) {
  return std::find(wanted.begin(), wanted.end(), key) != wanted.end();
}

// Spaces do not end a scalar: in "1 ," the token is "1 " with the space, which readValue then
// turns into Other.
bool scalarEnd(char c) {
  return c == ',' || c == ']' || c == '}';
}

}  // namespace

// Returns the offset of the closing quote and leaves pos just after it.
std::optional<std::size_t> skipString(std::string_view bytes, std::size_t& pos, std::size_t end) {
  return base::JsonBytes::skipString(bytes, pos, end);
}

bool skipValue(std::string_view bytes, std::size_t& pos, std::size_t end) {
  if (pos >= end) return false;
  const char first = bytes[pos];
  if (first == '"') return skipString(bytes, pos, end).has_value();
  if (first == '{' || first == '[') return base::JsonBytes::skipContainer(bytes, pos, end);
  std::size_t i = pos;
  while (i < end && !scalarEnd(bytes[i])) ++i;
  // An empty scalar, as in {"a":,"b":1}, is an error. Other scalars are passed over unchecked, so
  // a misspelt word in an unwanted member goes unnoticed.
  if (i == pos) return false;
  pos = i;
  return true;
}

std::optional<Value> readValue(std::string_view bytes, std::size_t& pos, std::size_t end) {
  if (pos >= end) return std::nullopt;
  const std::size_t start = pos;
  const char first = bytes[start];
  if (first == '"') {
    const std::optional<std::size_t> close = skipString(bytes, pos, end);
    if (!close) return std::nullopt;
    const std::string_view content = bytes.substr(start + 1, *close - start - 1);
    // pos is already past the string here, so an escaped or overlong text loses its value but does
    // not stop the walk.
    if (!plain(content)) return Value::makeOther();
    return Value::makeString(base::sanitizeUtf8(content));
  }
  if (!skipValue(bytes, pos, end)) return std::nullopt;
  const std::string_view token = bytes.substr(start, pos - start);
  // The range is half open, from the opening bracket to just past the closing one, and what is
  // inside has not been parsed.
  if (first == '{') return Value::makeObject({start, pos});
  if (first == '[') return Value::makeArray({start, pos});
  if (first == '-' || (first >= '0' && first <= '9')) {
    if (token.size() > 32) return Value::makeOther();
    double number = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
    // The number must use up the whole token and be finite: "1x" and "1e999" both become Other.
    if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(number))
      return Value::makeOther();
    return Value::makeNumber(number);
  }
  if (token == "null") return Value::makeNull();
  // true and false end up here too, since no caller gets a boolean kind from this function.
  return Value::makeOther();
}

// The range must hold exactly one object, with its closing brace as the last byte. With exclusive
// set, a key outside wanted makes the whole object fail instead of being skipped.
std::optional<Members> object(std::string_view bytes, ByteRange range,
                              std::span<const std::string_view> wanted, bool exclusive) {
  const std::size_t end = std::min(range.upper, bytes.size());
  if (range.lower >= end || bytes[range.lower] != '{') return std::nullopt;
  Members members;
  std::size_t pos = range.lower + 1;
  if (pos < end && bytes[pos] == '}') {
    if (pos + 1 == end) return members;
    return std::nullopt;
  }
  while (true) {
    if (pos >= end || bytes[pos] != '"') return std::nullopt;
    const std::size_t keyStart = pos;
    const std::optional<std::size_t> keyClose = skipString(bytes, pos, end);
    if (!keyClose) return std::nullopt;
    if (pos >= end || bytes[pos] != ':' || pos + 1 >= end) return std::nullopt;
    ++pos;
    const std::string_view key = bytes.substr(keyStart + 1, *keyClose - keyStart - 1);
    // A key written with escapes is not decoded, so it counts as unwanted even if it would spell a
    // wanted name.
    if (plain(key) && wants(wanted, key)) {
      std::optional<Value> value = readValue(bytes, pos, end);
      if (!value) return std::nullopt;
      // When a wanted key is repeated, the last value wins.
      members.insert_or_assign(base::sanitizeUtf8(key), std::move(*value));
    } else {
      if (exclusive) return std::nullopt;
      if (!skipValue(bytes, pos, end)) return std::nullopt;
    }
    if (pos >= end) return std::nullopt;
    if (bytes[pos] == ',') {
      // A trailing comma as in {"a":1,} fails on the next pass, because a quote must follow.
      ++pos;
      if (pos >= end) return std::nullopt;
      continue;
    }
    // For {"a":1} in range 0 to 7 the brace is at 6, and 6 + 1 equals the end. Bytes after the
    // brace make the object invalid.
    if (bytes[pos] == '}' && pos + 1 == end) return members;
    return std::nullopt;
  }
}

std::optional<std::int64_t> integer(const Value* value) {
  if (value == nullptr || value->kind != Value::Kind::number) return std::nullopt;
  const double n = value->number;
  // Written as !(n >= 0) so that NaN fails as well as negatives. The text form does not matter:
  // 5.0 gives 5, while 1.5 is refused.
  if (!(n >= 0) || n > static_cast<double>(kMaxInteger) || std::nearbyint(n) != n)
    return std::nullopt;
  return static_cast<std::int64_t>(n);
}

const Value* member(const Members& members, std::string_view key) {
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> integer(const Members& members, std::string_view key) {
  return integer(member(members, key));
}

// The pointer refers to text inside members and is valid only while that entry exists.
const std::string* string(const Members& members, std::string_view key) {
  const Value* v = member(members, key);
  return v != nullptr && v->kind == Value::Kind::string ? &v->text : nullptr;
}

bool hasPrefix(std::string_view bytes, std::size_t start, std::size_t end,
               std::string_view pattern) {
  end = std::min(end, bytes.size());
  // The order is tested first because the unsigned subtraction would wrap around if start were
  // past end.
  if (start > end || end - start < pattern.size()) return false;
  return bytes.substr(start, pattern.size()) == pattern;
}

bool hasSuffix(std::string_view bytes, std::size_t lower, std::size_t upper,
               std::string_view pattern) {
  upper = std::min(upper, bytes.size());
  if (lower > upper || upper - lower < pattern.size()) return false;
  return bytes.substr(upper - pattern.size(), pattern.size()) == pattern;
}

std::optional<std::size_t> lastIndex(std::string_view pattern, std::string_view bytes,
                                     ByteRange range) {
  const std::size_t upper = std::min(range.upper, bytes.size());
  if (pattern.empty() || range.lower > upper || upper - range.lower < pattern.size())
    return std::nullopt;
  const std::string_view window = bytes.substr(range.lower, upper - range.lower);
  const std::size_t at = window.rfind(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  // The match was found in the window, so the lower bound is added back: "ab" in "abxab" with
  // range 1 to 5 is at 2 in the window and at 3 in bytes.
  return range.lower + at;
}

// Walks back from a closing bracket to the one that opens it. closingAt must be a real bracket and
// not a character inside a string, or quotes would be paired wrongly. Braces and square brackets
// share one depth count, so mismatched kinds are not noticed. For {"a":[1]} from 8, depth goes 1,
// 2, 1, 0 and the result is 0.
std::optional<std::size_t> containerStart(std::string_view bytes, std::size_t closingAt,
                                          std::size_t lowerBound) {
  if (lowerBound > closingAt || closingAt >= bytes.size()) return std::nullopt;
  if (bytes[closingAt] != '}' && bytes[closingAt] != ']') return std::nullopt;
  std::size_t depth = 0;
  std::size_t i = closingAt;
  while (true) {
    const char c = bytes[i];
    if (c == '}' || c == ']') {
      ++depth;
    } else if (c == '{' || c == '[') {
      // Cannot go below zero: the walk starts on a closing bracket and returns as soon as depth
      // reaches 0.
      --depth;
      if (depth == 0) return i;
    } else if (c == '"') {
      // Find the quote that opens this string: one not escaped by an odd run
      // of backslashes.
      std::size_t q = i;
      while (true) {
        if (q <= lowerBound) return std::nullopt;
        --q;
        if (bytes[q] != '"') continue;
        std::size_t run = 0;
        std::size_t b = q;
        while (b > lowerBound && bytes[b - 1] == '\\') {
          --b;
          ++run;
        }
        // The backslashes reach the lower bound and more may lie before it, so it cannot be told
        // whether the quote is escaped.
        if (run > 0 && b == lowerBound && bytes[b] == '\\') return std::nullopt;
        // The byte before a quote at the bound is out of reach, so the same doubt applies.
        if (q == lowerBound) return std::nullopt;
        // In ["a\"b"] the quote at 4 follows one backslash and is passed over; the quote at 1
        // follows none and opens the string.
        if (run % 2 == 0) break;
      }
      i = q;
    }
    // Stops before i could pass the bound or wrap below zero; the opening bracket is not within
    // reach.
    if (i <= lowerBound) return std::nullopt;
    --i;
  }
}

}  // namespace oskel::engine::VibeJSON
