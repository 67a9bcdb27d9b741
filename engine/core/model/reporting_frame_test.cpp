/*
 * Checks how recorded agent runs are reduced to lifecycle metrics for one window, and how a frame
 * pairs that window with the one before it. The tests place runs by second offsets from W and read
 * back amounts, qualities, scopes and display text. A recurring rule is that a figure without
 * support stays absent instead of becoming 0, and a figure known only in part reads as a lower
 * bound.
 */
#include "engine/core/model/reporting_frame.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

const Instant W = Instant::fromUnixSeconds(1'700'000'000);  // the window's start
const TimeInterval kWindow{W, 86400};

// Start and end are seconds after W, so run("a", 100, 200) lasts 100 s. An absent offset leaves
// the field unset, which the reduction treats differently from an offset of 0.
ReportingRun run(std::string id, std::optional<double> start, std::optional<double> end,
                 AgentKind kind = AgentKind::claude, std::string project = "p") {
  ReportingRun r;
  r.id = std::move(id);
  r.client = kind;
  r.project = std::move(project);
  if (start) r.startedAt = W + *start;
  if (end) r.endedAt = W + *end;
  return r;
}

// Fixes the window, the last three arguments and the scope "fleet", so a test varies only the
// runs, the coverage and the two flags. With the defaults nothing vouches for an empty window.
LifecycleResults reduce(const std::vector<ReportingRun>& runs,
                        std::vector<TimeInterval> coverage = {}, bool proven = false,
                        bool history = false) {
  return LifecycleResults::reduce(runs, kWindow, coverage, proven, history, std::nullopt, true,
                                  "fleet");
}

TEST(LifecycleReporting, NothingToSayAndZeroes) {
  LifecycleResults none = reduce({});
  for (const LifecycleMetric* m :
       {&none.runs, &none.ended, &none.agentTime, &none.peak, &none.longestEnded}) {
    EXPECT_FALSE(m->amount) << m->metricScope;
    EXPECT_EQ(m->text([](std::int64_t v) { return std::to_string(v); }), "not recorded");
  }
  // Coverage runs from W - 100 to W + 100, so it reaches only the first 100 s of the window. That
  // is enough to turn "not recorded" into a 0, but only as a lower bound.
  LifecycleResults covered = reduce({}, {TimeInterval{W - 100, 200}});
  for (const LifecycleMetric* m :
       {&covered.runs, &covered.ended, &covered.agentTime, &covered.peak, &covered.longestEnded}) {
    ASSERT_TRUE(m->amount) << m->metricScope;
    EXPECT_EQ(m->amount->value, 0);
    EXPECT_EQ(m->amount->quality, MeasureQuality::lowerBound);
    EXPECT_EQ(m->text([](std::int64_t v) { return std::to_string(v); }), "at least 0");
  }
  // Coverage of the whole window with both flags set makes the 0 complete, and the "at least "
  // prefix disappears.
  LifecycleResults proven = reduce({}, {kWindow}, true, true);
  EXPECT_TRUE(proven.runs.complete());
  EXPECT_EQ(proven.runs.metricScope, "runs|fleet");
  EXPECT_EQ(proven.runs.text([](std::int64_t v) { return std::to_string(v); }), "0");
}

// Runs a, b and s count. The time is 3600 + 3600 = 7200 s, since s has no start and adds none. The
// peak stays 1 because a ends at 39600, exactly when b starts. The clock hours below are offsets
// into the window, not times of day.
TEST(LifecycleReporting, InclusionPeakAndTime) {
  ReportingRun noStartAtEdge = run("s", std::nullopt, 0);
  noStartAtEdge.endedAt.reset();
  noStartAtEdge.observedEnd = W;
  LifecycleResults r = reduce({
      run("a", 36000, 39600),                  // 10:00 to 11:00
      run("b", 39600, 43200),                  // 11:00 to 12:00: no overlap with a
      run("a", 0, 80000),                      // a second run of id a is ignored
      run("edge", -100, 0),                    // ends at the window's start: out
      run("u", 100, 200, AgentKind::unknown),  // unknown kind: out
      noStartAtEdge,                           // no start, ends at the start: in
  });
  EXPECT_EQ(r.runs.value(), 3);
  EXPECT_EQ(r.ended.value(), 3);
  EXPECT_EQ(r.peak.value(), 1);
  EXPECT_EQ(r.agentTime.value(), 7200);
  EXPECT_EQ(r.longestEnded.value(), 3600);
  EXPECT_FALSE(r.runs.allocationExact) << "the run without a start";
  ASSERT_EQ(r.byProject.size(), 1u);
  EXPECT_EQ(r.byProject.at("p").runs.metricScope, "runs|project:p");
  EXPECT_TRUE(r.byProject.at("p").byProject.empty());
  EXPECT_EQ(r.byClient.at(AgentKind::claude).peak.metricScope, "peak|client:claude");

  // A run known only by its end counts as a point in a half-open window: at W it is in, as s
  // shows, and at W + 86400 it is out.
  ReportingRun atEnd = run("e", std::nullopt, std::nullopt);
  atEnd.observedEnd = W + 86400;
  EXPECT_EQ(reduce({atEnd}).runs.value(), std::nullopt)
      << "ends exactly at the window's end, no start: out";
}

TEST(LifecycleReporting, RunsStillGoingAndObservedEnds) {
  // Without an end, time is counted up to knownThrough: 4600 - 1000 = 3600 s. The total is not
  // exact, because the run may go on after that.
  ReportingRun going = run("g", 1000, std::nullopt);
  going.knownThrough = W + 4600;
  LifecycleResults r = reduce({going});
  EXPECT_EQ(r.agentTime.value(), 3600);
  EXPECT_EQ(r.ended.value(), 0);
  EXPECT_FALSE(r.agentTime.allocationExact);

  // The observed end at 9000 makes the run ended, but its length stops at knownThrough: 3000 -
  // 1000 = 2000 s, not 8000.
  ReportingRun seenGone = run("o", 1000, std::nullopt);
  seenGone.observedEnd = W + 9000;
  seenGone.knownThrough = W + 3000;
  r = reduce({seenGone});
  EXPECT_EQ(r.ended.value(), 1);
  EXPECT_EQ(r.longestEnded.value(), 2000);
  seenGone.knownThrough.reset();
  r = reduce({seenGone});
  EXPECT_EQ(r.ended.value(), 1);
  EXPECT_EQ(r.agentTime.value(), std::nullopt) << "no time and no coverage: nothing to time";
}

TEST(LifecycleReporting, Comparison) {
  auto metric = [](std::int64_t v) {
    LifecycleMetric m{"runs|fleet", Amount{v, MeasureQuality::completeRecorded}, true, true, true};
    return m;
  };
  EXPECT_EQ(metric(150).comparison(metric(100), true, true), 50);
  // A previous value of 0 gives no comparison, and neither does a false last argument.
  EXPECT_EQ(metric(150).comparison(metric(0), true, true), std::nullopt);
  EXPECT_EQ(metric(150).comparison(metric(100), true, false), std::nullopt);
  // One inexact side is enough to withhold the comparison. The prefix follows allocationExact too,
  // although the amount itself is still completeRecorded.
  LifecycleMetric partial = metric(100);
  partial.allocationExact = false;
  EXPECT_EQ(metric(150).comparison(partial, true, true), std::nullopt);
  EXPECT_EQ(partial.prefix(), "at least ");
}

TEST(LifecycleReporting, FrameWindowsAndTokens) {
  Instant asOf = W + 86400;
  // The current window is the 86400 s that end at asOf, not a calendar day, and the previous one
  // ends where it starts. The only run lies in the current window, so the previous count is
  // absent, not 0.
  ReportingFrame f = ReportingFrame::make(7, asOf, "UTC", {run("a", 100, 200)}, {}, false, false,
                                          std::nullopt, std::nullopt);
  EXPECT_EQ(f.currentInterval, kWindow);
  EXPECT_EQ(f.previousInterval, (TimeInterval{W - 86400, 86400}));
  EXPECT_EQ(f.current.runs.value(), 1);
  EXPECT_EQ(f.previous.runs.value(), std::nullopt);
  EXPECT_TRUE(f.accepts(7));
  EXPECT_FALSE(f.accepts(8));

  TokenIntervalResult current, previous;
  current.query.start = W;
  current.query.end = asOf;
  previous.query.start = W - 86400;
  previous.query.end = W;
  auto tokens = ReportingTokenResults::make(1, current, previous);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->asOf(), asOf);
  // The previous interval now ends one second before the current one starts, and no result is
  // made.
  previous.query.end = W - 1;
  EXPECT_FALSE(ReportingTokenResults::make(1, current, previous));
}

}  // namespace
}  // namespace oskel::engine
