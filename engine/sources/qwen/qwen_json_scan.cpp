/*
 * Pulls chosen top-level members out of one JSON object without building a tree for the rest.
 * fields walks the object with a shared position i, hands wanted members to readValue and steps
 * over others with skipValue; both names and string values go through plainString. Broken
 * structure ends the walk with nullopt, whereas a delimited but unusable value becomes an "other"
 * value.
 */
#include "engine/sources/qwen/qwen_json_scan.h"

#include <charconv>
#include <cmath>

#include "base/json.h"
#include "base/utf8.h"

namespace oskel::engine::QwenJSONScan {
namespace {

bool isWhite(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void skipWhite(std::string_view b, std::size_t& i, std::size_t end) {
  while (i < end && isWhite(b[i])) ++i;
}

}  // namespace

// The range covers the text between the quotes, at most 4096 bytes before decoding, and must begin
// within bytes or substr throws. Text without a backslash skips the JSON parser, so raw control
// characters are refused here by hand.
std::optional<std::string> plainString(std::string_view bytes, Range range) {
  if (range.end < range.begin || range.end - range.begin > 4096) return std::nullopt;
  std::string_view s = bytes.substr(range.begin, range.end - range.begin);
  if (s.find('\\') == std::string_view::npos) {
    for (unsigned char c : s) {
      if (c < 0x20) return std::nullopt;
    }
    return base::sanitizeUtf8(s);
  }
  auto parsed = base::parseJson("\"" + std::string(s) + "\"", base::JsonLimits{8192, 2});
  if (!parsed || !parsed.value().is_string()) return std::nullopt;
  return parsed.value().get<std::string>();
}

// On success i stands just past the value. An object yields its range instead of its contents, so
// a caller can run fields on that range later.
std::optional<Value> readValue(std::string_view bytes, std::size_t& i, std::size_t end) {
  if (i >= end) return std::nullopt;
  const std::size_t start = i;
  const char c = bytes[i];
  if (c == '{') {
    if (!skipValue(bytes, i, end)) return std::nullopt;
    return Value::ofObject(Range{start, i});
  }
  if (c == '"') {
    auto close = skipString(bytes, i, end);
    if (!close) return std::nullopt;
    auto text = plainString(bytes, Range{start + 1, *close});
    if (!text) return Value::ofOther();
    return Value::ofString(std::move(*text));
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    if (!skipValue(bytes, i, end)) return std::nullopt;
    // Tokens of up to 32 bytes are converted; 33 digits or an overflow such as 1e999 give "other",
    // and the scan goes on.
    if (i - start > 32) return Value::ofOther();
    double number = 0;
    auto [stop, error] = std::from_chars(bytes.data() + start, bytes.data() + i, number);
    if (error != std::errc{} || stop != bytes.data() + i || !std::isfinite(number)) return Value::ofOther();
    return Value::ofNumber(number);
  }
  if (!skipValue(bytes, i, end)) return std::nullopt;
  return Value::ofOther();
}

std::optional<Fields> fields(std::string_view bytes, Range range, const Names& wanted, const Names* stopUnlessType) {
  const std::size_t end = std::min(range.end, bytes.size());
  std::size_t i = range.begin;
  if (i >= end) return std::nullopt;
  skipWhite(bytes, i, end);
  if (i >= end || bytes[i] != '{') return std::nullopt;
  ++i;
  Fields result;
  skipWhite(bytes, i, end);
  if (i >= end) return std::nullopt;
  if (bytes[i] == '}') {
    ++i;
    skipWhite(bytes, i, end);
    if (i != end) return std::nullopt;
    return result;
  }
  while (true) {
    skipWhite(bytes, i, end);
    if (i >= end || bytes[i] != '"') return std::nullopt;
    const std::size_t keyStart = i + 1;
    auto keyClose = skipString(bytes, i, end);
    if (!keyClose) return std::nullopt;
    skipWhite(bytes, i, end);
    if (i >= end || bytes[i] != ':') return std::nullopt;
    ++i;
    skipWhite(bytes, i, end);
    if (i >= end) return std::nullopt;
    auto key = plainString(bytes, Range{keyStart, *keyClose});
    if (key && wanted.contains(*key)) {
      auto value = readValue(bytes, i, end);
      if (!value) return std::nullopt;
      auto& slot = result[*key] = std::move(*value);
      // An unwanted type ends the scan at once, leaving the rest of the object unchecked. Members
      // read before it stay in the result, and this works only if "type" is itself among the
      // wanted names.
      if (*key == "type" && stopUnlessType != nullptr &&
          (slot.kind != Value::Kind::string || !stopUnlessType->contains(slot.text)))
        return result;
    } else {
      const std::size_t before = i;
      // A value that takes up no bytes is refused.
      if (!skipValue(bytes, i, end) || i == before) return std::nullopt;
    }
    skipWhite(bytes, i, end);
    if (i >= end) return std::nullopt;
    if (bytes[i] == ',') {
      ++i;
      if (i >= end) return std::nullopt;
      // The next round demands a quote, so a trailing comma as in {"a":1,} fails.
      continue;
    }
    if (bytes[i] == '}') {
      ++i;
      skipWhite(bytes, i, end);
      if (i != end) return std::nullopt;
      return result;
    }
    return std::nullopt;
  }
}

// The pointer refers into the given fields and is valid only while that entry exists.
const std::string* stringField(const Fields& fields, std::string_view name) {
  auto it = fields.find(name);
  if (it == fields.end() || it->second.kind != Value::Kind::string) return nullptr;
  return &it->second.text;
}

}  // namespace oskel::engine::QwenJSONScan
