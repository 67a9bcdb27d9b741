#include "base/lowercase.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace oskel::base {

std::string lowercased(std::string_view text) {
  bool plainAscii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      plainAscii = false;
      break;
    }
  }
  if (plainAscii) return asciiLowercased(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar scalar = decodeUtf8Scalar(text, i);
    i += scalar.length;
    appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(scalar.codePoint))));
  }
  return out;
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return out;
}

}  // namespace oskel::base
