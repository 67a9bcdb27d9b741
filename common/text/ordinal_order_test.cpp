#include "common/text/ordinal_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      {"B", "a", -1},  // case-sensitive: capitals first
      {"ab", "abc", -1},
      {"\xC3\xA9", "z", 1},                      // U+00E9 after ASCII
      {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", -1},  // U+1F600 (surrogates) before U+FF21
      {"\xF0\x9F\x98\x80", "\xE4\xB8\xAD", 1},   // but after U+4E2D
      {"\xFF", "\xEF\xBF\xBD", 0},               // ill-formed reads as U+FFFD
      // After a shared prefix, including a shared lead byte.
      {"ab\xF0\x9F\x98\x80", "ab\xEE\x80\x80", -1},  // U+1F600 before U+E000
      {"x\xE4\xB8\xAD", "x\xE4\xB8\xAE", -1},
      {"\xE4\xB8\xADq", "\xE4\xB8\xADr", -1},
      {"a\xFF", "a\xEF\xBF\xBD", 0},
      // Past the first eight bytes, where the ASCII prefix is walked a word at a time.
      {"session-0123456789a", "session-0123456789b", -1},
      {"session-01234567", "session-012345678", -1},
      {"abcdefgh\xF0\x9F\x98\x80", "abcdefgh\xEE\x80\x80", -1},
      {"abcdefghij\xE2", "abcdefghij\xE2\x82\xAC", 1},  // a cut-off lead byte is U+FFFD
  };
  for (const Case& c : cases) {
    int r = compareOrdinal(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ((compareOrdinal(c.b, c.a) > 0) - (compareOrdinal(c.b, c.a) < 0), -c.sign);
  }
}

TEST(OrdinalOrder, KeyViewHoldsWhatComparesEqual) {
  // Once a key is not ASCII, ill-formed bytes are held as U+FFFD, as a map keyed in this order
  // holds them.
  const std::vector<const char*> ascii = {"m-2", "m-10", "a", "m-1"};
  const std::vector<const char*> mixed = {"z", "x\xFF", "\xE4\xB8\xAD", "b"};
  struct Case {
    const std::vector<const char*>* keys;
    const char* key;
    bool held;
  } cases[] = {
      {&ascii, "m-10", true},
      {&ascii, "a", true},
      {&ascii, "m-", false},
      {&ascii, "\xC3\xA9", false},
      {&mixed, "x\xEF\xBF\xBD", true},
      {&mixed, "\xE4\xB8\xAD", true},
      {&mixed, "b", true},
      {&mixed, "x", false},
  };
  for (const Case& c : cases) {
    OrdinalKeyView view;
    for (const char* key : *c.keys) view.add(key);
    view.seal();
    EXPECT_EQ(view.contains(c.key), c.held) << c.key;
  }
}

TEST(OrdinalOrder, KeyViewTellsTheFirstAddedOfEqualKeys) {
  // Two spellings of one ill-formed key are equal; so are two copies of one
  // ASCII key. Only the first added of each counts as first.
  const std::vector<std::string> texts = {"b", "x\xFF", "a", "x\xFE", "b", "a"};
  const std::vector<bool> first = {true, true, true, false, false, false};
  OrdinalKeyView view;
  for (const std::string& t : texts) view.add(t);
  view.seal();
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(view.firstAdded(texts[i]), first[i]) << i;
  const std::string copy = "a";  // equal, but not one of the added texts
  EXPECT_FALSE(view.firstAdded(copy));
  EXPECT_TRUE(view.contains(copy));
}

}  // namespace
}  // namespace oskel::common
