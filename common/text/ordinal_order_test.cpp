#include "common/text/ordinal_order.h"

#include <gtest/gtest.h>

namespace oskel::common {
namespace {

TEST(OrdinalOrder, ComparesAsUtf16CodeUnits) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"", "", 0},
      {"a", "b", -1},
      {"B", "a", -1},           // case-sensitive: capitals first
      {"ab", "abc", -1},
      {"\xC3\xA9", "z", 1},     // U+00E9 after ASCII
      {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", -1},  // U+1F600 (surrogates) before U+FF21
      {"\xF0\x9F\x98\x80", "\xE4\xB8\xAD", 1},   // but after U+4E2D
      {"\xFF", "\xEF\xBF\xBD", 0},               // ill-formed reads as U+FFFD
      // After a shared prefix, including a shared lead byte.
      {"ab\xF0\x9F\x98\x80", "ab\xEE\x80\x80", -1},  // U+1F600 before U+E000
      {"x\xE4\xB8\xAD", "x\xE4\xB8\xAE", -1},
      {"\xE4\xB8\xADq", "\xE4\xB8\xADr", -1},
      {"a\xFF", "a\xEF\xBF\xBD", 0},
  };
  for (const Case& c : cases) {
    int r = compareOrdinal(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ((compareOrdinal(c.b, c.a) > 0) - (compareOrdinal(c.b, c.a) < 0), -c.sign);
  }
}

}  // namespace
}  // namespace oskel::common
