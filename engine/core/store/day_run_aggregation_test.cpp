/*
 * Checks the day-run arithmetic on one fixed 24-hour day, with times written as hours from its
 * start. `ran` builds runs with reported ends, and `totalsOf` evaluates them under spans that
 * cover the day, so a lower quality there comes from the runs and not from a gap. Cases that need
 * an observed end, a live run or a gap in watching build their input directly.
 */
#include "engine/core/store/day_run_aggregation.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

constexpr double kHour = 3600;
const Instant kDay{800000000};  // any midnight will do for the arithmetic
const TimeInterval kWholeDay{kDay, 24 * kHour};

// Negative hours fall on the day before, and 24 or more on the day after.
Instant at(double hours) {
  return kDay + hours * kHour;
}

DayRunInterval ran(std::string id, std::optional<double> from, std::optional<double> to) {
  return DayRunInterval(std::move(id), from ? std::optional(at(*from)) : std::nullopt,
                        to ? std::optional(at(*to)) : std::nullopt, std::nullopt, std::nullopt,
                        false);
}

// The span runs from a minute before midnight for 48 hours, so it covers every non-empty window
// inside the day.
DayTotals totalsOf(const std::vector<DayRunInterval>& runs, Instant now, bool proof = true) {
  return DayRunAggregation::totals(kWholeDay, "UTC", now, runs, {{kDay - 60, 48 * kHour}}, proof,
                                   true);
}

TEST(DayRunAggregationTest, PeakConcurrencyDoesNotCountTouchingRuns) {
  auto touching = totalsOf({ran("a", 10, 11), ran("b", 11, 12)}, at(13));
  EXPECT_EQ(touching.peakConcurrentRuns->value, 1);
  auto overlapping = totalsOf({ran("a", 10, 11), ran("b", 10.5, 12)}, at(13));
  EXPECT_EQ(overlapping.peakConcurrentRuns->value, 2);
  // Overlapping runs are summed, not merged: 1 h plus 1.5 h gives 2.5 h, or 9000 seconds.
  EXPECT_EQ(overlapping.agentSeconds,
            (Amount{static_cast<std::int64_t>(2.5 * kHour), MeasureQuality::completeRecorded}));
  EXPECT_EQ(overlapping.longestRunSeconds->value, static_cast<std::int64_t>(1.5 * kHour));
  EXPECT_EQ(overlapping.completedRuns, 2);
  EXPECT_EQ(overlapping.startedRuns, 2);
}

TEST(DayRunAggregationTest, DayEdgesAndUnknowns) {
  // Ended exactly at the day's end: not in the day; exactly at its start: in it.
  EXPECT_EQ(totalsOf({ran("a", -2, 24)}, at(30)).completedRuns, 0);
  EXPECT_EQ(totalsOf({ran("a", -2, 0)}, at(30)).completedRuns, 1);
  // Started yesterday and still going: agent time from midnight, running, not started today.
  auto live = DayRunInterval("live", at(-3), std::nullopt, std::nullopt, at(2), false);
  auto t = totalsOf({live}, at(2));
  EXPECT_EQ(t.startedRuns, 0);
  // The three hours before midnight are clipped off, leaving two hours, 7200 seconds.
  EXPECT_EQ(t.agentSeconds->value, 2 * 3600);
  EXPECT_EQ(t.agentTimeClock->runningCount, 1);
  EXPECT_EQ(t.agentTimeClock->validUntil, at(2) + 60);
  // An end before the start is only an invalid interval.
  auto invalid = totalsOf({ran("bad", 5, 4)}, at(6));
  EXPECT_EQ(invalid.runCoverage->invalidIntervalRuns, 1);
  EXPECT_EQ(invalid.completedRuns, 0);
  EXPECT_EQ(invalid.peakConcurrentRuns->quality, MeasureQuality::lowerBound);
  // Known only by its observed end: completed, observation-ended, unknown end, no time.
  auto observed =
      totalsOf({DayRunInterval("o", at(1), std::nullopt, at(3), std::nullopt, false)}, at(6));
  // With neither a reported end nor a known-through time there is nothing to measure up to, so the
  // run is counted but adds no agent time.
  EXPECT_EQ(observed.completedRuns, 1);
  EXPECT_EQ(observed.runCoverage->observationEndedRuns, 1);
  EXPECT_EQ(observed.runCoverage->unknownEndRuns, 1);
  EXPECT_EQ(observed.agentSeconds->value, 0);
  auto startless = totalsOf({ran("s", std::nullopt, 3)}, at(6));
  EXPECT_EQ(startless.completedRuns, 1);
  EXPECT_EQ(startless.runCoverage->unknownStartRuns, 1);
}

TEST(DayRunAggregationTest, EvaluationWindowAndCoverage) {
  // Ten seconds before the day the window is clamped to zero length, and an empty window never
  // counts as covered.
  auto before = totalsOf({ran("a", 1, 2)}, kDay - 10);
  EXPECT_EQ(before.runCoverage->evaluatedInterval.duration, 0);
  EXPECT_FALSE(before.runCoverage->observationCoversEvaluatedInterval);
  auto after =
      totalsOf({DayRunInterval("l", at(1), std::nullopt, std::nullopt, at(30), false)}, at(30));
  // At hour 30 the window has closed at hour 24, so the run, though known through hour 30, no
  // longer counts as running.
  EXPECT_EQ(after.agentTimeClock->runningCount, 0);
  EXPECT_TRUE(after.intervalCoverageComplete);
  // The spans leave one second unwatched after 1:00. They stay two pieces, which lowers the
  // quality even with no runs at all.
  auto gap = DayRunAggregation::totals(kWholeDay, "UTC", at(2), {},
                                       {{at(0), kHour}, {at(1) + 1, kHour}}, true, true);
  EXPECT_EQ(gap.runCoverage->observedIntervals.size(), 2u);
  EXPECT_EQ(gap.peakConcurrentRuns->quality, MeasureQuality::lowerBound);
  EXPECT_EQ(DayRunAggregation::joined({{at(1), kHour}, {at(0), kHour}}, kWholeDay),
            (std::vector<TimeInterval>{{at(0), 2 * kHour}}));
}

TEST(DayRunAggregationTest, AgentTimeClockReadsLinearlyUntilValid) {
  AgentTimeClock clock{at(12), 3600, 2, at(12) + 60};
  // Two running agents add 2 x 60 seconds to 3600, which gives 3720. Later readings stay at that
  // value, and earlier ones do not drop below 3600.
  EXPECT_EQ(clock.seconds(at(12) + 60), 3720);
  EXPECT_EQ(clock.seconds(at(12) + 300), 3720);
  EXPECT_EQ(clock.seconds(at(12) - 60), 3600);
}

}  // namespace
}  // namespace oskel::engine
