/*
 * Feeds the builder small hand-made evidence and checks the spans, the untimed facts, the
 * filtering and the lanes. The local build() helper fixes the query to 2 May 2024 UTC and reads
 * exactly at its end with both completeness flags set, so its lanes count as current through the
 * end. The last test calls the builder directly, in a zone with summer time.
 */
#include "engine/core/tokens/token_activity_builder.h"

#include <gtest/gtest.h>

#include "engine/core/tokens/token_test_support.h"

namespace oskel::engine {
namespace {

using testing::evidenceItem;
using testing::utcTime;

const Instant kStart = utcTime(2024, 5, 2, 0);
const Instant kEnd = utcTime(2024, 5, 3, 0);

TokenActivityResult build(const std::vector<UsageIntervalEvidence>& evidence,
                          AgentKind client = AgentKind::claude) {
  auto query = *TokenActivityQuery::make(kStart, kEnd);
  return TokenActivityBuilder::build(query, evidence, TokenCalendar::utc(), kEnd, true, true,
                                     client, std::nullopt);
}

TEST(TokenActivityBuilder, GapsCutSpans) {
  const Instant ten = utcTime(2024, 5, 2, 10);
  for (auto kind : {AgentKind::codex, AgentKind::claude}) {
    std::vector<UsageIntervalEvidence> items;
    // The silences are 599 and 601 seconds. For codex the first joins and the second cuts, giving
    // {0, 599} and {1200}; the shorter gap of claude cuts at both.
    for (double offset : {0.0, 599.0, 1200.0})
      items.push_back(evidenceItem("s", ten + offset, std::nullopt, kind));
    auto r = build(items, kind);
    ASSERT_EQ(r.sessions.size(), 1u);
    const auto& spans = r.sessions[0].spans;
    if (kind == AgentKind::codex) {
      ASSERT_EQ(spans.size(), 2u);
      EXPECT_EQ(spans[0].recordCount, 2);
      EXPECT_EQ(spans[0].end, ten + 599.0);
    } else {
      EXPECT_EQ(spans.size(), 3u);
    }
  }
  // Exactly one gap apart opens a new span.
  auto r = build({evidenceItem("s", ten), evidenceItem("s", ten + 300)});
  EXPECT_EQ(r.sessions[0].spans.size(), 2u);
}

TEST(TokenActivityBuilder, WorkspacesSplitSpans) {
  const Instant t = utcTime(2024, 5, 2, 10);
  auto b = evidenceItem("s", t);
  b.workspace = "/b";
  auto a = evidenceItem("s", t);
  a.workspace = "/a";
  // /b goes in first, yet /a leads, because the workspace decides between records of one instant.
  auto r = build({b, a});
  const auto& s = r.sessions.at(0);
  ASSERT_EQ(s.spans.size(), 2u);
  EXPECT_EQ(s.spans[0].workspace, "/a");
  EXPECT_FALSE(s.workspace);

  auto none = evidenceItem("s", t + 1);
  // A missing workspace differs from /a, so a record one second later still opens a span, and the
  // session is left without a workspace.
  auto one = build({a, none}).sessions.at(0);
  EXPECT_EQ(one.spans.size(), 2u);
  EXPECT_FALSE(one.workspace);
  EXPECT_EQ(build({a}).sessions.at(0).workspace, "/a");
}

TEST(TokenActivityBuilder, UndatedRecords) {
  auto d1 = evidenceItem("s", std::nullopt, "2024-05-02");
  d1.bucket.recordCount = 2;
  auto d2 = evidenceItem("s", std::nullopt, "2024-05-02");
  d2.bucket.recordCount = 5;
  auto noDay = evidenceItem("s", std::nullopt);
  noDay.bucket.recordCount = 1;
  auto s = build({d1, d2}).sessions.at(0);
  EXPECT_TRUE(s.spans.empty());
  EXPECT_FALSE(s.firstRecordAt);
  // The session's clock flags are gathered from all its records, so they are set even where there
  // are no spans.
  EXPECT_TRUE(s.hasUnknownClockBasis);
  EXPECT_EQ(s.daysWithUnknownTime, std::vector<std::string>{"2024-05-02"});
  // The counts 2 and 5 add up although both records share one listed day.
  EXPECT_EQ(s.unknownTimeRecordCount, 7);
  EXPECT_FALSE(s.hasUndatedRecords);

  noDay.bucket.recordCount.reset();
  // One record without a count clears the sum of 7 that the other two would give.
  s = build({d1, d2, noDay}).sessions.at(0);
  EXPECT_TRUE(s.hasUndatedRecords);
  EXPECT_FALSE(s.unknownTimeRecordCount);
}

TEST(TokenActivityBuilder, KeepingAndOrder) {
  // Both z records are dropped: one lies on the excluded end, and the day of the other ends
  // exactly at kStart. The rest go in as b, a, c and come out as a, b, c.
  auto r = build({evidenceItem("z", kEnd), evidenceItem("z", std::nullopt, "2024-05-01"),
                  evidenceItem("b", std::nullopt, "2024-05-02"), evidenceItem("a", kStart),
                  evidenceItem("c", kStart, std::nullopt, AgentKind::codex)});
  ASSERT_EQ(r.sessions.size(), 3u);
  EXPECT_EQ(r.sessions[0].session.sessionID, "a");
  EXPECT_EQ(r.sessions[1].session.sessionID, "b");
  EXPECT_EQ(r.sessions[2].session.kind, AgentKind::codex);
  EXPECT_TRUE(r.lanes.at(0).contributed);

  // Evidence outside the range doesn't count as a contribution, so the lane can still be proven
  // empty.
  auto empty = build({evidenceItem("z", kEnd)});
  EXPECT_TRUE(empty.sessions.empty());
  EXPECT_TRUE(empty.lanes.at(0).provenEmpty);
}

TEST(TokenActivityBuilder, NinetyLocalDays) {
  auto berlin = *TokenCalendar::named("Europe/Berlin");
  const Instant captured = *berlin.instant(2024, 5, 2, 15);
  // 29 + 31 + 29 days lead from 3 February to 2 May 2024. Berlin's clocks go forward in between,
  // so taking 89 times 86400 seconds from midnight would land at 23:00 on 2 February.
  const Instant earliest = *berlin.instant(2024, 2, 3);  // 89 days before 2 May
  EXPECT_TRUE(TokenActivityBuilder::within90LocalDays(earliest, captured, captured, berlin));
  EXPECT_FALSE(
      TokenActivityBuilder::within90LocalDays(earliest - 86400, captured, captured, berlin));
  EXPECT_FALSE(TokenActivityBuilder::within90LocalDays(earliest, captured + 1, captured, berlin));

  auto query = *TokenActivityQuery::make(earliest, captured);
  // Read 10 seconds before the range ends, so the check on the end fails; moving the capture to
  // the end makes it pass.
  auto early = TokenActivityBuilder::build(query, {}, berlin, captured - 10, true, true,
                                           AgentKind::claude, "x");
  EXPECT_FALSE(early.within90LocalDays);
  auto later = TokenActivityBuilder::retarget(early, query, captured, berlin);
  EXPECT_TRUE(later.within90LocalDays);
  EXPECT_TRUE(later.lanes.at(0).provenEmpty);
  EXPECT_EQ(later.lanes.at(0).reason, "x");
}

}  // namespace
}  // namespace oskel::engine
