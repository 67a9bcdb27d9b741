#pragma once
// A small reader for the compact JSON the Vibe agent writes (no white space
// between tokens). It works on a byte buffer and a range in it, never builds
// a tree: one call reads one object level, keeps the members asked for, and
// hands nested containers back as byte ranges. Only short, escape-free
// strings are decoded. The journal reader also uses its byte-pattern
// searches and the backward search for the start of a container on pieces
// of very long lines. Nothing here reads outside the range it is given.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace oskel::engine {

// Byte offsets into a caller's buffer: lower inclusive, upper exclusive.
struct ByteRange {
  std::size_t lower = 0;
  std::size_t upper = 0;
  std::size_t size() const { return upper - lower; }
  bool operator==(const ByteRange&) const = default;
};

namespace VibeJSON {

struct Value {
  enum class Kind { string, number, object, array, null, other };
  Kind kind = Kind::other;
  std::string text;   // string
  double number = 0;  // number
  ByteRange range;    // object, array
  bool operator==(const Value&) const = default;

  static Value makeString(std::string t) { return Value{Kind::string, std::move(t), 0, {}}; }
  static Value makeNumber(double n) { return Value{Kind::number, {}, n, {}}; }
  static Value makeObject(ByteRange r) { return Value{Kind::object, {}, 0, r}; }
  static Value makeArray(ByteRange r) { return Value{Kind::array, {}, 0, r}; }
  static Value makeNull() { return Value{Kind::null, {}, 0, {}}; }
  static Value makeOther() { return Value{Kind::other, {}, 0, {}}; }
};

using Members = std::map<std::string, Value, std::less<>>;

// Longest string content (and key) that is decoded.
inline constexpr std::size_t kMaxPlainString = 256;
// Largest whole number `integer` accepts: 2^53 - 1.
inline constexpr std::int64_t kMaxInteger = 9007199254740991LL;

// The members of the object that fills `range` exactly whose keys are in
// `wanted`. With `exclusive`, any other member makes the object unreadable.
std::optional<Members> object(std::string_view bytes, ByteRange range,
                              std::span<const std::string_view> wanted, bool exclusive);

// A whole, non-negative number of at most 2^53 - 1.
std::optional<std::int64_t> integer(const Value* value);
std::optional<std::int64_t> integer(const Members& members, std::string_view key);
// The member's text when it is a decoded string.
const std::string* string(const Members& members, std::string_view key);
const Value* member(const Members& members, std::string_view key);

bool hasPrefix(std::string_view bytes, std::size_t start, std::size_t end,
               std::string_view pattern);
bool hasSuffix(std::string_view bytes, std::size_t lower, std::size_t upper,
               std::string_view pattern);
// The greatest offset in `range` where `pattern` lies wholly inside it.
std::optional<std::size_t> lastIndex(std::string_view pattern, std::string_view bytes,
                                     ByteRange range);
// The offset of the bracket that opens the container closing at `closingAt`,
// walking backwards over strings; nothing below `lowerBound`.
std::optional<std::size_t> containerStart(std::string_view bytes, std::size_t closingAt,
                                          std::size_t lowerBound);

// From an opening quote: the offset of the closing quote (`pos` set after it).
std::optional<std::size_t> skipString(std::string_view bytes, std::size_t& pos, std::size_t end);
// Skips one value starting at `pos`; false when it does not end before `end`.
bool skipValue(std::string_view bytes, std::size_t& pos, std::size_t end);
std::optional<Value> readValue(std::string_view bytes, std::size_t& pos, std::size_t end);

}  // namespace VibeJSON
}  // namespace oskel::engine
