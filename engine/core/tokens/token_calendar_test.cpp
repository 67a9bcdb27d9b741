/*
 * Checks the calendar's conversions and the day keys built on them, with Berlin for clock changes
 * and Kolkata and New York for days that differ from the universal one. Expected instants are
 * mostly written in UTC through calendarUtc(), so a zone's offset shows up as plain hours in the
 * expectation.
 */
#include "engine/core/tokens/token_calendar.h"

#include <gtest/gtest.h>

#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

Instant calendarUtc(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  // The result is dereferenced unchecked, so pass only dates that instant() accepts.
  return *TokenCalendar::utc().instant(y, m, d, h, mi, s);
}

TEST(TokenCalendar, NamedZonesAndDaylightSaving) {
  auto berlin = *TokenCalendar::named("Europe/Berlin");
  EXPECT_EQ(berlin.timeZoneID(), "Europe/Berlin");
  EXPECT_FALSE(TokenCalendar::named("Nowhere/Atlantis"));

  // 2024-03-31 02:30 does not exist in Berlin: it moves forward by the hour.
  EXPECT_EQ(*berlin.instant(2024, 3, 31, 2, 30), calendarUtc(2024, 3, 31, 1, 30));
  // The day of the change is 23 hours long; a day step keeps the wall clock.
  auto before = *berlin.instant(2024, 3, 30, 12);
  // Noon in Berlin is 11:00 UTC on March 30 and 10:00 UTC on March 31.
  EXPECT_EQ(*berlin.addingDays(before, 1) - before, 23 * 3600.0);
  // At midnight the offset is still one hour, although it is two at 18:00; the start of the day
  // must use the earlier one.
  EXPECT_EQ(*berlin.startOfDay(*berlin.instant(2024, 3, 31, 18)), calendarUtc(2024, 3, 30, 23));
  // 02:30 on 2024-10-27 happens twice; the first one is taken.
  EXPECT_EQ(*berlin.instant(2024, 10, 27, 2, 30), calendarUtc(2024, 10, 27, 0, 30));
}

TEST(TokenCalendar, CarriesOutOfRangeFieldsAndRefusesFarYears) {
  auto calendar = TokenCalendar::utc();
  EXPECT_EQ(*calendar.instant(2023, 13, 1), calendarUtc(2024, 1, 1));
  EXPECT_EQ(*calendar.instant(2024, 3, 0), calendarUtc(2024, 2, 29));
  EXPECT_EQ(*calendar.instant(2024, 1, 32), calendarUtc(2024, 2, 1));
  EXPECT_FALSE(calendar.instant(123456, 1, 1));
  // A value this large does not fit a 64-bit integer, so it has to be refused before the
  // conversion.
  EXPECT_FALSE(calendar.fields(Instant{1e300}));
  EXPECT_FALSE(calendar.startOfDay(Instant{-1e300}));
  // This is half a second before 1970, and rounding toward zero would report January 1.
  auto fields = *calendar.fields(calendarUtc(1969, 12, 31, 23, 59, 59) + 0.5);
  EXPECT_EQ(fields, (TokenCalendar::Fields{1969, 12, 31, 23, 59, 59}));
}

TEST(TokenUsageTimestamp, DayKeys) {
  auto kolkata = *TokenCalendar::named("Asia/Kolkata");
  auto newYork = *TokenCalendar::named("America/New_York");
  // Ten past midnight UTC is 20:10 the evening before in New York and 05:40 the same day in
  // Kolkata.
  const Instant justAfterMidnight = calendarUtc(2024, 5, 2, 0, 10);
  EXPECT_EQ(TokenUsageTimestamp::dayKey(justAfterMidnight, TokenCalendar::utc()), "2024-05-02");
  EXPECT_EQ(TokenUsageTimestamp::dayKey(justAfterMidnight, newYork), "2024-05-01");
  EXPECT_EQ(TokenUsageTimestamp::dayKey(justAfterMidnight, kolkata), "2024-05-02");

  EXPECT_EQ(TokenUsageTimestamp::dayKeyString(2024, 3, 5), "2024-03-05");
  // Month and day are held within 0 to 99, so the key keeps its two-digit places. Longer years are
  // not cut, and a minus sign counts toward the four places.
  EXPECT_EQ(TokenUsageTimestamp::dayKeyString(7, 123, -4), "0007-99-00");
  EXPECT_EQ(TokenUsageTimestamp::dayKeyString(12345, 1, 2), "12345-01-02");
  EXPECT_EQ(TokenUsageTimestamp::dayKeyString(-1, 1, 2), "-001-01-02");
}

TEST(TokenUsageTimestamp, DayKeysOfTimestamps) {
  auto newYork = *TokenCalendar::named("America/New_York");
  auto stamp = TokenUsageTimestamp::timestampAndDayKey("2024-05-02T00:10:00.123Z", newYork);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->dayKey, "2024-05-01");
  // The day key follows New York, while the instant itself keeps its fraction and does not depend
  // on the zone.
  EXPECT_EQ(stamp->date, calendarUtc(2024, 5, 2, 0, 10) + 0.123);
  EXPECT_EQ(
      TokenUsageTimestamp::timestampAndDayKey("2024-05-02T00:10:00Z", TokenCalendar::utc())->dayKey,
      "2024-05-02");
  EXPECT_FALSE(TokenUsageTimestamp::timestampAndDayKey("yesterday", TokenCalendar::utc()));

  // The text's own fields and offset name the day; a space instead of "T"
  // means midnight, and a zone designator is still needed.
  EXPECT_EQ(
      TokenUsageTimestamp::dayKeyFromTimestamp("2024-05-02 23:30:00+02:00", TokenCalendar::utc()),
      "2024-05-01");
  // 23:30 at -02:30 is 02:00 UTC on the next day.
  EXPECT_EQ(
      TokenUsageTimestamp::dayKeyFromTimestamp("2024-05-02T23:30:00-0230", TokenCalendar::utc()),
      "2024-05-03");
  EXPECT_FALSE(
      TokenUsageTimestamp::dayKeyFromTimestamp("2024-05-02T23:30:00.000", TokenCalendar::utc()));
  // The same text asked again, in another zone and back: each zone's own day.
  for (int round = 0; round < 2; ++round) {
    // Each question comes twice in a row before the zone changes, so an answer remembered by its
    // text alone would give the wrong day.
    EXPECT_EQ(TokenUsageTimestamp::dayKeyFromTimestamp("2024-05-02T00:10:00Z", newYork),
              "2024-05-01");
    EXPECT_EQ(TokenUsageTimestamp::dayKeyFromTimestamp("2024-05-02T00:10:00Z", newYork),
              "2024-05-01");
    EXPECT_EQ(
        TokenUsageTimestamp::dayKeyFromTimestamp("2024-05-02T00:10:00Z", TokenCalendar::utc()),
        "2024-05-02");
  }
  EXPECT_FALSE(TokenUsageTimestamp::parse2("1", 0));
  EXPECT_EQ(TokenUsageTimestamp::parse4("x2024", 1), 2024);
}

TEST(TokenUsageTimestamp, DayKeyAsLocalNoon) {
  auto kolkata = *TokenCalendar::named("Asia/Kolkata");
  // Noon in Kolkata, at +05:30, is 06:30 UTC.
  const auto noon = calendarUtc(2024, 5, 2, 6, 30);
  struct Case {
    const char* key;
    bool parses;
  } cases[] = {
      {"2024-05-02", true},  {"2024--05-02", true}, {"-2024-05-02", true},
      {"2024-05-02-", true}, {"2024-05", false},    {"2024-05-02-01", false},
      {"2024-05-xx", false}, {"", false},           {"2024-05-02 ", false},
  };
  // Extra hyphens at the start, middle or end are ignored, so "-2024-05-02" is not a negative
  // year; a fourth number or a trailing space is refused.
  for (const auto& c : cases) {
    auto parsed = TokenUsageTimestamp::parseDayKeyAsLocalNoon(c.key, kolkata);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.key;
    if (parsed && c.parses) {
      EXPECT_EQ(*parsed, noon) << c.key;
    }
  }
  // Unlike instant(), which would carry February 29, 2023 into March 1, a day key must name a real
  // date. 1900 was no leap year, 2000 was.
  for (const char* unreal :
       {"2023-02-29", "2024-02-30", "2024-13-01", "2024-00-10", "2024-04-31", "1900-02-29"}) {
    EXPECT_FALSE(TokenUsageTimestamp::parseDayKeyAsLocalNoon(unreal, TokenCalendar::utc()))
        << unreal;
  }
  EXPECT_TRUE(TokenUsageTimestamp::parseDayKeyAsLocalNoon("2000-02-29", TokenCalendar::utc()));
}

}  // namespace
}  // namespace oskel::engine
