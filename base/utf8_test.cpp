/*
 * Checks the UTF-8 helpers against literal byte sequences, written as escapes so that the exact
 * bytes are visible. The cases cover repair of ill-formed input, conversion to UTF-16 and back,
 * composition, grapheme counting, trimming and character categories. Each test stands alone and
 * shares no state with the others.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace oskel::base {
namespace {

TEST(Utf8, IllFormedSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\x80", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeUtf8(c.in), c.out);
    // Text is valid exactly when sanitising leaves it unchanged; the row that already holds U+FFFD
    // keeps a genuine one from counting as an error.
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
  }
}

TEST(Utf8, Utf16RoundTripAndLength) {
  std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a é 😀
  std::u16string wide = utf8ToUtf16(text);
  // One unit each for the first two characters and a surrogate pair for the emoji make four.
  EXPECT_EQ(wide.size(), 4u);
  EXPECT_EQ(utf16Length(text), 4u);
  EXPECT_EQ(utf16ToUtf8(wide), text);
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Utf8, NormalisationAndGraphemes) {
  EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(compareNfcCodePoints("e\xCC\x81", "\xC3\xA9"), 0);
  // Order is by code point, not alphabet: Z is 0x5A and a is 0x61.
  EXPECT_LT(compareNfcCodePoints("Z", "a"), 0);
  // Family emoji (ZWJ sequence), a flag, e + combining accent: three clusters.
  std::string text =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
      "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3"
      "e\xCC\x81";
  EXPECT_EQ(graphemeCount(text), 3u);
  // The third cluster is "e" plus the two bytes of the accent, so two clusters leave out the last
  // three bytes.
  EXPECT_EQ(prefixGraphemes(text, 2), text.substr(0, text.size() - 3));
  EXPECT_EQ(prefixGraphemes(text, 5), text);
  EXPECT_EQ(prefixGraphemes(text, 0), "");
  EXPECT_EQ(graphemeCount(""), 0u);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAndLineBreaks) {
  EXPECT_EQ(trimWhitespaceAndNewlines(" \t\xC2\xA0model-x\xE2\x80\xA8\n"), "model-x");
  EXPECT_EQ(trimWhitespaceAndNewlines("\xE3\x80\x80"), "");
  EXPECT_EQ(trimWhitespaceAndNewlines("a b"), "a b");
  // The literal is split because a hex escape takes every hex digit that follows; unsplit, "42"
  // would become part of \xA0. The trailing space goes, but the line break stops the trimming.
  EXPECT_EQ(trimWhitespace(" \t\xC2\xA0"
                           "42\n "),
            "42\n");
  EXPECT_EQ(trimWhitespace("\xE3\x80\x80"
                           "7\t"),
            "7");
  // A trailing ill-formed byte is not white space and stays.
  EXPECT_EQ(trimWhitespaceAndNewlines(" x\x80"), "x\x80");
  // A lead byte cut off at the end decodes to U+FFFD, so it stays as well.
  EXPECT_EQ(trimWhitespaceAndNewlines("x\xC3"), "x\xC3");
  EXPECT_EQ(trimWhitespaceAndNewlines(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(trimWhitespaceAndNewlines("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(trimWhitespaceAndNewlines("  "), "");
}

TEST(Utf8Test, ControlAndFormatCategories) {
  // U+200D and U+FEFF are format characters, the others controls.
  for (char32_t c : {U'\t', U'\n', char32_t{0}, char32_t{0x7F}, char32_t{0x85}, char32_t{0x200D},
                     char32_t{0xFEFF}}) {
    EXPECT_TRUE(isControlOrFormat(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U' ', U'/', char32_t{0xE9}, char32_t{0x4E2D}})
    EXPECT_FALSE(isControlOrFormat(c));
}

}  // namespace
}  // namespace oskel::base
