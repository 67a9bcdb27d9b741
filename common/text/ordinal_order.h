#pragma once
// Ordinal text order as UTF-16 code units compare, which is the order the
// island's stored maps and its tie-breaks use. It differs from UTF-8 byte
// order only where a character above U+FFFF meets one from U+E000 to U+FFFF:
// in UTF-16 the former (a surrogate pair) sorts first.

#include <string_view>

namespace oskel::common {

// Negative, zero or positive as `a` sorts before, with or after `b`.
// Ill-formed UTF-8 compares as U+FFFD.
int compareOrdinal(std::string_view a, std::string_view b);

struct OrdinalLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compareOrdinal(a, b) < 0; }
};

}  // namespace oskel::common
