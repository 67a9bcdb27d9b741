/*
 * Checks the two line formats with fixed numbers, the effect of the flag and of missing usage, and
 * finally the live measurement. Apart from that last test, the clock and usage are scripted, so
 * whole lines can be compared.
 */
#include "engine/main/self_report.h"

#include <gtest/gtest.h>

#include "base/test_platform.h"
#include "engine/main/test_support.h"

namespace oskel::engine {
namespace {

const base::Instant T0 = base::Instant::fromUnixSeconds(1'700'000'000);

TEST(SelfReport, LineFormats) {
  // One byte short of 1 MiB, to show that KiB are rounded down to 1023 and not up to 1024.
  SelfUsage usage{1'048'575, 12'345'678};
  EXPECT_EQ(SelfReporter::selfLine("self", 4.04, 12.345, usage, 3),
            "self t=4.0 scan_ms=12.35 cpu_s=1.235 private_ws_kib=1023 holder_queries=3\n");
  EXPECT_EQ(SelfReporter::exitLine(6, 10.04, SelfUsage{2048, 0}),
            "engine scans=6 wall_s=10.0 cpu_s=0.000 private_ws_kib=2\n");
}

TEST(SelfReport, FlagAndFailedUsage) {
  testing::RecordingErrors errors;
  // The clock stands still at 2.5 s after T0, which gives the exit report its wall_s of 2.5.
  base::Instant now = T0 + 2.5;
  auto clock = [&] { return now; };
  SelfReporter quiet(
      false, errors,
      [] {
        return SelfUsage{4096, 10'000'000};
      },
      {}, clock);
  quiet.reportSelf("self", T0, T0 + 2);
  EXPECT_TRUE(errors.messages.empty()) << "no per-pass line without the flag";
  quiet.reportExit(2, T0);
  ASSERT_EQ(errors.messages.size(), 1u) << "the exit report is written whatever the flag";
  EXPECT_EQ(errors.messages[0], "engine scans=2 wall_s=2.5 cpu_s=1.000 private_ws_kib=4\n");

  SelfReporter loud(
      true, errors,
      [] {
        return SelfUsage{4096, 0};
      },
      [] { return std::int64_t{7}; }, clock);
  // The scan starts at 2 s and the clock reads 2.5 s, hence t=2.0 and scan_ms=500.00.
  loud.reportSelf("self", T0, T0 + 2);
  EXPECT_EQ(errors.messages.back(),
            "self t=2.0 scan_ms=500.00 cpu_s=0.000 private_ws_kib=4 holder_queries=7\n");

  errors.messages.clear();
  // Usage that answers nothing silences both reports, even with the flag on; no line with zeros
  // appears.
  SelfReporter failing(
      true, errors, [] { return std::optional<SelfUsage>(); }, {}, clock);
  failing.reportSelf("self", T0, T0);
  failing.reportExit(1, T0);
  EXPECT_TRUE(errors.messages.empty());
}

TEST(SelfReport, LiveUsageAnswers) {
  // The first call makes the measuring function, the second runs it.
  auto usage = SelfReporter::liveUsage()();
  ASSERT_TRUE(usage);
  // Placed after the assertion, so under Wine an answer is still required and only the size check
  // is skipped.
  if (base::testing::runningUnderWine()) GTEST_SKIP() << "Wine reports no private working set";
  EXPECT_GT(usage->privateWorkingSet, 0u);
}

}  // namespace
}  // namespace oskel::engine
