/*
 * Checks the reader against small literal inputs, mostly tables that pair a text with the value it
 * must give, or with nullopt where it must be refused. The first test covers integers, integer
 * columns, unsigned values and doubles; the second covers texts, skipped values, element counts
 * and going back to a mark. Nearly every row gets a new reader, because a refused one stays
 * stopped until it is rewound.
 */
#include "engine/core/tokens/token_stored_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace oskel::engine {
namespace {

// Only the writer's plain integer form reads; anything else stops the
// reader and leaves the value to the document reader.
TEST(TokenStoredScan, IntegersInTheWritersFormOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The lengths matter as much as the values. 18 digits are the most that `integer` adds up
  // itself, 19 go on to longInteger, and the rows around 2^63 hold both limits and the first
  // number past each.
  const std::vector<Case> cases = {
      {"0", 0},
      {" -17", -17},
      {"123456789012345678", 123'456'789'012'345'678},
      {"1234567890123456789", 1'234'567'890'123'456'789},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"01", std::nullopt},
      {"-0", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TokenStoredScan scan(c.text);
    std::int64_t v = 42;
    EXPECT_EQ(scan.integer(v), c.value.has_value());
    // The stop flag must agree with the returned result, since callers may look at either.
    EXPECT_EQ(scan.ok(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(v, *c.value);
      EXPECT_TRUE(scan.atEnd());
    }
  }

  // A column: each number ends where its digits do, wherever that falls.
  {
    // `integer` loads eight bytes at a time, so short numbers are loaded together with the commas
    // and digits after them. 12345678 fills one load exactly, 123456789 needs one digit more, and
    // the 13-digit number needs five.
    TokenStoredScan scan("[0,7,12345678,123456789,-42,99999999,100000000,5,1234567890123]");
    std::vector<std::int64_t> column;
    ASSERT_TRUE(scan.integers(column));
    EXPECT_EQ(column, (std::vector<std::int64_t>{0, 7, 12'345'678, 123'456'789, -42, 99'999'999,
                                                 100'000'000, 5, 1'234'567'890'123}));
    EXPECT_TRUE(scan.atEnd());
  }
  // In turn: a leading zero, a fraction, an exponent that comes after the first eight digits, and
  // an element with no digits.
  for (const char* bad : {"[1,01]", "[1,2.5,3]", "[123456789e1]", "[1,,2]"}) {
    SCOPED_TRACE(bad);
    TokenStoredScan scan(bad);
    std::vector<std::int64_t> column;
    EXPECT_FALSE(scan.integers(column));
  }
  // The first two rows are past INT64_MAX and need the second, unsigned pass. 18446744073709551616
  // is 2^64: its first nineteen digits times ten still fit, and adding the last 6 overflows. "-1"
  // reads as a signed integer and is refused for its sign.
  for (const auto& [text, value] :
       std::vector<std::pair<const char*, std::optional<std::uint64_t>>>{
           {"18446744073709551615", UINT64_MAX},
           {"9223372036854775808", 9'223'372'036'854'775'808ULL},
           {"18446744073709551616", std::nullopt},
           {"-1", std::nullopt},
           {"012", std::nullopt}}) {
    SCOPED_TRACE(text);
    TokenStoredScan scan(text);
    std::uint64_t v = 0;
    EXPECT_EQ(scan.unsignedInteger(v), value.has_value());
    if (value) {
      EXPECT_EQ(v, *value);
    }
  }

  // The refused rows fail for different reasons: the first four break the JSON grammar, 1e999 is
  // too large for a double, and the last has twenty whole digits with neither fraction nor
  // exponent.
  for (const auto& [text, value] : std::vector<std::pair<const char*, std::optional<double>>>{
           {"12.25", 12.25},
           {"-0.5", -0.5},
           {"1e-3", 0.001},
           {"817810795", 817'810'795.0},
           {"1.", std::nullopt},
           {"+1", std::nullopt},
           {".5", std::nullopt},
           {"1e", std::nullopt},
           {"1e999", std::nullopt},
           {"12345678901234567890", std::nullopt}}) {
    SCOPED_TRACE(text);
    TokenStoredScan scan(text);
    double v = 0;
    EXPECT_EQ(scan.number(v), value.has_value());
    if (value) {
      // Exact comparison is right here, because both the reader and the literal give the double
      // nearest to the decimal text.
      EXPECT_EQ(v, *value);
    }
  }
}

TEST(TokenStoredScan, TextsValuesAndColumns) {
  // The refused rows hold an escape, two bytes above ASCII, a raw tab and a text with no closing
  // quote.
  for (const auto& [text, value] : std::vector<std::pair<const char*, std::optional<std::string>>>{
           {R"("gpt-5.1-codex")", "gpt-5.1-codex"},
           {R"("")", ""},
           {R"("a\"b")", std::nullopt},
           {"\"caf\xc3\xa9\"", std::nullopt},
           {"\"a\tb\"", std::nullopt},
           {R"("open)", std::nullopt}}) {
    SCOPED_TRACE(text);
    TokenStoredScan scan(text);
    std::string_view v;
    EXPECT_EQ(scan.plainText(v), value.has_value());
    if (value) {
      EXPECT_EQ(v, *value);
    }
  }

  // A skipped value is the bytes of one well-nested value, brackets in its
  // texts included; a bracket that closes the wrong value stops the reader.
  {
    // The inner text holds both closing brackets and an escaped quote, so a skip that only counted
    // brackets would end too early. The blank before the value must not be in the view.
    TokenStoredScan scan(R"( {"a":[1,{"b":"]}\""}],"c":null} ,7)");
    std::string_view v;
    ASSERT_TRUE(scan.skipValue(v));
    EXPECT_EQ(v, R"({"a":[1,{"b":"]}\""}],"c":null})");
    std::int64_t after = 0;
    // The position must be right behind the skipped value, so that the comma and the 7 can be read
    // next.
    EXPECT_TRUE(scan.take(',') && scan.integer(after) && after == 7 && scan.atEnd());
  }
  {
    TokenStoredScan scan(" [1,null,-2] ,");
    std::string_view v;
    EXPECT_TRUE(scan.skipFlatArray(v) && v == "[1,null,-2]" && scan.take(','));
    // In turn: a nested array, a text holding a bracket, an array left open, and a value that is
    // no array.
    for (const char* bad : {"[1,[2]]", "[\"]\"]", "[1,2", "{}"}) {
      TokenStoredScan nested(bad);
      EXPECT_FALSE(nested.skipFlatArray(v)) << bad;
    }
  }
  // Each input breaks at another point: the wrong closer, a missing colon, a key that is no text,
  // nothing after a comma, an open text, and no input at all.
  for (const char* bad : {"[1}", "{\"a\" 1}", "{1:2}", "[1,", "\"x", ""}) {
    SCOPED_TRACE(bad);
    TokenStoredScan scan(bad);
    std::string_view v;
    EXPECT_FALSE(scan.skipValue(v));
  }

  for (const auto& [text, count] :
       std::vector<std::pair<const char*, std::optional<std::size_t>>>{{"[]", 0},
                                                                       {"[5]", 1},
                                                                       {"[0,-1,22]", 3},
                                                                       {"[1,\"x\"]", std::nullopt},
                                                                       {"[1,2", std::nullopt}}) {
    SCOPED_TRACE(text);
    TokenStoredScan scan(text);
    std::size_t n = 99;
    EXPECT_EQ(scan.countIntegers(n), count.has_value());
    if (count) {
      EXPECT_EQ(n, *count);
    }
  }

  // A member the caller does not take goes back to its mark.
  TokenStoredScan scan(R"({"n":1.5,"m":2})");
  std::vector<std::string> seen;
  EXPECT_TRUE(scan.members([&](std::string_view key) {
    // Inside the callback the key and colon are already read, so the mark stands at the start of
    // the value.
    const std::size_t mark = scan.mark();
    std::int64_t v = 0;
    if (scan.integer(v)) {
      seen.push_back(std::string(key) + "=" + std::to_string(v));
      return true;
    }
    // `integer` has stopped the reader at the '.' of 1.5. Without the rewind skipValue would
    // return false at once, as it does nothing on a stopped reader.
    scan.rewind(mark);
    std::string_view raw;
    if (!scan.skipValue(raw)) return false;
    seen.push_back(std::string(key) + " as " + std::string(raw));
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"n as 1.5", "m=2"}));
}

}  // namespace
}  // namespace oskel::engine
