/*
 * Checks the epoch conversions, the microsecond keys and the local day functions against fixed
 * values. The local day test sets the time zone of the whole process and removes it at its end.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/environment.h"

namespace oskel::base {
namespace {

TEST(Time, EpochConversions) {
  Instant newYear2024 = Instant::fromUnixSeconds(1704067200);
  // 1704067200 - 978307200 = 725760000, a whole number that a double holds exactly, so plain
  // equality works.
  EXPECT_EQ(newYear2024.sinceReference, 725760000);
  EXPECT_EQ(newYear2024.unixMillis(), 1704067200000);
  EXPECT_EQ(Instant::fromUnixMillis(1704067200000), newYear2024);
  EXPECT_EQ(Instant::fromFileTime(kFileTimeUnixEpoch + 17040672000000000ULL), newYear2024);
  EXPECT_EQ(Instant::fromDotNetTicks(kDotNetTicksUnixEpoch + 17040672000000000LL), newYear2024);
  EXPECT_EQ(Instant{}.unixSeconds(), kUnixToReferenceSeconds);
}

TEST(Time, MicrosecondKeyTruncatesTowardZero) {
  EXPECT_EQ(unixMicrosKey(Instant{725760000}), 1704067200000000);
  EXPECT_EQ(unixMicrosKey(Instant{725760000.0000004}), 1704067200000000);
  // Before 1970: negative and truncated toward zero.
  EXPECT_EQ(unixMicrosKey(Instant::fromUnixSeconds(-1.5)), -1500000);
  // -1.5 microseconds becomes -1, where floor would give -2.
  EXPECT_EQ(unixMicrosKey(Instant::fromUnixSeconds(-0.0000015)), -1);
  // Still finite after the multiplication, so this exercises the 64-bit range check rather than
  // the finite one.
  EXPECT_FALSE(unixMicrosKey(Instant{1e300}).has_value());
  EXPECT_FALSE(unixMicrosKey(Instant{std::numeric_limits<double>::quiet_NaN()}).has_value());
}

TEST(Time, LocalDaysAroundLeapDay) {
  ASSERT_TRUE(setEnvironmentVariable("TZ", "Asia/Shanghai"));
  // Makes the C library read TZ again after the change.
  tzset();
  LocalDay leap{2024, 2, 29};
  Instant start = startOfLocalDay(leap);
  EXPECT_EQ(localDayKey(start), "2024-02-29");
  EXPECT_EQ(localDayKey(start - 1), "2024-02-28");
  // Shanghai had no clock change in 2024, so this day has exactly 86400 seconds and this is its
  // last one.
  EXPECT_EQ(localDayKey(start + 86399), "2024-02-29");
  EXPECT_EQ(localDayKey(start + 86400), "2024-03-01");
  EXPECT_EQ(addDays(leap, 1), (LocalDay{2024, 3, 1}));
  EXPECT_EQ(addDays(LocalDay{2023, 2, 28}, 1), (LocalDay{2023, 3, 1}));
  EXPECT_EQ(addDays(LocalDay{2024, 1, 1}, -1), (LocalDay{2023, 12, 31}));
  EXPECT_EQ(parseDayKey("2024-02-29"), leap);
  EXPECT_FALSE(parseDayKey("2023-02-29").has_value());
  EXPECT_FALSE(parseDayKey("2024-2-29").has_value());
  unsetEnvironmentVariable("TZ");
  tzset();
}

}  // namespace
}  // namespace oskel::base
