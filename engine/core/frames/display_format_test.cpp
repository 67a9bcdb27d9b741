/*
 * Checks the display forms at the values where their output changes: unit switches, rounding,
 * length limits and blank input. The number tests run tables of input and expected text, while the
 * text tests build strings just at or past a limit and compare the whole result or its length. A
 * last test covers the joining of lists, sentences and phrases. The tests share only the ellipsis
 * constant and can run in any order.
 */
#include "engine/core/frames/display_format.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/utf8.h"
#include "engine/core/frames/l10n.h"

namespace oskel::engine {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

TEST(DisplayFormat, TokensTable) {
  struct Case {
    std::int64_t n;
    const char* text;
  };
  // The pair 999949 and 999950 straddles the point where one decimal would round up to 1000.0K.
  // 1049 and -1000 show that a trailing .0 is dropped for both signs.
  for (auto [n, text] : {Case{999, "999"}, Case{-999, "-999"}, Case{1000, "1K"}, Case{1049, "1K"},
                         Case{1500, "1.5K"}, Case{12345, "12.3K"}, Case{999949, "999.9K"},
                         Case{999950, "1M"}, Case{2500000, "2.5M"}, Case{-1500, "-1.5K"},
                         Case{-1000, "-1K"}, Case{1234567890123, "1234.6B"}}) {
    EXPECT_EQ(DisplayFormat::tokens(n), text) << n;
  }
}

TEST(DisplayFormat, DurationTable) {
  struct Case {
    double seconds;
    const char* text;
  };
  base::Instant since{1000};
  for (auto [s, text] :
       {Case{-5, "0s"}, Case{59.9, "59s"}, Case{60, "1m"}, Case{3599, "59m"}, Case{3600, "1h"},
        Case{3660, "1h 1m"}, Case{86399, "23h 59m"}, Case{86400, "1d"}, Case{90000, "1d 1h"}}) {
    EXPECT_EQ(DisplayFormat::duration(since, since + s), text) << s;
  }
  // A NaN distance is neither finite nor positive, so it counts as no time.
  EXPECT_EQ(DisplayFormat::duration(since, base::Instant{NAN}), "0s");
  // The distance, 2e300, is finite but far beyond 64 bits, so this exercises the clamp before the
  // integer cast; only some text is required, not its wording.
  EXPECT_FALSE(DisplayFormat::duration(base::Instant{-1e300}, base::Instant{1e300}).empty());
}

TEST(DisplayFormat, TaskLineTakesTheFirstWordyLineCollapsed) {
  EXPECT_EQ(DisplayFormat::taskLine("\n\r\n   fix\tthe   parser  \nsecond line"), "fix the parser");
  EXPECT_EQ(DisplayFormat::taskLine("first\nsecond"), "first");
  // U+2028 breaks lines like LF does, so every line here is blank.
  EXPECT_EQ(DisplayFormat::taskLine("  \n \u2028 \n"), std::nullopt);
  EXPECT_EQ(DisplayFormat::taskLine(""), std::nullopt);
  EXPECT_EQ(DisplayFormat::taskLine(std::nullopt), std::nullopt);
}

TEST(DisplayFormat, TaskLineCutsAtOneHundredSixtyCharacters) {
  std::string exact(160, 'a');
  EXPECT_EQ(DisplayFormat::taskLine(exact), exact);

  // 159 letters, a space, then more: the cut falls after the space, which goes.
  std::string over = std::string(159, 'b') + " cdef";
  EXPECT_EQ(DisplayFormat::taskLine(over), std::string(159, 'b') + kEllipsis);
  EXPECT_EQ(DisplayFormat::taskLine(std::string(161, 'c')), std::string(160, 'c') + kEllipsis);

  // Emoji and combining marks count as one character each.
  std::string emoji;
  // Each emoji is three code points in 11 bytes, so counting either of those would cut this text,
  // which is exactly at the limit.
  for (int i = 0; i < 160; ++i)
    emoji += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";  // woman technologist
  EXPECT_EQ(DisplayFormat::taskLine(emoji), emoji);
  std::string accented;
  for (int i = 0; i < 161; ++i) accented += "e\xCC\x81";
  auto cut = DisplayFormat::taskLine(accented);
  ASSERT_TRUE(cut);
  // 160 kept characters plus the ellipsis, which counts as one.
  EXPECT_EQ(base::graphemeCount(*cut), 161u);
  EXPECT_EQ(cut->substr(cut->size() - 3), kEllipsis);
}

TEST(DisplayFormat, TaskTitleKeepsTheTextWholeUpTo512Characters) {
  EXPECT_EQ(DisplayFormat::taskTitle("  line one\n\n  line  two  \n"), "line one\n\n  line  two");
  EXPECT_EQ(DisplayFormat::taskTitle(" \t\n\u3000"), std::nullopt);
  EXPECT_EQ(DisplayFormat::taskTitle(std::nullopt), std::nullopt);

  // 600 characters in all, over the limit, yet only blanks lie past the cut, so no ellipsis
  // follows.
  std::string trailingSpaces = std::string(511, 'x') + " " + std::string(88, ' ');
  EXPECT_EQ(DisplayFormat::taskTitle(trailingSpaces), std::string(511, 'x'));

  // The three leading spaces do not count, so all 512 letters stay and only the z is lost.
  std::string longer = "   " + std::string(512, 'y') + "z";
  EXPECT_EQ(DisplayFormat::taskTitle(longer), std::string(512, 'y') + kEllipsis);

  // CR LF is one character.
  std::string crlf;
  for (int i = 0; i < 300; ++i) crlf += "a\r\n";
  auto t = DisplayFormat::taskTitle(crlf);
  ASSERT_TRUE(t);
  // The text has 600 characters, and the cut at 512 keeps 256 pairs of a letter and a CR LF, 3
  // bytes each. The last CR LF is trimmed, which takes off 2 bytes.
  EXPECT_EQ(t->size(), 256u * 3 - 2 + kEllipsis.size());
}

TEST(L10n, JoinsLists) {
  EXPECT_EQ(L10n::list({}), "");
  EXPECT_EQ(L10n::list({""}), "");
  EXPECT_EQ(L10n::list({"a"}), "a");
  EXPECT_EQ(L10n::list({"a", "b"}), "a and b");
  EXPECT_EQ(L10n::list({"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(L10n::sentences({"One.", "Two."}), "One. Two.");
  EXPECT_EQ(L10n::phrases({"x", "y", "z"}), "x, y, z");
  EXPECT_EQ(L10n::phrases({}), "");
}

}  // namespace
}  // namespace oskel::engine
