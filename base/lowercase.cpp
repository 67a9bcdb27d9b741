/*
 * Changes letter case along two paths: pure ASCII text is handled byte by byte, and anything else
 * is decoded, mapped through utf8proc and encoded again one code point at a time.
 */
#include "base/lowercase.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace oskel::base {

namespace {

bool isAllPlainAscii(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // pass as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

template <class Map>
std::string mapScalars(std::string_view text, Map map) {
  std::string out;
  // Only a starting size, as a mapped character may take more or fewer bytes than its source.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar scalar = decodeUtf8Scalar(text, i);
    i += scalar.length;
    appendUtf8(out, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(scalar.codePoint))));
  }
  return out;
}

}  // namespace

std::string lowercased(std::string_view text) {
  if (isAllPlainAscii(text)) return asciiLowercased(text);
  return mapScalars(text, utf8proc_tolower);
}

std::string uppercased(std::string_view text) {
  if (isAllPlainAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      // Clearing bit 0x20 turns a (0x61) into A (0x41).
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c & ~0x20);
    }
    return out;
  }
  return mapScalars(text, utf8proc_toupper);
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return out;
}

}  // namespace oskel::base
