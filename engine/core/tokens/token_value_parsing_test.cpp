/*
 * Pins down the edges of the value parsers with tables and pairs of neighbouring inputs: which
 * JSON values count as whole numbers, where a number changes from seconds to milliseconds, and how
 * names are trimmed.
 */
#include "engine/core/tokens/token_value_parsing.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/core/tokens/token_test_support.h"

namespace oskel::engine {
namespace {

using testing::utcTime;

TEST(TokenValueParse, AcceptsOnlyWholeNonNegativeNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  // Several rows sit on one specific check: 9.1e18 fits 64 bits but exceeds the cap, 5e-324 is
  // positive yet not whole, and 2^63 is an unsigned integer one past INT64_MAX. The last row
  // starts with U+2003, a space separator that is trimmed, while the line break in "42\n" is not.
  // Its literal is split because the 8 would otherwise join the hex escape.
  const struct {
    Json value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {Json(-1), std::nullopt},
      {Json(0), 0},
      {Json(12.0), 12},
      {Json(12.5), std::nullopt},
      {Json(-0.0), 0},
      {Json(9e18), 9'000'000'000'000'000'000},
      {Json(9.1e18), std::nullopt},
      {Json(inf), std::nullopt},
      {Json(std::nan("")), std::nullopt},
      {Json(5e-324), std::nullopt},
      {Json(std::uint64_t{1} << 63), std::nullopt},
      {Json(true), std::nullopt},
      {Json(false), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json::array({1}), std::nullopt},
      {Json::object(), std::nullopt},
      {Json(" 42\t"), 42},
      {Json("+7"), 7},
      {Json("-0"), 0},
      {Json("-5"), std::nullopt},
      {Json("4 2"), std::nullopt},
      {Json("0x10"), std::nullopt},
      {Json("1e3"), std::nullopt},
      {Json(""), std::nullopt},
      {Json("+"), std::nullopt},
      {Json("42\n"), std::nullopt},
      {Json("9223372036854775807"), INT64_MAX},
      {Json("9223372036854775808"), std::nullopt},
      {Json("\xE2\x80\x83"
            "8"),
       8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TokenValueParse::int64(c.value), c.expected) << c.value.dump();
  // Picks the pointer overload, so this is a missing value; JSON null is a row of the table.
  EXPECT_FALSE(TokenValueParse::int64(nullptr));
}

TEST(TokenTimestamp, SecondsMillisecondsAndIso) {
  using T = TokenTimestamp;
  EXPECT_FALSE(T::epochMillisecondsOrSeconds(999'999'999));
  EXPECT_FALSE(T::epochMillisecondsOrSeconds(0));
  EXPECT_FALSE(T::epochMillisecondsOrSeconds(-5));
  EXPECT_FALSE(T::epochMillisecondsOrSeconds(std::nullopt));
  EXPECT_EQ(T::epochMillisecondsOrSeconds(1'000'000'000), utcTime(2001, 9, 9, 1, 46, 40));
  // The largest input still read as seconds; one more, in the next check, is read as milliseconds
  // and lands in 1973.
  EXPECT_EQ(T::epochMillisecondsOrSeconds(99'999'999'999),
            Instant::fromUnixSeconds(99'999'999'999.0));
  EXPECT_EQ(T::epochMillisecondsOrSeconds(100'000'000'000), utcTime(1973, 3, 3, 9, 46, 40));
  EXPECT_EQ(T::epochMillisecondsOrSeconds(1'700'000'000'000), utcTime(2023, 11, 14, 22, 13, 20));
  // Exactly 2e11 seconds after division, and the upper bound is exclusive.
  EXPECT_FALSE(T::epochMillisecondsOrSeconds(200'000'000'000'000));
  EXPECT_FALSE(T::epochMillisecondsOrSeconds(INT64_MAX));

  EXPECT_EQ(T::iso("2024-05-01T10:00:00Z"), utcTime(2024, 5, 1, 10));
  // 12:00 at +02:00 is 10:00 UTC, and the fraction survives.
  EXPECT_EQ(T::iso("2024-05-01T12:00:00.500+02:00"), utcTime(2024, 5, 1, 10) + 0.5);
  EXPECT_FALSE(T::iso("2024-05-01"));
  EXPECT_FALSE(T::iso(""));
  EXPECT_FALSE(T::iso(std::nullopt));
}

TEST(TokenModelIdentity, TrimsButKeepsCase) {
  EXPECT_EQ(TokenModelIdentity::key("  \t", " OpenAI "), (TokenModelKey{"OpenAI", std::nullopt}));
  // The line break goes here, although count texts refuse one.
  EXPECT_EQ(TokenModelIdentity::key("GPT-5\n", std::nullopt),
            (TokenModelKey{std::nullopt, "GPT-5"}));
}

}  // namespace
}  // namespace oskel::engine
