/*
 * Pins the exact text that writeJson and formatShortestDouble produce, since callers depend on
 * bytes and not merely on equivalent JSON. Values are built in memory, written under different
 * options and compared with literal strings. Further cases cover refusal of non-finite numbers,
 * repair of ill-formed UTF-8 and key order under Unicode normalisation.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace oskel::base {
namespace {

TEST(JsonWriter, OptionsShapeTheBytes) {
  Json v = Json::object();
  v["path"] = "a/b";
  v["b"] = 1;
  // Whole doubles lose their fraction (1.0 becomes 1), while -0.0 keeps its sign and comes out as
  // -0.
  v["a"] = Json::array({0.5, 1.0, 1e20, -0.0});
  v["text"] = "é\n\x01";

  struct Case {
    const char* name;
    JsonWriteOptions options;
    const char* expected;
  };
  JsonWriteOptions sortedEscaped = JsonWriteOptions::compactSorted();
  sortedEscaped.escapeSlashes = true;
  JsonWriteOptions ascii;
  ascii.asciiOnly = true;
  const Case cases[] = {
      {"declared order", {}, R"({"path":"a/b","b":1,"a":[0.5,1,1e+20,-0],"text":"é\n\u0001"})"},
      {"sorted, slash escaped", sortedEscaped,
       R"({"a":[0.5,1,1e+20,-0],"b":1,"path":"a\/b","text":"é\n\u0001"})"},
      {"ascii only", ascii, R"({"path":"a/b","b":1,"a":[0.5,1,1e+20,-0],"text":"\u00e9\n\u0001"})"},
  };
  for (const auto& c : cases) {
    auto out = writeJson(v, c.options);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
}

TEST(JsonWriter, PrettyIndentationAndLineEndings) {
  Json v = Json::object();
  v["k"] = Json::array({1, 2});
  v["e"] = Json::object();
  JsonWriteOptions o = JsonWriteOptions::pretty(2, " : ");
  o.newline = "\r\n";
  // The empty object stays {} with no line break inside, and the colon text is used exactly as
  // given, spaces included.
  EXPECT_EQ(*writeJson(v, o), "{\r\n  \"k\" : [\r\n    1,\r\n    2\r\n  ],\r\n  \"e\" : {}\r\n}");
}

TEST(JsonWriter, RefusesNonFiniteNumbersAnywhere) {
  for (double bad :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    // The bad number sits two objects and an array deep, so the failure has to travel up from a
    // nested value.
    Json v = {{"outer", {{"inner", Json::array({1, bad})}}}};
    EXPECT_FALSE(writeJson(v).ok());
  }
}

TEST(JsonWriter, AstralCharactersAndIllFormedText) {
  JsonWriteOptions ascii;
  ascii.asciiOnly = true;
  EXPECT_EQ(*writeJson(Json("😀"), ascii), R"("\ud83d\ude00")");
  EXPECT_EQ(*writeJson(Json("😀")), "\"😀\"");
  JsonWriteOptions astral;
  astral.escapeBeyondBmp = true;
  // Only the emoji lies above U+FFFF: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give d83d
  // and lower ten de00.
  EXPECT_EQ(*writeJson(Json("中😀é"), astral), "\"中\\ud83d\\ude00é\"");
  JsonWriteOptions markup = ascii;
  markup.escapeMarkup = true;
  // The slash in the closing tag stays bare, because escapeMarkup does not turn on escapeSlashes.
  EXPECT_EQ(*writeJson(Json("<a href='x'>&+`\x7f</a>"), markup),
            R"("\u003ca href=\u0027x\u0027\u003e\u0026\u002b\u0060\u007f\u003c/a\u003e")");
  EXPECT_EQ(*writeJson(Json("<&>")), R"("<&>")");
  // A lone continuation byte and a truncated sequence become U+FFFD.
  EXPECT_EQ(*writeJson(Json(std::string("a\x80z\xE2\x82"))), "\"a\xEF\xBF\xBDz\xEF\xBF\xBD\"");
}

TEST(JsonWriter, ShortestDoublesRoundTrip) {
  for (double d : {0.1, 1.0 / 3.0, 725760000.123456, 1e-7, 123456789012345678.0}) {
    // Exact equality is intended: the text must carry enough digits to give back the same double.
    EXPECT_EQ(std::stod(formatShortestDouble(d)), d);
  }
  EXPECT_EQ(formatShortestDouble(725760000.0), "725760000");
  // Whole numbers past the 64-bit integers keep an exponent: readers that
  // take plain digits for an integer would refuse them.
  const std::pair<double, const char*> large[] = {
      {75747333333333339907.0, "7.574733333333334e+19"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {-12345678901234567890.0, "-1.2345678901234567e+19"},
      {9223372036854775808.0, "9223372036854775808"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {1e21, "1e+21"}};
  // The boundary differs by sign: 2^63 still fits an unsigned 64-bit integer and keeps plain
  // digits, while 2^64 is the first power of two to need an exponent. On the negative side -2^63
  // is the last that fits.
  for (const auto& [d, text] : large) {
    EXPECT_EQ(formatShortestDouble(d), text);
    EXPECT_EQ(std::stod(formatShortestDouble(d)), d);
  }
}

TEST(JsonWriter, SortsNonAsciiKeysByNormalisedCodePoints) {
  Json v = Json::object();
  v["\xC3\xA9"] = 1;    // é precomposed, U+00E9
  v["e\xCC\x81x"] = 2;  // e + combining acute, NFC é followed by x
  v["z"] = 3;
  auto out = writeJson(v, JsonWriteOptions::compactSorted());
  // Sorting by raw bytes would put the decomposed key first, as e (0x65) precedes z (0x7A).
  // Normalised, it begins with U+00E9 and follows the shorter é key, yet it is written with its
  // original bytes.
  EXPECT_EQ(*out, "{\"z\":3,\"\xC3\xA9\":1,\"e\xCC\x81x\":2}");
}

}  // namespace
}  // namespace oskel::base
