#include "base/replace_all.h"

#include <gtest/gtest.h>

#include <string>

namespace oskel::base {
namespace {

TEST(ReplaceAllTest, EveryOccurrenceLeftToRight) {
  struct Case {
    std::string_view text, from, to, expected;
  } cases[] = {
      {"server__group__tool", "__", " \u00b7 ", "server \u00b7 group \u00b7 tool"},
      {"a___b", "__", "-", "a-_b"},  // no overlap: the first pair wins
      {"____", "__", "_", "__"},     // replacements are not searched again
      {"__", "__", "", ""},
      {"plain", "__", "-", "plain"},
      {"", "__", "-", ""},
      {"abc", "", "-", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.expected) << c.text;
}

// A namespace of a megabyte of underscores (a hostile rollout line) is
// rewritten in one pass: replacing in place would move the rest of the text
// once per occurrence.
TEST(ReplaceAllTest, LongTextWithManyOccurrences) {
  const std::string text(1 << 20, '_');
  std::string expected;
  for (std::size_t i = 0; i < text.size() / 2; ++i) expected += " \u00b7 ";
  EXPECT_EQ(replaceAll(text, "__", " \u00b7 "), expected);
}

}  // namespace
}  // namespace oskel::base
