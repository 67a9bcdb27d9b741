/*
 * Checks the pipeline token source against real record files in a scratch folder, with the clock
 * fixed at 13:00 of a local day. The cases cover today's totals, the empty day, the reasons for a
 * degraded scan, the link to live rows, and the answers given before, after and between scans. The
 * last test calls the static `evidence` directly to pin the window edges without any folder.
 */
#include "engine/sources/observed/observed_run_token_source.h"

#include <gtest/gtest.h>

#include "base/scratch_folder.h"
#include "engine/sources/observed/observed_test_support.h"

namespace oskel::engine {
namespace {

using namespace observed_testing;

// Midday of a local day, so that "yesterday" and "today" are clear.
const base::Instant kLocalAfternoon =
    base::startOfLocalDay(base::localDayOf(base::Instant::fromUnixSeconds(1'750'000'000))) +
    13 * 3600;

// The source takes the store by reference and the folder's path at construction, so the members
// must stay in this order: folder, store, source.
class ObservedRunTokenSourceTest : public ::testing::Test {
 protected:
  // Each run is observed one minute before the test's now and has no end or last event. That
  // observation therefore serves as its latest sign, even when it started yesterday.
  base::Json run(const std::string& id, base::Instant started, std::optional<base::Json> usage) {
    base::Json j = record("pipeline", id, 1, kLocalAfternoon - 60);
    j["startedAt"] = rfc3339(started);
    if (usage) j["usage"] = *usage;
    return j;
  }
  // Scans at the fixed afternoon, so the day begins 13 hours before now.
  TokenRecordSnapshot scan(std::vector<AgentRow> rows = {}) {
    return source.scan(TokenRecordScanContext{kLocalAfternoon, dir.path(), std::move(rows)});
  }
  base::testing::ScratchFolder dir;
  ObservedRunStore store;
  ObservedRunTokenSource source{store, dir.path()};
};

// Runs a, b and n start today. Run y starts 24 hours earlier but is observed today, so it reaches
// into the day without being counted.
TEST_F(ObservedRunTokenSourceTest, TodayCountsOnlyRunsStartedToday) {
  dir.write("a.json", run("a", kLocalAfternoon - 3600,
                          base::Json{{"output", 10}, {"cacheRead", 4}, {"isComplete", true}})
                          .dump());
  dir.write(
      "b.json",
      run("b", kLocalAfternoon - 1800, base::Json{{"output", 5}, {"isComplete", true}}).dump());
  dir.write(
      "y.json",
      run("y", kLocalAfternoon - 86400, base::Json{{"output", 99}, {"isComplete", true}}).dump());
  dir.write("n.json", run("n", kLocalAfternoon - 600, std::nullopt).dump());
  // Another source in the same folder: it is read by the same scan but gets no session here.
  base::Json opencode = record("opencode", "o", 1, kLocalAfternoon);
  dir.write("o.json", opencode.dump());
  const TokenRecordSnapshot s = scan();
  ASSERT_EQ(s.sessions.size(), 4u);  // the OpenCode record is not a pipeline run
  ASSERT_TRUE(s.today);
  // 10 from a plus 5 from b; the 99 of y stays out because its share of today is unknown.
  EXPECT_EQ(s.today->tokens.output, 15);
  EXPECT_EQ(s.today->tokens.cacheRead, 4);  // reported by one run of two
  // Two causes at once: y began before the day and n has no usage.
  EXPECT_FALSE(s.today->isComplete);
  const auto n = std::find_if(s.sessions.begin(), s.sessions.end(),
                              [](const auto& r) { return r.key.sessionID == "n"; });
  // A run without usage still gets its session, with every figure absent and marked incomplete.
  EXPECT_EQ(n->tokens, RecordedTokens{});
  EXPECT_FALSE(n->isComplete);
  // Incomplete figures alone give no reason; the reason speaks of the folder and its records.
  EXPECT_FALSE(s.unavailableReason);
}

// A folder that was read and holds no runs proves that nothing was used, so the figures are zero
// and complete, not absent.
TEST_F(ObservedRunTokenSourceTest, EmptyDayIsCompleteZeroes) {
  const TokenRecordSnapshot s = scan();
  ASSERT_TRUE(s.today);
  EXPECT_EQ(s.today->tokens.output, 0);
  EXPECT_EQ(s.today->tokens.total, 0);
  EXPECT_TRUE(s.today->isComplete);
  EXPECT_TRUE(source.intervalComplete());
}

TEST_F(ObservedRunTokenSourceTest, ReasonsAndLiveRows) {
  // An unclosed brace is not valid JSON, so these three count as rejected.
  for (int i = 0; i < 3; ++i) dir.write("bad" + std::to_string(i) + ".json", "{");
  // One byte over 256 KiB (262144), so these two count as not read, apart from the rejected ones.
  dir.write("big1.json", std::string(262145, ' '));
  dir.write("big2.json", std::string(262145, ' '));
  dir.write("a.json", run("a", kLocalAfternoon - 60, std::nullopt).dump());
  AgentRow live;
  live.id = ObservedRunKey::rowID(AgentKind::pipeline, "abc", "a");
  // Copied before the facts are set, so both rows share one id and differ only in the facts.
  AgentRow factsless = live;
  live.observed = ObservedRunFacts{};
  TokenRecordSnapshot s = scan({factsless});
  EXPECT_EQ(s.unavailableReason,
            "3 observed-run record(s) rejected; pipeline: 2 record(s) not read (over 256 KiB or "
            "unreadable)");
  // The id matches, but a row without observed facts must not be linked.
  EXPECT_FALSE(s.sessions[0].liveRowID);
  EXPECT_FALSE(source.intervalComplete());
  ObservedRunStore other;
  ObservedRunTokenSource second(other, dir.path());
  s = second.scan(TokenRecordScanContext{kLocalAfternoon + 1, dir.path(), {live}});
  // Same id, now with facts, so the session takes the row's id.
  EXPECT_EQ(s.sessions[0].liveRowID, live.id);

  UnlistableFolder unlistable;
  ObservedRunStore broken(unlistable);
  // The path is never opened, because this folder fails every listing whatever it is asked for.
  ObservedRunTokenSource third(broken, "/x");
  s = third.scan(TokenRecordScanContext{kLocalAfternoon, dir.path(), {}});
  // No day at all, in contrast to the zeroes of an empty folder.
  EXPECT_FALSE(s.today);
  EXPECT_EQ(s.unavailableReason, "observed-runs directory unreadable");
}

// Runs carry only their start and end: interval and run-span answers place
// a finished run by that span, activity answers list sessions undated.
TEST_F(ObservedRunTokenSourceTest, QueriesAnswerFromTheLastScan) {
  ObservedRunTokenSource utc(store, dir.path(), TokenCalendar::utc());
  // The window runs from 3600 to 500 seconds before now; the three runs below lie inside it, run
  // on without an end, or start exactly at its end.
  const auto query =
      TokenIntervalQuery::make(kLocalAfternoon - 3600, kLocalAfternoon - 500).value();
  // Encloses the finished run, which lasts from 3000 to 2000 seconds before now, with 100 seconds
  // to spare on each side.
  const TokenRunSpanQuery doneSpan("r1", AgentKind::pipeline, "done", runRootKey("abc"),
                                   kLocalAfternoon - 3100, kLocalAfternoon - 1900,
                                   kLocalAfternoon - 1900, true, {});
  // Covers the start of the live run, 1000 seconds before now.
  const TokenRunSpanQuery liveSpan("r2", AgentKind::pipeline, "live", std::nullopt,
                                   kLocalAfternoon - 1100, kLocalAfternoon - 600,
                                   kLocalAfternoon - 600, true, {});

  // Before the first scan nothing is known yet.
  const TokenIntervalResult before = utc.intervalSnapshot(query);
  ASSERT_EQ(before.lanes.size(), 1u);
  EXPECT_FALSE(before.lanes[0].firstReadComplete);
  EXPECT_TRUE(utc.runSpans({doneSpan})["r1"].isNotYet());

  base::Json done =
      run("done", kLocalAfternoon - 3000, base::Json{{"output", 10}, {"isComplete", true}});
  done["phase"] = "finished";
  done["endedAt"] = rfc3339(kLocalAfternoon - 2000);
  done["model"] = base::Json{{"providerID", "p"}, {"modelID", "m"}};
  dir.write("done.json", done.dump());
  // No end is written, so this run overlaps the window but can have no recorded span.
  dir.write(
      "live.json",
      run("live", kLocalAfternoon - 1000, base::Json{{"output", 5}, {"isComplete", true}}).dump());
  base::Json late = run("late", kLocalAfternoon - 500,
                        base::Json{{"output", 7}, {"isComplete", true}});  // starts at the end
  late["phase"] = "finished";
  late["endedAt"] = rfc3339(kLocalAfternoon - 400);
  dir.write("late.json", late.dump());
  ASSERT_FALSE(utc.scan(TokenRecordScanContext{kLocalAfternoon, dir.path(), {}}).unavailableReason);

  const TokenIntervalResult interval = utc.intervalSnapshot(query);
  EXPECT_TRUE(interval.lanes[0].firstReadComplete);
  EXPECT_EQ(interval.amounts.total.tokens.output, 10);  // the finished run, placed by its span
  EXPECT_EQ(interval.unplaced.total.tokens.output, 5);  // the running one cannot be placed
  EXPECT_FALSE(interval.everyRecordPlaced);
  EXPECT_EQ(interval.amounts.models.at(AgentKind::pipeline).count(TokenModelKey{"p", "m"}), 1u);

  const TokenActivityResult activity =
      utc.activitySnapshot(TokenActivityQuery::make(query.start, query.end).value());
  // The finished and the live run; the late one starts at the window's end and gives no evidence.
  ASSERT_EQ(activity.sessions.size(), 2u);
  for (const auto& session : activity.sessions) {
    // Activity evidence is asked for without spans, so even the finished run stays undated.
    EXPECT_TRUE(session.spans.empty());
    EXPECT_TRUE(session.hasUndatedRecords);
  }

  auto spans = utc.runSpans({doneSpan, liveSpan});
  ASSERT_TRUE(spans["r1"].asPlaced());
  EXPECT_EQ(spans["r1"].asPlaced()->figures.output, 10);
  // The live run touches this span but has no recorded interval, so the answer is an absence with
  // its cause, not a figure of zero.
  EXPECT_EQ(spans["r2"].absence(), TokenRunSpanAbsence::unplacedRecords);

  // A degraded scan keeps every run-span answer waiting for a clean one.
  dir.write("bad.json", "{");
  (void)utc.scan(TokenRecordScanContext{kLocalAfternoon + 1, dir.path(), {}});
  // The good record is still in the folder, yet one rejected file makes the scan unclean and so
  // the lane unsettled.
  EXPECT_TRUE(utc.runSpans({doneSpan})["r1"].isNotYet());
  EXPECT_EQ(utc.intervalSnapshot(query).lanes[0].reason, "1 observed-run record(s) rejected");
}

// The run lasts from 1000 to 2000, and each window is moved by one second around those edges.
TEST(ObservedRunTokenSourceEvidence, WindowEdges) {
  ObservedRunRecord r;
  r.sourceRoot = "abc";
  r.runID = "r";
  r.startedAt = base::Instant::fromUnixSeconds(1000);
  r.endedAt = base::Instant::fromUnixSeconds(2000);
  using S = ObservedRunTokenSource;
  const auto at = [](double s) { return base::Instant::fromUnixSeconds(s); };
  EXPECT_FALSE(S::evidence(r, at(500), at(1000), true));  // starts at the window's end
  EXPECT_TRUE(S::evidence(r, at(500), at(1001), true));
  EXPECT_TRUE(S::evidence(r, at(2000), at(3000), true));   // ends at the window's start
  EXPECT_FALSE(S::evidence(r, at(2001), at(3000), true));  // ended before it
  auto e = S::evidence(r, at(0), at(5000), true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->bucket.key.session.sessionID, "r");
  // The interval holds a start and a length, so the second 1000 is the duration, not an end.
  EXPECT_EQ(e->recordedInterval, (TimeInterval{at(1000), 1000}));
  // The record has no usage, so it cannot be complete.
  EXPECT_FALSE(e->bucket.isComplete);
  EXPECT_FALSE(S::evidence(r, at(0), at(5000), false)->recordedInterval);
  // It still counts as evidence, since 900 is not before the window's start at 0.
  r.endedAt = at(900);  // ends before it starts: no recorded span
  EXPECT_FALSE(S::evidence(r, at(0), at(5000), true)->recordedInterval);
  r.startedAt.reset();
  r.endedAt.reset();  // neither known: evidence for any window
  EXPECT_TRUE(S::evidence(r, at(0), at(1), true));
}

}  // namespace
}  // namespace oskel::engine
