/*
 * Checks day summaries end to end through a store fixture: completions and observation spans go
 * in, and the summary for a past UTC day comes out. One test covers the figures, the cache and its
 * renewal after a write; the other covers completions that are recorded but not yet written. Days
 * are computed back from the current time, so the summarised day is already over whenever the
 * tests run.
 */
#include <gtest/gtest.h>

#include "engine/core/history/history_test_support.h"

namespace oskel::engine {
namespace {

using testing::completionAt;
using testing::HistoryFixture;
using testing::onWorker;

// UTC has no clock changes, so each day here lasts exactly 86400 seconds.
const TokenCalendar kUTC = TokenCalendar::utc();

TEST(HistoryDaySummariesTest, PastDaysSummariseStoredRunsAndObservation) {
  HistoryFixture f;
  Instant now = base::now();
  Instant today = *kUTC.startOfDay(now);
  Instant yesterday = *kUTC.addingDays(today, -1);
  auto run = completionAt("y-1", yesterday + 3600);
  run.startedAt = yesterday + 1800;
  run.endedAt = yesterday + 3500;
  auto backwards = completionAt("y-2", yesterday + 7300, "/home/u/work/other");
  backwards.startedAt = yesterday + 7300;
  backwards.endedAt = yesterday + 7200;  // ended before it started
  backwards.reason = AgentCompletionReason::failed;
  onWorker([&] {
    f.store->importCompletions({run, backwards}, *f.registry, "import");
    // The span starts 600 s before midnight and lasts 1200 s, so 600 s of it fall into the day.
    f.store->importCoverage({{yesterday - 600, 1200}}, "runtime-observation");
  });
  auto summary = onWorker([&] { return f.store->daySummary(yesterday + 60, kUTC, now); });
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->interval, (TimeInterval{yesterday, 86400}));
  ASSERT_TRUE(summary->endedByReason);
  // There are four entries although only two runs were stored, because the usual reasons are
  // filled in with zero.
  EXPECT_EQ(summary->endedByReason->size(), 4u);
  EXPECT_EQ(summary->endedByReason->at("finished").value, 1);
  EXPECT_EQ(summary->endedByReason->at("failed").value, 0);  // its interval is invalid
  // The run with the invalid interval still counts toward the projects touched, though not toward
  // the runs ended.
  EXPECT_EQ(summary->distinctProjects->value, 2);
  EXPECT_EQ(summary->observationFirstAt, yesterday);  // the span began the evening before
  EXPECT_EQ(summary->observationLastAt, yesterday + 600);
  EXPECT_TRUE(summary->hourlyOutput.empty());

  // The same answer read off the lock, and from the cache without reading.
  EXPECT_EQ(onWorker([&] { return f.store->requestedDaySummary(yesterday + 60, kUTC, now); }),
            summary);
  // An unchanged statement count shows that the repeated call was answered without any SQL.
  auto statements = f.store->ioStatementCount();
  EXPECT_EQ(onWorker([&] { return f.store->daySummary(yesterday + 60, kUTC, now); }), summary);
  EXPECT_EQ(f.store->ioStatementCount(), statements);

  // Today is not over; a day with nothing at all has no summary.
  EXPECT_FALSE(onWorker([&] { return f.store->daySummary(now, kUTC, now); }));
  // Ten days back there are no runs, spans or hourly output, which is the case that yields no
  // summary.
  Instant empty = *kUTC.addingDays(today, -10);
  EXPECT_FALSE(onWorker([&] { return f.store->daySummary(empty, kUTC, now); }));

  // A write touching the day drops its cached summary.
  auto late = completionAt("y-3", yesterday + 9000);
  onWorker([&] { f.store->importCompletions({late}, *f.registry, "live"); });
  auto after = onWorker([&] { return f.store->daySummary(yesterday + 60, kUTC, now); });
  // The stored run y-1 and the late one make two; a stale cache entry would still say one.
  EXPECT_EQ(after->endedByReason->at("finished").value, 2);
}

TEST(HistoryDaySummariesTest, UnwrittenCompletionsHoldTheDayBack) {
  HistoryFixture f;
  Instant now = base::now();
  Instant yesterday = *kUTC.addingDays(*kUTC.startOfDay(now), -1);
  onWorker([&] {
    f.store->record({completionAt("a", yesterday + 100)}, *f.registry, now,
                    "live");  // first change: written at once
    f.store->record({completionAt("b", yesterday + 200)}, *f.registry, now,
                    "live");  // within the second: pending
  });
  // Run "a" is already in the file, but a summary now would miss "b", so the whole day is
  // withheld.
  EXPECT_FALSE(onWorker([&] { return f.store->daySummary(yesterday, kUTC, now); }));
  // Writing the pending completion lifts the block, and both runs are then counted.
  onWorker([&] { f.store->flushCompletions(*f.registry, now); });
  auto summary = onWorker([&] { return f.store->daySummary(yesterday, kUTC, now); });
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->endedByReason->at("finished").value, 2);
}

}  // namespace
}  // namespace oskel::engine
