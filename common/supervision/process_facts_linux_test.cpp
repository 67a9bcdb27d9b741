#include <gtest/gtest.h>

#include "base/time.h"
#include "common/supervision/engine_process.h"
#include "common/supervision/process_facts.h"

namespace oskel::common {
namespace {

TEST(ProcessStartTicks, FieldTwentyTwoAfterTheCommandNameFromBootTime) {
  // A command name with blanks and a ')' of its own.
  const std::string stat =
      "4242 (a b) c) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 12345 1000 10 "
      "18446744073709551615";
  const std::string system = "cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n";
  auto ticks = ProcessStartTicksFrom(stat, system, 100);
  ASSERT_TRUE(ticks);
  EXPECT_EQ(*ticks, base::kDotNetTicksUnixEpoch + 1700000000LL * 10'000'000 + 12345LL * 100'000);
  EXPECT_FALSE(ProcessStartTicksFrom("4242 (cut) S 1 2", system, 100));
  EXPECT_FALSE(ProcessStartTicksFrom(stat, "cpu 1\n", 100));
  EXPECT_FALSE(ProcessStartTicksFrom(stat, system, 0));
  // Times past what the ticks hold are no times (they overflowed).
  EXPECT_FALSE(ProcessStartTicksFrom(stat, "btime 1\nbtime 140727427322064\n", 100));
  EXPECT_FALSE(ProcessStartTicksFrom(
      "7 (x) R 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 92233720368547758 1", system, 100));
}

TEST(ProcessStartTicks, OneValueForALiveProcessAndNoneForAnAbsentOne) {
  auto mine = ProcessStartTicks(CurrentProcessId());
  ASSERT_TRUE(mine);
  EXPECT_EQ(ProcessStartTicks(CurrentProcessId()), mine);
  // Within a day of now, on the same clock as the rest of the program.
  auto now = base::kDotNetTicksUnixEpoch + std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                                   .count() *
                                               10'000'000;
  EXPECT_LE(*mine, now + 10'000'000);
  EXPECT_FALSE(ProcessStartTicks(0));
  EXPECT_FALSE(ProcessStartTicks(0x3fffffff));
}

TEST(EngineProcess, ADetachedProgramOutlivesNothingOfOursAndReportsAFailedStart) {
  auto missing = EngineProcess::StartDetached("/nonexistent/Oskel", {}, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Step, "execve");
  auto started = EngineProcess::StartDetached("/bin/true", {"--open"}, "/");
  ASSERT_TRUE(started);
  EXPECT_GT(*started, 0);
}

}  // namespace
}  // namespace oskel::common
