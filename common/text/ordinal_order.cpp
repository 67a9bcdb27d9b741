#include "common/text/ordinal_order.h"

#include <cstdint>

#include "base/utf8.h"

namespace oskel::common {
namespace {

// A code point's place in UTF-16 order: code points from U+E000 to U+FFFF
// move above the supplementary planes, whose surrogates start at U+D800.
std::uint32_t utf16Rank(char32_t cp) {
  if (cp >= 0xE000 && cp <= 0xFFFF) return static_cast<std::uint32_t>(cp) + 0x200000;
  return static_cast<std::uint32_t>(cp);
}

}  // namespace

int compareOrdinal(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb) return ca < cb ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    base::DecodedScalar x = base::decodeUtf8Scalar(a, i);
    base::DecodedScalar y = base::decodeUtf8Scalar(b, j);
    std::uint32_t rx = utf16Rank(x.codePoint);
    std::uint32_t ry = utf16Rank(y.codePoint);
    if (rx != ry) return rx < ry ? -1 : 1;
    i += x.length;
    j += y.length;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace oskel::common
