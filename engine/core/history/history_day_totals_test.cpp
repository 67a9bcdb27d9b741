/*
 * Checks how a day's totals combine runs in the history file, completions held in memory and the
 * live rows handed to dayTotals. The first test takes one store through three calls, and each
 * later result depends on the rows and records given before it. The other tests cover a file that
 * cannot be used, a disabled store, and the match between a known live run and a completion.
 */
#include <gtest/gtest.h>

#include "engine/core/history/history_test_support.h"
#include "engine/core/store/fleet_adapter.h"

namespace oskel::engine {
namespace {

using testing::completionAt;
using testing::HistoryFixture;
using testing::onWorker;

// The process starts one second before the run, so the two start times stay distinct values when
// runs are matched.
AgentRow liveRow(const std::string& id, Instant started, std::int32_t pid) {
  AgentRow row;
  row.id = id;
  row.kind = AgentKind::claude;
  row.process = ProcessIdentity{pid, started - 1};
  row.projectPath = "/home/u/work/app";
  row.startedAt = started;
  row.execution = AgentExecution{};
  row.execution->startedAt = started;
  row.execution->validatedAt = started;
  return row;
}

TEST(HistoryDayTotalsTest, StoredMemoryAndLiveRunsCountOnce) {
  HistoryFixture f;
  auto utc = TokenCalendar::utc();
  Instant now = base::now();
  Instant dayStart = *utc.startOfDay(now);
  // The earliest run begins 1200 seconds before now. At 00:10 UTC it would fall on the previous
  // day; moving now to 04:00 puts its start at 03:40 of the same day.
  if (now - dayStart < 4 * 3600)
    now = dayStart + 4 * 3600;  // room for the runs below, in the same day

  auto stored = completionAt("stored", now - 600);
  stored.startedAt = now - 1200;
  stored.endedAt = now - 600;
  onWorker([&] { f.store->importCompletions({stored}, *f.registry, "live"); });
  auto again = stored;  // the same run in memory counts once
  again.projectName = "renamed";
  onWorker([&] { f.store->record({again}, *f.registry, now, "live"); });

  auto row = liveRow("row-live", now - 300, 4242);
  auto vanished = liveRow("row-gone", now - 900, 4343);
  // The live row is passed twice on purpose. The three started runs are "stored", "row-live" and
  // "row-gone", each counted once.
  auto first = onWorker([&] { return f.store->dayTotals(now, utc, now, {row, row, vanished}); });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->completedRuns, 1);
  EXPECT_EQ(first->startedRuns, 3);
  EXPECT_TRUE(first->runCoverage->historyAvailable);
  EXPECT_EQ(first->runCoverage->lastKnownRuns, 0);

  // The vanished run still counts, now as last known; its completion with an
  // end then takes its place.
  auto second = onWorker([&] { return f.store->dayTotals(now, utc, now + 10, {row}); });
  EXPECT_EQ(second->startedRuns, 3);
  EXPECT_EQ(second->runCoverage->lastKnownRuns, 1);
  CompletedAgentTask done;
  done.id = "gone-task";
  // The completion carries the vanished row unchanged, so its row id, process and start agree with
  // the live run seen earlier. Completed runs rise from 1 to 2 while started runs stay at 3.
  done.row = vanished;
  done.endedAt = now + 5;
  done.observedAt = now + 6;
  onWorker([&] {
    f.store->record({HistoryCompletion(done, std::nullopt)}, *f.registry, now + 10, "live");
  });
  auto third = onWorker([&] { return f.store->dayTotals(now, utc, now + 20, {row}); });
  EXPECT_EQ(third->completedRuns, 2);
  EXPECT_EQ(third->runCoverage->lastKnownRuns, 0);
  EXPECT_EQ(third->startedRuns, 3);
}

TEST(HistoryDayTotalsTest, AnUnavailableFileStillCountsMemoryAndLiveRows) {
  HistoryFixture f;
  std::filesystem::create_directories(f.folder / "Engine");
  {
    // The inner scope closes this connection before the store turns to the file.
    HistoryDatabase db(f.file, false);
    db.execute("PRAGMA user_version=9");
  }
  auto utc = TokenCalendar::utc();
  Instant now = base::now();
  auto totals =
      onWorker([&] { return f.store->dayTotals(now, utc, now, {liveRow("r", now - 10, 7)}); });
  ASSERT_TRUE(totals);
  EXPECT_FALSE(totals->runCoverage->historyAvailable);
  // Runs the file may hold could overlap the live one, so the peak of what is visible is only a
  // lower bound.
  EXPECT_EQ(totals->peakConcurrentRuns->quality, MeasureQuality::lowerBound);
  EXPECT_EQ(f.store->persistence().kind, EngineHistoryStore::Persistence::Kind::notPersisted);
  HistoryFixture disabled(std::nullopt, std::nullopt, false);
  // A disabled store gives no totals at all, rather than totals of zero.
  EXPECT_FALSE(onWorker([&] { return disabled.store->dayTotals(now, utc, now, {}); }));
}

TEST(HistoryDayTotalsTest, KnownLiveRunsMatchOnRowProcessAndStart) {
  KnownLiveRun run{DayRunInterval("r", std::nullopt, std::nullopt, std::nullopt, Instant{5}, false),
                   "row", ProcessIdentity{3, Instant{1}}};
  HistoryCompletion c;
  c.rowID = "row";
  c.pid = 3;
  c.processStartedAt = Instant{1};
  EXPECT_TRUE(run.matches(c));
  // The match held while the completion had no start of its own; a start of 2 breaks it.
  c.startedAt = Instant{2};
  EXPECT_FALSE(run.matches(c));
  c.startedAt.reset();
  // A missing pid is no wildcard: row id and process start still agree here, yet the match fails.
  c.pid.reset();
  EXPECT_FALSE(run.matches(c));
}

}  // namespace
}  // namespace oskel::engine
