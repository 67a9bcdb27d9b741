#pragma once
// JSON values and bounded parsing. Every reader of outside bytes goes through
// `parseJson`, which refuses oversized or too deeply nested input before the
// DOM parser (which recurses) sees it.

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
  // Looked at every few thousand values while a large text is read: once
  // it answers true, the parse ends there and fails with `kJsonStopped`
  // (the reader's program is ending, and the text may take seconds).
  std::function<bool()> stopped;
};
inline constexpr const char* kJsonStopped = "JSON reading stopped before the end";

// Parses one JSON text. Fails (never throws) on malformed text, on text larger
// than `limits.maxBytes`, on nesting deeper than `limits.maxDepth`, and when
// `limits.stopped` answers.
Expected<Json> parseJson(std::string_view text, const JsonLimits& limits = {});

// The text with its // and /* */ comments turned into spaces (line breaks
// kept) and every comma that only precedes a closing bracket dropped, both
// outside strings: what people write in hand-edited files, made strict JSON.
// An unterminated comment is left as it is, so the text stays malformed.
std::string withoutCommentsAndTrailingCommas(std::string_view text);

// Nesting depth of a JSON text counted over brackets outside strings; stops
// counting once `stopAbove` is exceeded. Malformed text still gets a depth.
int jsonNestingDepth(std::string_view text, int stopAbove);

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

const char* jsonTypeName(const Json& value);

}  // namespace oskel::base
