/*
 * Checks what makes two signatures equal, which runs enter them, and how run totals merge into a
 * snapshot. `snapshotOf` wraps a panel in a snapshot with a fixed day, so the signature tests vary
 * the panel alone. The merge test reuses one base snapshot, first without and then with a revision
 * and change time of its own.
 */
#include "engine/core/store/day_run_signature.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/core/store/fleet_test_support.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {
namespace {

using testing::kNewYear;
using testing::liveRow;
using testing::panelAt;

FleetSnapshot snapshotOf(PanelSnapshot panel) {
  FleetSnapshot s;
  s.totals.today.interval = TimeInterval{kNewYear, 86400};
  s.totals.today.timeZoneID = "UTC";
  s.legacyPanel = LegacyPanelInput{std::move(panel), std::nullopt, std::nullopt};
  return s;
}

TEST(DayRunSignatureTest, MinuteAndRunsDecideEquality) {
  auto row = liveRow("r", AgentKind::claude, 10, "/p", AgentExecutionState::running, kNewYear + 60);
  // The captures lie 5, 50 and 65 seconds past the same hour. The first two share a minute and
  // compare equal, while the third falls into the next minute and differs although its row is the
  // same.
  DayRunSignature a(snapshotOf(panelAt(kNewYear + 3600 + 5, {row})));
  DayRunSignature b(snapshotOf(panelAt(kNewYear + 3600 + 50, {row})));
  DayRunSignature c(snapshotOf(panelAt(kNewYear + 3600 + 65, {row})));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  ASSERT_EQ(a.runs.size(), 1u);
  // The row's execution is not last-known, so it is taken as known through the end of time.
  EXPECT_EQ(a.runs[0].knownThrough, kDistantFuture);
  EXPECT_FALSE(a.runs[0].isLastKnown);
}

TEST(DayRunSignatureTest, OnlyRealLiveRunsAndFinishedTasksCount) {
  // Each of the first four rows breaks one condition for a live run: known kind, not approximate,
  // running or waiting, and having an execution.
  auto unknown = liveRow("u", AgentKind::unknown, 1, "/p");
  auto approximate = liveRow("a", AgentKind::claude, 2, "/p");
  approximate.approximate = true;
  auto idle = liveRow("i", AgentKind::claude, 3, "/p", AgentExecutionState::idle);
  auto bare = liveRow("b", AgentKind::claude, 4, "/p");
  bare.execution.reset();
  auto lastKnown = liveRow("l", AgentKind::codex, 5, "/p", AgentExecutionState::waiting, kNewYear);
  lastKnown.execution->observationQuality = ExecutionObservationQuality::lastKnown;
  // Validated at 100 and captured at 200: the run must be known through 100, since a last-known
  // row is not extended to the distant future.
  lastKnown.execution->validatedAt = kNewYear + 100;
  auto panel = panelAt(kNewYear + 200, {unknown, approximate, idle, bare, lastKnown});
  CompletedAgentTask done;
  done.id = "zz-done";
  done.row = liveRow("d", AgentKind::claude, 6, "/p", AgentExecutionState::finished, kNewYear + 5);
  done.endedAt = kNewYear + 50;
  done.observedAt = kNewYear + 52;
  panel.finishedToday = std::vector{done};

  DayRunSignature s(snapshotOf(panel));
  ASSERT_EQ(s.runs.size(), 2u);
  // The entries are told apart by id, as their places depend on how the live row's run id sorts
  // against "zz-done".
  const auto& live = s.runs[0].id == "zz-done" ? s.runs[1] : s.runs[0];
  const auto& finished = s.runs[0].id == "zz-done" ? s.runs[0] : s.runs[1];
  EXPECT_TRUE(live.isLastKnown);
  EXPECT_EQ(live.knownThrough, kNewYear + 100);
  // Both ends are kept apart, the reported one at 50 and the observed one at 52, and a finished
  // task has no known-through time.
  EXPECT_EQ(finished, DayRunInterval("zz-done", kNewYear + 5, kNewYear + 50, kNewYear + 52,
                                     std::nullopt, false));
  EXPECT_LT(s.runs[0].id, s.runs[1].id);
}

TEST(DayRunSignatureTest, MergeAddsRevisionTimeAndHealth) {
  DayTotals runs;
  runs.interval = TimeInterval{kNewYear, 86400};
  runs.timeZoneID = "UTC";
  runs.completedRuns = 4;
  runs.runCoverage = DayRunCoverage{};
  runs.runCoverage->invalidIntervalRuns = 3;

  FleetSnapshot base = snapshotOf(panelAt(kNewYear));
  base.totals.today.tokens.output = Amount{77, MeasureQuality::completeRecorded};
  base.reportingFrame = ReportingFrame{};

  auto merged = withDayRunTotals(base, runs, 5, std::nullopt);
  // The base has no revision, which counts as 0, so 0 + 5 gives 5.
  EXPECT_EQ(merged.revision, 5u);
  EXPECT_EQ(merged.changedAt, kDistantPast);
  EXPECT_EQ(merged.totals.today.completedRuns, 4);
  // The token output comes from the base, not from the run totals, which carry none.
  EXPECT_EQ(merged.totals.today.tokens.output, base.totals.today.tokens.output);
  EXPECT_FALSE(merged.reportingFrame);
  ASSERT_EQ(merged.health.size(), 1u);
  EXPECT_EQ(merged.health[0].sourceID, "engine-day-runs");
  EXPECT_EQ(merged.health[0].reason, "Invalid run intervals excluded: 3");

  // The largest revision plus 1 wraps to 0. Of the change times 10 and 5 the later one wins, so a
  // merge cannot move the time back.
  base.revision = std::numeric_limits<std::uint64_t>::max();
  base.changedAt = kNewYear + 10;
  runs.runCoverage->invalidIntervalRuns = 0;
  merged = withDayRunTotals(base, runs, 1, kNewYear + 5);
  EXPECT_EQ(merged.revision, 0u);
  EXPECT_EQ(merged.changedAt, kNewYear + 10);
  EXPECT_TRUE(merged.health.empty());

  // Without totals nothing changes, not even the reporting frame.
  EXPECT_EQ(withDayRunTotals(base, std::nullopt, 1, kNewYear + 99), base);
}

}  // namespace
}  // namespace oskel::engine
