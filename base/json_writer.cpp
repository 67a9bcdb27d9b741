/*
 * Serialises a Json value to text as JsonWriteOptions directs. writeJson wraps writeJsonOrThrow,
 * which starts a Writer at depth 0; the Writer recurses through arrays and objects and appends to
 * one string that is moved out at the end. String values and object keys both go through
 * appendJsonString, so the escaping options apply to both. A value with no JSON form raises
 * JsonEncodeError, which writeJson returns as an Error.
 */
#include "base/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/utf8.h"

namespace oskel::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

class Writer {
 public:
  explicit Writer(const JsonWriteOptions& options) : options_(options) {}

  void write(const Json& value, int depth) {
    switch (value.type()) {
      case Json::value_t::null:
        out_ += "null";
        break;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        out_ += std::to_string(value.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        out_ += std::to_string(value.get<std::uint64_t>());
        break;
      case Json::value_t::number_float: {
        double d = value.get<double>();
        // JSON has no spelling for NaN or infinity.
        if (!std::isfinite(d)) throw JsonEncodeError("a number is not finite");
        out_ += formatShortestDouble(d);
        break;
      }
      case Json::value_t::string:
        appendJsonString(out_, value.get_ref<const std::string&>(), options_);
        break;
      case Json::value_t::array:
        writeArray(value, depth);
        break;
      case Json::value_t::object:
        writeObject(value, depth);
        break;
      case Json::value_t::binary:
      case Json::value_t::discarded:
        throw JsonEncodeError("a value has no JSON form");
    }
  }

  std::string take() { return std::move(out_); }

 private:
  // An indent of zero or less gives compact output, with neither newline nor spaces. With an
  // indent of 2, depth 2 writes the newline and four spaces.
  void breakLine(int depth) {
    if (options_.indent <= 0) return;
    out_ += options_.newline;
    out_.append(static_cast<std::size_t>(depth * options_.indent), ' ');
  }

  void writeArray(const Json& value, int depth) {
    // An empty container stays on one line even when indenting.
    if (value.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out_ += ',';
      first = false;
      breakLine(depth + 1);
      write(element, depth + 1);
    }
    breakLine(depth);
    out_ += ']';
  }

  void writeObject(const Json& value, int depth) {
    if (value.empty()) {
      out_ += "{}";
      return;
    }
    // Sorting iterators leaves the const value untouched and copies no members. The sort is
    // stable, so keys that compare as equal keep the order in which the object lists them.
    std::vector<Json::const_iterator> items;
    items.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) items.push_back(it);
    if (options_.sortKeys) {
      std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return compareNfcCodePoints(a.key(), b.key()) < 0;
      });
    }
    out_ += '{';
    bool first = true;
    for (const auto& it : items) {
      if (!first) out_ += ',';
      first = false;
      breakLine(depth + 1);
      appendJsonString(out_, it.key(), options_);
      out_ += options_.colon;
      write(it.value(), depth + 1);
    }
    breakLine(depth);
    out_ += '}';
  }

  const JsonWriteOptions& options_;
  std::string out_;
};

}  // namespace

// to_chars without a precision gives the shortest text that reads back as the same double, at most
// 24 characters, so the buffer suffices. 2^64 would come out as 18446744073709551616, all digits,
// and is rewritten as 1.8446744073709552e+19; 1.0 is in range and stays "1".
std::string formatShortestDouble(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // The shortest text of a large whole number can be all digits; past the
  // 64-bit integers, readers that take digits for an integer refuse it, so
  // it goes out with an exponent.
  if (!(value < 18446744073709551616.0 && value >= -9223372036854775808.0) &&
      std::find_if(buffer, result.ptr, [](char c) { return c == '.' || c == 'e'; }) == result.ptr)
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return std::string(buffer, result.ptr);
}

namespace {

// The characters that markup-safe output escapes, so that a string can sit
// inside HTML or a script without closing or opening anything.
bool isMarkup(unsigned char c) {
  switch (c) {
    case '<':
    case '>':
    case '&':
    case '\'':
    case '+':
    case '`':
      return true;
    default:
      return false;
  }
}

// Whether an ASCII byte goes out as it is under these options.
bool isPlainAscii(unsigned char c, const JsonWriteOptions& options) {
  // False sends the byte to the slower path in appendJsonString, which may still write it
  // unchanged, as it does 0x7F without escapeMarkup. Bytes from 0x80 up must stop a run because
  // they need decoding.
  if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  if (c == '/') return !options.escapeSlashes;
  return !(options.escapeMarkup && isMarkup(c));
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text, const JsonWriteOptions& options) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of characters that need nothing go out in one piece.
    std::size_t run = i;
    while (run < text.size() && isPlainAscii(static_cast<unsigned char>(text[run]), options)) ++run;
    // Going back to the loop test matters when the run reaches the end of the text, where text[i]
    // below would be out of range.
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '/':
          out += options.escapeSlashes ? "\\/" : "/";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || (options.escapeMarkup && (isMarkup(c) || c == 0x7F))) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // The output is rebuilt from the decoded code point, not copied from the source bytes. The
    // loop advances by the decoded length, which therefore must not be zero.
    DecodedScalar scalar = decodeUtf8Scalar(text, i);
    i += scalar.length;
    if (options.asciiOnly || (options.escapeBeyondBmp && scalar.codePoint >= 0x10000)) {
      if (scalar.codePoint >= 0x10000) {
        unsigned v = scalar.codePoint - 0x10000;
        appendUnicodeEscape(out, 0xD800 + (v >> 10));
        appendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
      } else {
        appendUnicodeEscape(out, scalar.codePoint);
      }
    } else {
      appendUtf8(out, scalar.codePoint);
    }
  }
  out += '"';
}

std::string writeJsonOrThrow(const Json& value, const JsonWriteOptions& options) {
  Writer writer(options);
  writer.write(value, 0);
  return writer.take();
}

// Only JsonEncodeError becomes an Error; other exceptions, such as a failed allocation, pass
// through. Text written before the failure is lost with the Writer.
Expected<std::string> writeJson(const Json& value, const JsonWriteOptions& options) {
  try {
    return writeJsonOrThrow(value, options);
  } catch (const JsonEncodeError& e) {
    return Error{e.what()};
  }
}

}  // namespace oskel::base
