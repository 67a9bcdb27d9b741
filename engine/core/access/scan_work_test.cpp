#include "engine/core/access/scan_work.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/core/access/scan_performance.h"

namespace oskel::engine {
namespace {

using C = ScanWork::Counter;

TEST(ScanWork, SwitchIsOnOnlyForExactlyOne) {
  EXPECT_TRUE(scanSwitchIsOn("1"));
  for (const char* v : {"true", "", "01", "1 ", "yes"}) EXPECT_FALSE(scanSwitchIsOn(v)) << v;
  EXPECT_FALSE(scanSwitchIsOn(nullptr));
}

TEST(ScanWork, CountsPropagateToEveryEnclosingSpan) {
  ScanWork::Span outer("outer", false);
  ScanWorkCounters innerCounts;
  {
    ScanWork::Span middle("middle", false);
    {
      ScanWork::Span inner("inner", false);
      ScanWork::add(C::bytesRead, 5);
      innerCounts = inner.counters();
    }
    ScanWork::add(C::fileStats, 1);
    EXPECT_EQ(middle.counters().bytesRead, 5);
    EXPECT_EQ(middle.counters().fileStats, 1);
  }
  EXPECT_EQ(innerCounts.bytesRead, 5);
  EXPECT_EQ(innerCounts.fileStats, 0);
  EXPECT_EQ(outer.counters().bytesRead, 5);
  EXPECT_EQ(outer.counters().fileStats, 1);
}

TEST(ScanWork, AddWithoutSpanAndOtherThreadsAreNotCounted) {
  ScanWork::add(C::rows, 3);  // no span: nothing happens
  auto counts = ScanWork::capture([] {
    ScanWork::add(C::rows, 2);
    std::thread([] { ScanWork::add(C::rows, 100); }).join();
  });
  EXPECT_EQ(counts.rows, 2);
}

TEST(ScanWork, CaptureCountsWhateverTheSwitchAndEndsOnThrow) {
  auto [value, counts] = ScanWork::capture([] {
    ScanWork::add(C::processEntries, 7);
    return 42;
  });
  EXPECT_EQ(value, 42);
  EXPECT_EQ(counts.processEntries, 7);

  ScanWork::Span outer("outer", false);
  EXPECT_THROW(ScanWork::capture([]() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  ScanWork::add(C::rows, 1);  // the captured span is gone: counted in `outer`
  EXPECT_EQ(outer.counters().rows, 1);
}

TEST(ScanWork, EmittingSpanWritesOneLineEvenWhenEndedTwice) {
  ::testing::internal::CaptureStderr();
  {
    ScanWork::Span span("monitor", true);
    ScanWork::add(C::directoryEntries, 2);
    span.end();
    span.end();
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "scan-work monitor {\"directoryEnumerations\":0,\"directoryEntries\":2,\"fileStats\":0,"
            "\"bytesRead\":0,\"logBytesRead\":0,\"databaseOpens\":0,\"snapshotCopies\":0,"
            "\"snapshotLogicalBytes\":0,\"snapshotBytesWritten\":0,\"statements\":0,\"rows\":0,"
            "\"resultBytes\":0,\"sessionsFolded\":0,\"cacheWrites\":0,\"cacheBytesWritten\":0,"
            "\"processEnumerations\":0,\"processEntries\":0}\n");
}

TEST(ScanWork, CountersRoundTripAndRequireEveryKey) {
  ScanWorkCounters c;
  c.rows = 9;
  c.cacheBytesWritten = 1;
  auto back = base::decodeJsonValue<ScanWorkCounters>(toJson(c));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, c);
  auto j = toJson(c);
  j.erase("processEntries");
  EXPECT_FALSE(base::decodeJsonValue<ScanWorkCounters>(j).ok());
}

TEST(ScanPerformance, StagesSumAndCountUnderOneTick) {
  ScanPerformance::Tick tick;
  tick.stages["process.path"] = {1.5, 2, 2};
  tick.stages["monitor.total"] = {3, 4, 1};
  bool ok = false;
  EXPECT_EQ(ScanPerformance::metricsJson(tick, &ok),
            R"({"monitor.total":[3,4,1],"process.path":[1.5,2,2]})");
  EXPECT_TRUE(ok);
}

TEST(ScanPerformance, OuterSpanWritesOneLineWithInnerStages) {
  ::testing::internal::CaptureStderr();
  {
    ScanPerformance::Span outer("monitor.total");
    { ScanPerformance::Span a("process.path"); }
    { ScanPerformance::Span b("process.path"); }
    outer.end();
    outer.end();
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(err.rfind("scan-metrics {", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  auto json = base::parseJson(err.substr(13));
  ASSERT_TRUE(json.ok());
  EXPECT_EQ((*json)["process.path"][2], 2);
  EXPECT_EQ((*json)["monitor.total"][2], 1);
}

TEST(ScanPerformance, ClocksMoveTheRightWay) {
  // The thread clock grows while this thread spins, and far less than the
  // wall clock while it sleeps; the monotonic clock never goes back.
  auto cpu0 = clock_gettime_nsec_np(kClockThreadCputimeId);
  auto wall0 = clock_gettime_nsec_np(kClockMonotonicRaw);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto cpuSlept = clock_gettime_nsec_np(kClockThreadCputimeId) - cpu0;
  auto wallSlept = clock_gettime_nsec_np(kClockMonotonicRaw) - wall0;
  EXPECT_GE(wallSlept, 50'000'000u);
  EXPECT_LT(cpuSlept, wallSlept / 2);

  auto cpu1 = clock_gettime_nsec_np(kClockThreadCputimeId);
  auto prev = clock_gettime_nsec_np(kClockMonotonicRaw);
  auto deadline = prev + 5'000'000'000ULL;
  while (clock_gettime_nsec_np(kClockThreadCputimeId) - cpu1 < 5'000'000 && prev < deadline) {
    auto t = clock_gettime_nsec_np(kClockMonotonicRaw);
    ASSERT_GE(t, prev);
    prev = t;
  }
  EXPECT_GE(clock_gettime_nsec_np(kClockThreadCputimeId) - cpu1, 5'000'000u);
}

}  // namespace
}  // namespace oskel::engine
