#pragma once
// The one JSON writer of the system. The formats we speak fix their bytes
// exactly (key order, "/" escaping, ASCII-only escaping, indentation, number
// spelling), which a general-purpose serializer does not let us choose.

#include <string>

#include "base/expected.h"
#include "base/json.h"

namespace oskel::base {

struct JsonWriteOptions {
  // Sort object keys by the code points of their NFC forms; otherwise keys
  // keep the order in which they were inserted.
  bool sortKeys = false;
  // Write "/" as "\/".
  bool escapeSlashes = false;
  // Write every non-ASCII character as \uXXXX (surrogate pairs above U+FFFF).
  bool asciiOnly = false;
  // Write only the characters above U+FFFF as surrogate-pair escapes; the
  // rest of the basic multilingual plane stays as it is.
  bool escapeBeyondBmp = false;
  // Write the characters that mean something to HTML and script embedders
  // (<, >, &, ', +, `) and DEL as \uXXXX, so the text can sit inside markup.
  bool escapeMarkup = false;
  // Spaces per nesting level; 0 writes everything on one line.
  int indent = 0;
  std::string newline = "\n";  // "\r\n" for CRLF files
  // Between a key and its value.
  std::string colon = ":";

  static JsonWriteOptions compactSorted() {
    JsonWriteOptions o;
    o.sortKeys = true;
    return o;
  }
  static JsonWriteOptions pretty(int spaces = 2, std::string colonText = ": ") {
    JsonWriteOptions o;
    o.indent = spaces;
    o.colon = std::move(colonText);
    return o;
  }
};

// Writes `value`. Fails when a number is not finite; ill-formed UTF-8 inside
// strings is written as U+FFFD.
Expected<std::string> writeJson(const Json& value, const JsonWriteOptions& options = {});

// Same, for callers inside an encoder: throws `JsonEncodeError` on failure.
std::string writeJsonOrThrow(const Json& value, const JsonWriteOptions& options = {});

// Shortest text that reads back as the same double ("1", "0.5", "1e+20"), with an exponent
// past the 64-bit integers so no reader takes it for one. Precondition: `value` is finite.
std::string formatShortestDouble(double value);

// Appends `text` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view text, const JsonWriteOptions& options);

}  // namespace oskel::base
