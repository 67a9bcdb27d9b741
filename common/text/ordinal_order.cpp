#include "common/text/ordinal_order.h"

#include <algorithm>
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

namespace detail {

int compareOrdinalScalars(std::string_view a, std::string_view b) {
  // Equal bytes decode alike, so the common prefix can be skipped up to its
  // last ASCII byte: a decoder never takes an ASCII byte into another
  // scalar, so the walk below stands on a boundary there in both texts.
  std::size_t n = std::min(a.size(), b.size());
  auto first =
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first;
  std::size_t k = static_cast<std::size_t>(first - a.begin());
  while (k > 0 && static_cast<unsigned char>(a[k - 1]) >= 0x80) --k;
  std::size_t i = k;
  std::size_t j = k;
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

}  // namespace detail
}  // namespace oskel::common
