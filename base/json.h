#pragma once
// JSON values and bounded parsing. Every reader of outside bytes goes through
// `parseJson`, which refuses oversized text before the parser sees it, and
// too deep a nesting or too large a document as it reads.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/expected.h"

// Most of the build's sources use JSON through this header. The JSON type's
// members are compiled once, in json.cpp, instead of again in each of them
// (up to a fifth of such a source's compile time in the test builds).
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace oskel::base {

// Insertion-ordered objects: records are built in their declared field order,
// and writers may sort keys when a format asks for it.
using Json = nlohmann::ordered_json;

struct JsonLimits {
  std::size_t maxBytes = 16 * 1024 * 1024;
  int maxDepth = 128;
  // The bytes the parsed document may keep (what its values, keys and
  // containers take with the library's containers, rounded up), counted as
  // it is built: a few bytes of text such as `[],` keep fifteen times as
  // many, so a bound on the text alone bounds nothing. 0 takes the bound
  // `keptBoundOf` derives from `maxBytes`.
  std::size_t maxKept = 0;
};

// What a document read under `limits` may keep: `maxKept` when given, else
// 32 bytes for each byte the text may hold (more than any document keeps for
// its text, short of nesting the depth limit forbids), at least 1 MiB and
// at most 24 MiB: past that a process holds too much for one file, whatever
// its limit. What is counted is what the document keeps once built; while
// a long array grows, its old room is held beside the new for a moment, so
// a process may hold half as much again at the bound.
std::size_t keptBoundOf(const JsonLimits& limits);

// Parses one JSON text. Fails (never throws) on malformed text, on text larger
// than `limits.maxBytes`, on nesting deeper than `limits.maxDepth`, and on a
// document that would keep more than `keptBoundOf(limits)` (refused as it
// grows past it, with a message that names the bound). A run of white space
// reaches the parser as one character: the library keeps what it read since
// its last string or number in a buffer, so that megabytes of blanks would
// otherwise be held twice. Malformed text is placed by the line and column
// (both from 1, in bytes) of the character at which it goes wrong, or where
// a token begins that stands where it may not.
Expected<Json> parseJson(std::string_view text, const JsonLimits& limits = {});

// What a costed parse tells its reader as it reads. A reader that bounds
// what a read may take, or how long, throws from any of these, and the parse
// ends there (what it throws passes through).
struct JsonCosts {
  // The bytes each value, key and container will take in the parsed
  // document, told before it is kept (what they take with the library's
  // containers, rounded up).
  std::function<void(std::size_t bytes)> keep;
  // The bytes by which the parser's own buffers grow as it reads, told
  // before they do; they are let go when the parse ends.
  std::function<void(std::size_t bytes)> buffers;
  // Called each time another `lookEvery` bytes of the text have been read,
  // whatever they hold (white space, one long string): a reader stops a
  // parse from here when it must.
  std::function<void()> look;
  std::size_t lookEvery = 256 * 1024;
  // Told of a key written twice in one object, with the key that object
  // stands under in its own parent (empty for the root and for an element
  // of an array); the later value is the one kept.
  std::function<void(std::string_view parentKey, std::string_view key)> repeated;
};

// The same, telling `costs` what it takes as it reads; the document is
// still refused past `keptBoundOf(limits)` (a reader that keeps its own
// account gives a `maxKept` past it).
Expected<Json> parseJson(std::string_view text, const JsonLimits& limits, const JsonCosts& costs);

// The text with its // and /* */ comments turned into spaces (line breaks
// kept) and every comma that only precedes a closing bracket dropped, both
// outside strings: what people write in hand-edited files, made strict JSON.
// An unterminated comment is left as it is, so the text stays malformed.
std::string withoutCommentsAndTrailingCommas(std::string_view text);

// Thrown by the record decoders while they walk a parsed value; the top-level
// decode entry points catch it and hand back an `Error`.
class JsonDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when a value cannot be written (a non-finite double).
class JsonEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library's message `failure` for malformed `text`, placed as `parseJson`
// places it: at the line and column of the byte at `offset` (where the
// library stopped, counted in the text itself), or where the token begins
// that the message names as standing where it may not. For a reader that
// walks a text with the library on its own.
Error placeMalformedJson(const std::string& failure, std::string_view text, std::size_t offset);

const char* jsonTypeName(const Json& value);

}  // namespace oskel::base
