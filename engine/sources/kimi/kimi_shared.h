#pragma once
// Small pieces that the Kimi source shares with other sources of the engine
// library (Qwen, T3Code, DeepSeek): a byte-level JSON scanner for one object
// per line, the session-id rule for lock file names, this machine's host
// name, one status call folded into present / missing / unreadable, and the
// round-robin rotation of a sorted name list.
//
// `localHostName` is the only call into the system here; platforms implement
// it in kimi_shared_linux.cpp (and kimi_shared_win32.cpp).

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/core/access/runtime_file_stamp.h"

namespace oskel::engine {

// A scanner over the raw bytes of one JSON object that picks out only the
// members it is asked for, skipping the rest byte by byte without decoding.
// It keeps no state. Positions are byte indexes into the caller's buffer;
// `end` is the exclusive end of the region being scanned. Whitespace is tab,
// line feed, carriage return and space; nothing else.
namespace KimiJSONScan {

struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const Range&) const = default;
};

// One member's value as the scanner reports it.
struct Value {
  enum class Kind {
    string,  // at most 256 bytes between the quotes, no backslash, no byte below 0x20
    number,  // a finite double from a token of at most 32 bytes
    object,  // the range from the opening brace to just after the closing one
    other,   // anything else well-formed enough to skip
  };
  Kind kind = Kind::other;
  std::string text;   // string: its bytes, ill-formed UTF-8 replaced
  double number = 0;  // number
  Range range;        // object

  static Value ofString(std::string text) { return Value{Kind::string, std::move(text), 0, {}}; }
  static Value ofNumber(double number) { return Value{Kind::number, {}, number, {}}; }
  static Value ofObject(Range range) { return Value{Kind::object, {}, 0, range}; }
  static Value ofOther() { return Value{}; }
  bool operator==(const Value&) const = default;
};

using Names = std::unordered_set<std::string_view>;
using Fields = std::map<std::string, Value, std::less<>>;

// The two string rules the sources' scanners differ by. Kimi's (the default)
// takes strings and names of at most 256 bytes as they are and none with a
// backslash, and answers "{}" without looking past it. Qwen's decodes
// strings and names of up to 4096 bytes, escapes included, and wants the
// object to fill the range even when it is empty.
struct Dialect {
  std::size_t maxStringBytes = 256;
  bool decodesEscapes = false;
  bool emptyObjectFillsRange = false;
};
inline constexpr Dialect kKimiDialect{};
inline constexpr Dialect kQwenDialect{4096, true, true};

// The bytes between a string literal's quotes as text under `dialect`:
// nothing when too long or, without a backslash, holding a byte below 0x20
// (ill-formed UTF-8 is replaced); a backslash gives nothing unless the
// dialect decodes escapes, which decodes it as a JSON string.
std::optional<std::string> plainString(std::string_view bytes, Range range,
                                       const Dialect& dialect = kKimiDialect);

// `i` points at an opening quote. Answers the index of the closing quote
// and leaves `i` just after it; a backslash skips itself and the next byte.
// Unterminated: nothing, `i` at or beyond `end`.
std::optional<std::size_t> skipString(std::string_view bytes, std::size_t& i, std::size_t end);

// Skips one value starting at `i` (< end). Objects and arrays share one
// nesting count, so "[" may be closed by "}"; any other byte starts a bare
// token that runs to whitespace, ",", "]", "}" or `end` and is not checked.
bool skipValue(std::string_view bytes, std::size_t& i, std::size_t end);

// Reads one value starting at `i` (< end); nothing when it cannot be skipped.
std::optional<Value> readValue(std::string_view bytes, std::size_t& i, std::size_t end,
                               const Dialect& dialect = kKimiDialect);

// The wanted members of the object that fills `range` (whitespace around it
// allowed), a later member replacing an earlier one of the same name; nothing
// when the object is malformed as far as it was scanned. With
// `stopUnlessType`, a "type" member that is not a string of that set ends the
// scan at once and what was found so far is the answer.
std::optional<Fields> fields(std::string_view bytes, Range range, const Names& wanted,
                             const Names* stopUnlessType = nullptr,
                             const Dialect& dialect = kKimiDialect);

// Member readers over a `fields` answer: absent or of another kind is nothing.
const std::string* stringField(const Fields& fields, std::string_view name);
std::optional<double> numberField(const Fields& fields, std::string_view name);

}  // namespace KimiJSONScan

// Whether a slice of a file name is an acceptable session id: 1 to 128
// ASCII letters, digits, "-", "." or "_", and neither "." nor "..".
bool isSessionID(std::string_view text);

// This machine's host name as agents record it in their lock files; empty
// when the system cannot tell.
std::string localHostName();

// One status call on a path, following a final link. A missing path (or a
// leading component that is not a folder) is normal; any other failure is
// `unreadable`. Counts one file stat.
struct KimiPathStat {
  enum class Kind { present, missing, unreadable };
  Kind kind = Kind::missing;
  std::optional<RuntimeFileStamp> stamp;  // set only when present
  bool operator==(const KimiPathStat&) const = default;

  static KimiPathStat read(const std::string& path);
};

// Round-robin order: `names` (ascending) starting at the first name strictly
// greater than `after`, wrapping around. Without a cursor, or when no name is
// greater, the list is unchanged.
std::vector<std::string> rotated(std::vector<std::string> names,
                                 const std::optional<std::string>& after);

}  // namespace oskel::engine
