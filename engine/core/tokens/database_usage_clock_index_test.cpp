/*
 * Uses small handmade extractions to pin down how copies, summed sessions, undated events and
 * remembered answers behave. The fixture's helper reconciles before it asks for evidence, as the
 * index requires. One index lives through each test, so the revision given beside a root decides
 * whether that root is filed again. Days are cut in UTC, which keeps the results independent of
 * the machine's time zone.
 */
#include "engine/core/tokens/database_usage_clock_index.h"

#include <gtest/gtest.h>

#include "engine/core/tokens/token_test_support.h"

namespace oskel::engine {
namespace {

using testing::utcTime;

// Output is fixed at 1, so events made with the same arguments are equal copies and the input
// amount tells the others apart.
UsageEvent ev(std::string session, std::string key, std::int64_t input, std::optional<Instant> at) {
  UsageEvent e;
  e.sessionID = std::move(session);
  e.dedupKey = std::move(key);
  e.input = input;
  e.output = 1;
  e.eventAt = at;
  e.model = TokenModelKey{"p", "m"};
  return e;
}

class DatabaseUsageClockIndexTest : public ::testing::Test {
 protected:
  // Covers one day of May 2024, from midnight up to the next midnight. The result is dereferenced
  // unchecked, so `d` has to give a valid interval.
  TokenIntervalQuery day(int d) {
    return *TokenIntervalQuery::make(utcTime(2024, 5, d), utcTime(2024, 5, d + 1));
  }
  std::vector<UsageIntervalEvidence> evidence(const DatabaseUsageClockIndex::Inputs& inputs,
                                              int d = 1) {
    index.reconcile(inputs, calendar);
    return index.evidence(day(d), inputs, AgentKind::devin, calendar);
  }

  TokenCalendar calendar = TokenCalendar::utc();
  DatabaseUsageClockIndex index;
  const Instant t = utcTime(2024, 5, 1, 10);
};

TEST_F(DatabaseUsageClockIndexTest, CopiesCountOnceUnderTheLeastRoot) {
  RootExtraction a{{ev("s", "k", 5, t)}};
  RootExtraction b{{ev("s", "k", 5, t)}};
  // "/b" is listed first to show that the order of the keys, not of the list, picks the root that
  // counts.
  auto same = evidence({{"/b", 1, &b}, {"/a", 1, &a}});
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].bucket.key.session.storageRoot, "/a");
  EXPECT_TRUE(same[0].bucket.isComplete);
  EXPECT_EQ(same[0].at, t);
  EXPECT_FALSE(index.selectedCopyConflict());

  // Same key, but input 6 instead of 5. Revision 2 makes the index file "/b" again.
  RootExtraction other{{ev("s", "k", 6, t)}};
  auto differing = evidence({{"/a", 1, &a}, {"/b", 2, &other}});
  ASSERT_EQ(differing.size(), 1u);
  EXPECT_EQ(differing[0].bucket.tokens.input, 5);
  EXPECT_FALSE(differing[0].bucket.isComplete);
  EXPECT_TRUE(index.selectedCopyConflict());

  // The counting copy lies on another day: neither counts here, and the
  // conflict is still seen.
  RootExtraction moved{{ev("s", "k", 5, t + 86400 * 3)}};
  // "/a" now dates the event 4 May, so 1 May selects only the copy in "/b", which yields to "/a".
  // Going from revision 2 back to 1 still files "/b" again, because any difference counts.
  auto away = evidence({{"/a", 3, &moved}, {"/b", 1, &b}});
  EXPECT_TRUE(away.empty());
  EXPECT_TRUE(index.selectedCopyConflict());
}

TEST_F(DatabaseUsageClockIndexTest, AggregatesAndTheirReasoning) {
  // This and the next aggregate share the session "agg"; their totals, 10 and 11, make them
  // distinct rows.
  RootExtraction::AggregateSession withReasoning{"agg", RecordedTokens(1, 2, 3, 4, 10), 40,
                                                 std::nullopt, std::nullopt};
  RootExtraction::AggregateSession without{"agg", RecordedTokens(1, 2, 3, 4, 11), std::nullopt,
                                           std::nullopt, std::nullopt};
  RootExtraction::AggregateSession shadowed{"s", RecordedTokens(9, 9, 9, 9, 9), 1, std::nullopt,
                                            std::nullopt};
  RootExtraction a{{ev("s", "k", 5, t)}, {withReasoning, without, shadowed}};
  RootExtraction b{{}, {shadowed}};
  auto items = evidence({{"/a", 1, &a}, {"/b", 1, &b}});
  // One event of "s" in "/a", one bucket for both "agg" rows, and the sums of "s" in "/b". The
  // sums of "s" in "/a" give way to the event there.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].bucket.key.session.sessionID, "s");
  EXPECT_EQ(items[1].bucket.key.session, (TokenSessionKey{AgentKind::devin, "/a", "agg"}));
  EXPECT_FALSE(items[1].bucket.key.day);
  EXPECT_EQ(items[1].reasoning, 40);
  // One row reported 40 and the other nothing, so the sum is known to be partial.
  EXPECT_FALSE(items[1].reasoningComplete);
  // The shadowed session's sums stay in the root without its events.
  EXPECT_EQ(items[2].bucket.key.session, (TokenSessionKey{AgentKind::devin, "/b", "s"}));
  EXPECT_EQ(items[2].reasoning, 1);
  EXPECT_TRUE(items[2].reasoningComplete);

  RootExtraction plain{{}, {without}};
  auto bare = evidence({{"/a", 2, &plain}});
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_FALSE(bare[0].reasoning);
  // No row reports reasoning, so nothing is partly missing and the absent sum counts as complete.
  EXPECT_TRUE(bare[0].reasoningComplete);
}

TEST_F(DatabaseUsageClockIndexTest, UndatedEventsAndForgottenRoots) {
  // The events are listed against key order, "k" before "j", so the index has to sort their
  // numbers to 1, 0.
  RootExtraction a{{ev("s", "k", 5, std::nullopt), ev("s", "j", 2, t)}};
  EXPECT_EQ(evidence({{"/a", 1, &a}}, 1).size(), 2u);
  EXPECT_EQ(evidence({{"/a", 1, &a}}, 20).size(), 1u);  // the undated one belongs to every interval
  // An empty input list removes the root, and its undated event goes with it.
  EXPECT_TRUE(evidence({}, 1).empty());
}

TEST_F(DatabaseUsageClockIndexTest, SnapshotsAreRememberedUntilSomethingChanges) {
  RootExtraction a{{ev("s", "k", 5, t)}};
  RootExtraction b{{ev("s", "k", 5, t), ev("s", "l", 7, t + 60)}};
  const auto query = day(1);
  const auto first = index.snapshot(query, {{"/a", 1, &a}}, AgentKind::devin, calendar, t + 86400,
                                    true, true, std::nullopt);
  EXPECT_EQ(first.amounts.total.tokens.input, 5);
  EXPECT_TRUE(first.deduplicationComplete);
  // Only the capture instant moved, by 100 seconds, so the remembered answer is recut and the
  // count stays at 1.
  const auto again = index.snapshot(query, {{"/a", 1, &a}}, AgentKind::devin, calendar, t + 86500,
                                    true, true, std::nullopt);
  EXPECT_EQ(index.computedAnswers(), 1);
  EXPECT_EQ(again.amounts, first.amounts);
  (void)index.snapshot(query, {{"/a", 1, &a}}, AgentKind::devin, calendar, t + 86500, true, false,
                       std::nullopt);
  // The same events with `complete` turned to false do not match the memo.
  EXPECT_EQ(index.computedAnswers(), 2);
  // Revision 2 files the second extraction. Both of its events fall on 1 May, so the input is 5 +
  // 7 = 12.
  const auto changed = index.snapshot(query, {{"/a", 2, &b}}, AgentKind::devin, calendar, t + 86500,
                                      true, false, std::nullopt);
  EXPECT_EQ(index.computedAnswers(), 3);
  EXPECT_EQ(changed.amounts.total.tokens.input, 12);

  const auto activityQuery = *TokenActivityQuery::make(query.start, query.end);
  const auto activity = index.activitySnapshot(activityQuery, {{"/a", 2, &b}}, AgentKind::devin,
                                               calendar, std::nullopt, false);
  ASSERT_EQ(activity.lanes.size(), 1u);
  // No `at` was given, which means the first read has not finished.
  EXPECT_FALSE(activity.lanes[0].firstReadComplete);
  EXPECT_EQ(activity.lanes[0].reason, "local usage sources incomplete");
  ASSERT_EQ(activity.sessions.size(), 1u);
  (void)index.activitySnapshot(activityQuery, {{"/a", 2, &b}}, AgentKind::devin, calendar,
                               std::nullopt, false);
  // Activity shares the counter but has its own memo: its first call made the count 4, and the
  // repeat added nothing.
  EXPECT_EQ(index.computedAnswers(), 4);
}

}  // namespace
}  // namespace oskel::engine
