/*
 * Checks the date-time parser against known Unix seconds and refused texts, then sends instants
 * through the formatter and back to show that reading and writing agree to the millisecond.
 */
#include "base/internet_date_time.h"

#include <gtest/gtest.h>

namespace oskel::base {
namespace {

TEST(InternetDateTimeTest, FormsAndZones) {
  auto t = parseInternetDateTime("2025-01-02T03:04:05.678Z", true);
  ASSERT_TRUE(t);
  // The fraction .678 has no exact binary form, so this compares within a microsecond; the
  // whole-second cases below compare exactly.
  EXPECT_NEAR(t->unixSeconds(), 1735787045.678, 1e-6);
  EXPECT_FALSE(parseInternetDateTime("2025-01-02T03:04:05.678Z", false));
  EXPECT_FALSE(parseInternetDateTime("2025-01-02T03:04:05Z", true));
  auto plain = parseInternetDateTime("2025-01-02T03:04:05Z", false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->unixSeconds(), 1735787045.0);
  // Eight hours east of universal time: 11:04:05 less 08:00 is 03:04:05, the same instant as
  // `plain`.
  auto east = parseInternetDateTime("2025-01-02T11:04:05+08:00", false);
  ASSERT_TRUE(east);
  EXPECT_EQ(east->unixSeconds(), 1735787045.0);
  EXPECT_EQ(parseInternetDateTimeEither("2025-01-02T03:04:05Z"), plain);
  EXPECT_EQ(parseInternetDateTimeEither("2025-01-02T03:04:05.678Z"), t);
}

TEST(InternetDateTimeTest, RefusesMalformedTexts) {
  for (const char* bad :
       {"", "2025-01-02", "2025-01-02 03:04:05Z", "2025-02-30T03:04:05Z", "2023-02-29T03:04:05Z",
        "2025-01-02T24:00:00Z", "2025-01-02T03:04:60Z", "2025-01-02T03:04:05",
        "2025-01-02T03:04:05+24:00", "2025-01-02T03:04:05Zjunk", "2025-01-02T03:04:05.Z",
        "2025-1-02T03:04:05Z", "\xff\xfe"}) {
    EXPECT_FALSE(parseInternetDateTimeEither(bad)) << bad;
  }
  // The leap-day counterpart of the refused 2023-02-29: 2024 has a 29 February.
  EXPECT_TRUE(parseInternetDateTimeEither("2024-02-29T00:00:00Z"));
}

TEST(InternetDateTime, FormatsUniversalTimeWithMillisecondsAndReadsBack) {
  // The negative case pins rounding towards the past: -0.5 falls in the last second of 1969 with
  // .500 left over, not in second 0.
  const std::pair<double, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'750'000'000.25, "2025-06-15T15:06:40.250Z"},
      {951'782'400.999, "2000-02-29T00:00:00.999Z"},
      {-0.5, "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& [unix, text] : cases) {
    EXPECT_EQ(formatInternetDateTime(Instant::fromUnixSeconds(unix)), text);
    EXPECT_EQ(parseInternetDateTimeEither(text), Instant::fromUnixSeconds(unix));
  }
  // A millisecond read from a text writes back as itself, however the
  // seconds since 2001 round it.
  for (const char* text :
       {"1970-01-01T00:00:00.010Z", "2025-01-02T03:04:05.678Z", "1999-12-31T23:59:59.001Z",
        "1970-01-01T00:00:00.01-00:00", "9999-12-31T23:59:59.9987777Z"}) {
    auto t = parseInternetDateTimeEither(text);
    ASSERT_TRUE(t) << text;
    std::string written = formatInternetDateTime(*t);
    // Compared with the first writing, not with `text`, since a text with two or seven fraction
    // digits is never written back as it stood.
    EXPECT_EQ(formatInternetDateTime(*parseInternetDateTimeEither(written)), written) << text;
  }
  EXPECT_EQ(formatInternetDateTime(*parseInternetDateTimeEither("1970-01-01T00:00:00.01-00:00")),
            "1970-01-01T00:00:00.010Z");
}

}  // namespace
}  // namespace oskel::base
