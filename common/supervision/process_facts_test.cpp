/*
 * Checks the start time against the live system, with the test's own process as the subject.
 */
#include "common/supervision/process_facts.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/time.h"

namespace oskel::common {
namespace {

TEST(ProcessStartTicks, OneValueForThisProcessWithinADayOfNowAndNoneForNoProcess) {
  auto mine = ProcessStartTicks(CurrentProcessId());
  ASSERT_TRUE(mine);
  EXPECT_EQ(ProcessStartTicks(CurrentProcessId()), mine);
  // On the same clock as the rest of the program.
  auto now = base::kDotNetTicksUnixEpoch + std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                                   .count() *
                                               10'000'000;
  // `now` is cut to whole seconds, so the start of a fresh process may lie up to a second after
  // it.
  EXPECT_LE(*mine, now + 10'000'000);
  // One day in ticks: 86400 seconds times 10000000.
  EXPECT_GT(*mine, now - 864'000'000'000);
  EXPECT_FALSE(ProcessStartTicks(0));
  // Positive, so it passes the range check and reaches the system's own lookup.
  EXPECT_FALSE(ProcessStartTicks(0x3fffffff));
}

}  // namespace
}  // namespace oskel::common
