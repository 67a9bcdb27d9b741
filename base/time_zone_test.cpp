/*
 * Pins down the zone type and the date pattern writer with fixed instants and offsets, so most
 * expectations hold on any machine. Fixed zones supply exact wall clocks and labels, while the
 * local zone is compared only with itself or with its own identifier. One shared instant feeds the
 * wall-clock table, and the pattern cases start from literal dates and need no zone at all.
 */
#include "base/time_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace oskel::base {
namespace {

// 2026-03-05T14:03:09.250Z
constexpr std::int64_t kMarch5 = 1772719389250;

TEST(TimeZone, FixedZoneShiftsTheWallClock) {
  struct Case {
    std::int32_t offset;
    LocalDateTime expected;
  } cases[] = {
      {0, {2026, 3, 5, 14, 3, 9, 250}},
      {8 * 3600, {2026, 3, 5, 22, 3, 9, 250}},
      {10 * 3600, {2026, 3, 6, 0, 3, 9, 250}},                 // crosses midnight forward
      {-(14 * 3600 + 30 * 60), {2026, 3, 4, 23, 33, 9, 250}},  // and back
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimeZone::Fixed("Test", c.offset).ToLocal(kMarch5), c.expected) << c.offset;
}

TEST(TimeZone, InstantsBefore1970AndAtTheEndsOfTheRangeStayOrderly) {
  // One millisecond before 1970 must round down, to second 59 and millisecond 999 of the previous
  // day, not towards zero.
  EXPECT_EQ(TimeZone::Fixed("UTC", 0).ToLocal(-1), (LocalDateTime{1969, 12, 31, 23, 59, 59, 999}));
  // Fourteen hours added to the largest instant does not fit in 64-bit milliseconds, so only the
  // ranges of month and hour are checked.
  for (std::int64_t ms :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    LocalDateTime t = TimeZone::Fixed("Far", 14 * 3600).ToLocal(ms);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.hour, 0);
    EXPECT_LT(t.hour, 24);
  }
}

TEST(TimeZone, EqualityIgnoresCaseButNotRules) {
  TimeZone a = TimeZone::Fixed("Europe/Berlin", 3600);
  EXPECT_EQ(a, TimeZone::Fixed("europe/BERLIN", 3600));
  // Equal zones must hash alike, or lookups in unordered containers would miss them.
  EXPECT_EQ(a.Hash(), TimeZone::Fixed("europe/BERLIN", 3600).Hash());
  EXPECT_NE(a, TimeZone::Fixed("Europe/Berlin", 7200));
  EXPECT_NE(a, TimeZone::Fixed("Europe/Paris", 3600));
  EXPECT_EQ(TimeZone::Local(), TimeZone::Local());
  // The kind of zone counts too: this pair differs even on a machine whose local offset is zero.
  EXPECT_NE(TimeZone::Local(), TimeZone::Fixed(TimeZone::Local().Identifier(), 0));
}

TEST(TimeZone, DisplayNameShowsTheOffset) {
  EXPECT_EQ(TimeZone::Fixed("Asia/Kolkata", 5 * 3600 + 1800).DisplayName(),
            "(UTC+05:30) Asia/Kolkata");
  EXPECT_EQ(TimeZone::Fixed("America/St_Johns", -(3 * 3600 + 1800)).DisplayName(),
            "(UTC-03:30) America/St_Johns");
  EXPECT_EQ(TimeZone::Local().DisplayName(), TimeZone::Local().Identifier());
  EXPECT_FALSE(TimeZone::Local().Identifier().empty());
}

TEST(TimeZone, PatternsWriteInvariantEnglish) {
  LocalDateTime afternoon{2026, 3, 5, 14, 3, 9, 0};
  // Midnight and noon are the edges of the 12-hour clock: hour 0 reads 12AM and hour 12 reads
  // 12PM.
  LocalDateTime midnight{2026, 12, 25, 0, 0, 0, 0};
  LocalDateTime noon{2026, 1, 1, 12, 30, 0, 0};
  struct Case {
    LocalDateTime value;
    const char* pattern;
    const char* expected;
  } cases[] = {
      {afternoon, "MMM d, HH:mm:ss", "Mar 5, 14:03:09"},
      {afternoon, "M月d日 HH:mm:ss", "3月5日 14:03:09"},
      {afternoon, "HH", "14"},
      {afternoon, "htt", "2PM"},
      {midnight, "htt", "12AM"},
      {noon, "htt", "12PM"},
      {midnight, "MMM d", "Dec 25"},
      {midnight, "HH", "00"},
      {afternoon, "M月d日", "3月5日"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatLocalDateTime(c.value, c.pattern), c.expected) << c.pattern;
}

}  // namespace
}  // namespace oskel::base
