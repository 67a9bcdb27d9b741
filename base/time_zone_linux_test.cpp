#include <gtest/gtest.h>
#include <time.h>

#include "base/environment.h"
#include "base/time_zone.h"

namespace oskel::base {
namespace {

// A POSIX zone rule needs no zone database: five and a half hours ahead.
TEST(TimeZoneLinux, LocalZoneFollowsTheSystemRule) {
  ASSERT_TRUE(setEnvironmentVariable("TZ", "IST-5:30"));
  tzset();
  TimeZone local = TimeZone::Local();
  EXPECT_EQ(local.Identifier(), "IST-5:30");
  EXPECT_EQ(local.OffsetSecondsAt(1772719389), 5 * 3600 + 1800);
  EXPECT_EQ(local.ToLocal(1772719389250), (LocalDateTime{2026, 3, 5, 19, 33, 9, 250}));
  ASSERT_TRUE(unsetEnvironmentVariable("TZ"));
  tzset();
}

}  // namespace
}  // namespace oskel::base
