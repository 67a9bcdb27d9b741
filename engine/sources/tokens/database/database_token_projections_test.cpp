/*
 * Tests the projections directly, without a database or a scan: the fixture's two maps play the
 * part of a source's root states, and the tests set by hand the facts a scan would publish. The
 * lookup reads those maps when it is called, so a test can change an extraction or a stamp between
 * two calls and see whether the answer is folded again. Fold and build counters make the memos
 * visible, since equal answers alone would not show that one was reused.
 */
#include "engine/sources/tokens/database/database_token_projections.h"

#include <gtest/gtest.h>

#include "engine/core/tokens/token_test_support.h"

namespace oskel::engine {
namespace {

using testing::utcTime;

class DatabaseTokenProjectionsTest : public ::testing::Test {
 protected:
  // The lambda holds `this` and the returned view points into `roots`, so neither may outlive the
  // fixture, and an entry must stay in the map while its view is in use. A root without a stamp
  // gets 0, because `stamps[path]` inserts a zero on first use.
  DatabaseTokenProjections::RootLookup lookup() {
    return [this](const std::string& path) -> std::optional<DatabaseTokenProjections::RootView> {
      const auto it = roots.find(path);
      if (it == roots.end()) return std::nullopt;
      return DatabaseTokenProjections::RootView{stamps[path], &it->second};
    };
  }
  // The two instances differ in the last flag, `reportsUnverified`, as well as in kind and texts,
  // so the same extraction can show what that flag adds to a reason.
  DatabaseTokenProjections devin{
      AgentKind::devin, TokenCalendar::utc(), {"Devin", "no Devin usage database was found", true}};
  DatabaseTokenProjections opencode{AgentKind::opencode,
                                    TokenCalendar::utc(),
                                    {"OpenCode", "no OpenCode usage store was found", false}};
  std::map<std::string, RootExtraction> roots;
  std::map<std::string, std::uint64_t> stamps;
};

TEST_F(DatabaseTokenProjectionsTest, AnalyticsReasonsInOrder) {
  const Instant now = utcTime(2024, 5, 1, 12);
  EXPECT_EQ(devin.analyticsSnapshot(lookup(), now).unavailableReason,
            "no usage scan has completed yet");
  // Asked before any scan, the run spans still give an entry for the one query instead of an empty
  // map.
  const auto noSpans = devin.runSpans({TokenRunSpanQuery("run", AgentKind::devin, "s", std::nullopt,
                                                         now - 60, now, now, true, {}, now)},
                                      lookup());
  ASSERT_EQ(noSpans.size(), 1u);

  // Only `input` is filled in among the token counts, and the expected reasons below end with the
  // one for partial field coverage.
  UsageEvent e;
  e.sessionID = "s";
  e.dedupKey = "k";
  e.input = 1;
  e.eventAt = now;
  RootExtraction x{{e}};
  x.malformedRows = 3;
  x.truncated = true;
  x.unverified = true;
  roots["/r"] = x;
  stamps["/r"] = 7;
  for (auto* p : {&devin, &opencode}) {
    p->analyticsScanAt = now;
    // "/gone" counts as extracted but has no entry in `roots`, so the lookup gives nothing for it
    // and the answers must rest on "/r" alone.
    p->analyticsExtracted = {"/r", "/gone"};
  }
  const auto reasons = devin.analyticsSnapshot(lookup(), now).unavailableReason;
  EXPECT_EQ(reasons,
            "payload re-verification in progress; a data root reached the record bound; 3 "
            "malformed record(s) "
            "skipped; some buckets carry unresolved conflicts, ambiguous copies, or partial field "
            "coverage");
  // The extraction is the same, unverified flag included, but this instance does not report it, so
  // the list starts with the record bound.
  EXPECT_EQ(opencode.analyticsSnapshot(lookup(), now).unavailableReason,
            "a data root reached the record bound; 3 malformed record(s) skipped; some buckets "
            "carry unresolved "
            "conflicts, ambiguous copies, or partial field coverage");
  // Same stamp: no second fold.
  devin.analyticsScanAt = now + 10;
  // The remembered answer still takes the new scan time: `capturedAt` moves on by 10 while the
  // fold count stays at 1.
  EXPECT_EQ(devin.analyticsSnapshot(lookup(), now).capturedAt, now + 10);
  EXPECT_EQ(devin.analyticsFolds(), 1);
  // The extraction itself is unchanged; a different stamp is enough to make the next call fold
  // again.
  stamps["/r"] = 8;
  (void)devin.analyticsSnapshot(lookup(), now);
  EXPECT_EQ(devin.analyticsFolds(), 2);
  // Incomplete sources: the interval answer says why.
  const auto interval =
      opencode.intervalSnapshot(*TokenIntervalQuery::make(now - 60, now + 60), lookup());
  EXPECT_EQ(interval.lanes[0].reason, "local usage sources incomplete");
}

TEST_F(DatabaseTokenProjectionsTest, RecordOrders) {
  // Totals are 10, absent, 0 and 10. Absent sorts as -1 and so falls behind a real 0, and the tie
  // at 10 goes to the higher provider name, which gives b, a, c, z.
  std::vector<ModelTokenRecord> models{
      {TokenModelKey{"a", "m"}, RecordedTokens(1, 1, 1, 1, 10), true},
      {TokenModelKey{"z", "m"}, RecordedTokens(), true},
      {TokenModelKey{"c", "m"}, RecordedTokens(1, 1, 1, 1, 0), true},
      {TokenModelKey{"b", "m"}, RecordedTokens(1, 1, 1, 1, 10), true}};
  DatabaseTokenProjections::sortModelRecords(models);
  EXPECT_EQ(models[0].model.providerID, "b");
  EXPECT_EQ(models[1].model.providerID, "a");
  EXPECT_EQ(models[2].model.providerID, "c");
  EXPECT_EQ(models[3].model.providerID, "z");

  // Path and session id pull in opposite directions here: "/x" holds "b" and "/y" holds "a".
  // Sorting by path first would leave the order as it is.
  std::vector<SessionTokenRecord> sessions(2);
  sessions[0].key = TokenSessionKey{AgentKind::devin, "/x", "b"};
  sessions[1].key = TokenSessionKey{AgentKind::devin, "/y", "a"};
  DatabaseTokenProjections::sortSessionRecords(sessions);
  EXPECT_EQ(sessions[0].key.sessionID, "a");
}

TEST_F(DatabaseTokenProjectionsTest, HourlyWindowAndMemo) {
  const Instant at = utcTime(2024, 5, 2, 8);
  UsageEvent e;
  e.sessionID = "s";
  e.output = 5;
  // Each call changes the shared `e` and returns a copy, so the events differ only in key and time
  // and each carries 5 output tokens.
  const auto event = [&](std::string key, Instant t) {
    e.dedupKey = std::move(key);
    e.eventAt = t;
    return e;
  };
  // With `at` on 2 May the window runs from 1 May 00:00 up to, but not including, 3 May 00:00. "b"
  // falls exactly on the end and "c" an hour before the start, so both drop out; the first "a"
  // sits on the start and counts. That leaves 5 for each day.
  roots["/r"] =
      RootExtraction{{event("a", utcTime(2024, 5, 1)), event("b", utcTime(2024, 5, 3)),
                      event("c", utcTime(2024, 4, 30, 23)), event("a", utcTime(2024, 5, 1, 1)),
                      event("d", utcTime(2024, 5, 2, 7, 10))}};
  devin.analyticsExtracted = {"/r"};
  const auto output = devin.hourlyProjection({"/r", "/missing"}, {}, at, lookup());
  ASSERT_EQ(output.days.size(), 2u);
  EXPECT_EQ(output.days[0].day, "2024-05-01");
  EXPECT_EQ(output.days[0].partition.total, 5);  // the repeated key counts once
  EXPECT_EQ(output.days[1].partition.total, 5);
  EXPECT_EQ(output.window, (TimeInterval{utcTime(2024, 5, 1), 2 * 86400.0}));
  // A minute later is still the same day and the stamp is still 0, so the memo answers and the
  // build count stays at 1.
  EXPECT_EQ(devin.hourlyProjection({"/r", "/missing"}, {}, at + 60, lookup()), output);
  EXPECT_EQ(devin.diagnosticHourlyBuilds(), 1);
  EXPECT_NE(devin.hourlyProjection({"/r", "/missing"}, {}, at + 86400, lookup()).checkpoint,
            output.checkpoint);
}

}  // namespace
}  // namespace oskel::engine
