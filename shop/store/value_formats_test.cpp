/*
 * Checks the shop's value formats at the edges of what they accept: pack ids, versions, JSON
 * documents and texture names. The pattern tests walk a table of inputs and print the failing
 * text, so a new rule usually needs just one more row. The JSON tests parse one document and then
 * query it, asserting first that parsing succeeded because the later lines dereference the result.
 */
#include "shop/store/value_formats.h"

#include <gtest/gtest.h>

namespace oskel::shop {
namespace {

// Lengths 80 and 81 straddle the upper bound, and the empty string the lower. The last row is one
// accented letter in UTF-8, two bytes that both lie outside a-z, 0-9 and "-".
TEST(PackId, Valid) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {{"gradient", true},           {"a", true},       {"-", true},
               {std::string(80, 'a'), true}, {"", false},       {std::string(81, 'a'), false},
               {"Gradient", false},          {"soft_2", false}, {"soft 2", false},
               {"\xc3\xa9", false}};
  for (const Case& c : cases) EXPECT_EQ(PackId::Valid(c.text), c.valid) << c.text;
}

TEST(AppVersion, Parse) {
  // A missing patch reads as 0 and leading zeros are dropped, so "007.1.2" equals 7.1.2. The two
  // 16-digit rows are 2^53 - 1, the largest number allowed, and its successor, which is refused.
  struct Case {
    std::string text;
    std::optional<AppVersion> version;
  } cases[] = {{"0.0", AppVersion{0, 0, 0}},
               {"1.2", AppVersion{1, 2, 0}},
               {"007.1.2", AppVersion{7, 1, 2}},
               {"9007199254740991.0", AppVersion{9007199254740991, 0, 0}},
               {"9007199254740992.0", std::nullopt},
               {"1", std::nullopt},
               {"1.2.3.4", std::nullopt},
               {"1..2", std::nullopt},
               {"1.2-beta", std::nullopt},
               {"1.2.+3", std::nullopt},
               {"v1.2", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(AppVersion::Parse(c.text), c.version) << c.text;
  EXPECT_TRUE(AppVersion::Parse("1.2")->AtMost(*AppVersion::Parse("1.2.0")));
  EXPECT_FALSE(AppVersion::Parse("1.2.1")->AtMost(*AppVersion::Parse("1.2")));
  // The larger minor and patch of 1.9.9 do not count, since the major number already decides.
  EXPECT_TRUE(AppVersion::Parse("1.9.9")->AtMost(*AppVersion::Parse("2.0")));
}

// Builds arrays inside each other, so nested(2) is "[[]]" and the depth equals the number of
// opening brackets.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Json, ParseRefusesWhatIsNotOneStrictDocument) {
  struct Case {
    std::string text;
    bool parses;
  } cases[] = {{nested(32), true},     {nested(33), false}, {"[1,2,]", false},  {"{} {}", false},
               {"[\"a\x80\"]", false}, {"// c\n{}", false}, {"{\"a\":1}", true}};
  for (const Case& c : cases) EXPECT_EQ(Json::Parse(c.text).has_value(), c.parses) << c.text;
}

TEST(Json, KeepsRepeatedMembersAndTellsIntegralNumbers) {
  auto doc = Json::Parse(R"({"a":{"version":1},"a":7,"n":null,"i":1,"f":1.0,"e":1e0,)"
                         R"("big":9223372036854775808,"neg":-3})");
  ASSERT_TRUE(doc);
  // Both "a" members count towards the eight; merging repeats would give seven.
  ASSERT_EQ(doc->members.size(), 8u);
  EXPECT_TRUE(doc->members[0].value.IsObject());
  EXPECT_EQ(doc->Find("a")->integral, 7);  // a lookup sees the last one
  EXPECT_FALSE(Json::String(*doc, "n").first);
  EXPECT_EQ(doc->Integer("i"), 1);
  // 1.0 and 1e0 equal one, yet their spelling makes them non-integral. "big" is 2^63, one past the
  // largest signed 64-bit value.
  EXPECT_FALSE(doc->Integer("f"));
  EXPECT_FALSE(doc->Integer("e"));
  EXPECT_FALSE(doc->Integer("big"));
  EXPECT_EQ(doc->Integer("neg"), -3);
  EXPECT_TRUE(doc->Find("f")->IsNumber());
}

// JSON puts no bound on integers: those past 64 bits are read as doubles,
// and digits inside a string stay text.
TEST(Json, ReadsIntegersPast64BitsAsDoubles) {
  // "top" is 2^64 - 1: it would fit an unsigned 64-bit integer but not a signed one.
  auto doc = Json::Parse(R"({"up":18446744073709551616,"down":-9223372036854775809,)"
                         R"("top":18446744073709551615,"s":"18446744073709551616"})");
  ASSERT_TRUE(doc) << "an integer past 64 bits is JSON";
  EXPECT_TRUE(doc->Find("up")->IsNumber());
  EXPECT_FALSE(doc->Integer("up"));
  EXPECT_DOUBLE_EQ(doc->Find("up")->number, 18446744073709551616.0);
  EXPECT_DOUBLE_EQ(doc->Find("down")->number, -9223372036854775809.0);
  EXPECT_DOUBLE_EQ(doc->Find("top")->number, 18446744073709551615.0);
  EXPECT_EQ(*doc->StringMember("s"), "18446744073709551616");
  // The digits of a fraction or an exponent are no integer of their own.
  auto fraction = Json::Parse("[1.184467440737095516160,18446744073709551616e0]");
  ASSERT_TRUE(fraction);
  EXPECT_DOUBLE_EQ(fraction->items[0].number, 1.18446744073709551616);
  // Reading wide integers as doubles must not loosen the grammar: an unclosed array and a leading
  // zero are still refused.
  EXPECT_FALSE(Json::Parse("[18446744073709551616"));
  EXPECT_FALSE(Json::Parse("[018446744073709551616]"));
}

TEST(TextureName, Pattern) {
  // Exactly 20 digits; the rows below also try 19, by dropping the first, and 21, by appending a
  // "4".
  std::string hex20 = "0123456789abcdef0123";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{"Traced-" + hex20 + ".webp", true},
               {"Traced-" + hex20 + ".png", true},
               {"Traced-" + hex20 + ".webp\n", true},
               {"Traced-" + hex20 + ".webp\n\n", false},
               {"Traced-0123456789ABCDEF0123.png", false},
               {"Traced-" + hex20.substr(1) + ".png", false},
               {"Traced-" + hex20 + "4.png", false},
               {"Traced-" + hex20 + ".PNG", false},
               {"hatch.png", false}};
  for (const Case& c : cases) EXPECT_EQ(TextureName(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace oskel::shop
