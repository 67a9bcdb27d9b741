/*
 * Covers the activity query's gap rules, the order of sessions, the two clock predicates and the
 * edges of the 90-day window.
 */
#include "engine/core/model/token_activity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/time.h"

namespace oskel::engine {
namespace {

TEST(TokenActivityQuery, GapsPerKind) {
  // Only claude gets its own gap, so codex and devin show the two defaults.
  auto q = TokenActivityQuery::make(Instant{0}, Instant{3600}, {{AgentKind::claude, 120}});
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->gap(AgentKind::claude), 120);
  EXPECT_EQ(q->gap(AgentKind::codex), 600);
  EXPECT_EQ(q->gap(AgentKind::devin), 300);
  EXPECT_TRUE(q->interval.bins.empty());

  EXPECT_FALSE(TokenActivityQuery::make(Instant{0}, Instant{3600}, {{AgentKind::codex, -1}}).ok());
  EXPECT_FALSE(
      TokenActivityQuery::make(Instant{0}, Instant{3600}, {{AgentKind::codex, INFINITY}}).ok());
  EXPECT_FALSE(
      TokenActivityQuery::make(Instant{0}, Instant{3600}, {{AgentKind::codex, std::nan("")}}).ok());
  EXPECT_FALSE(TokenActivityQuery::make(Instant{3600}, Instant{0}).ok());
  // Zero is the lowest gap allowed, unlike the -1, infinity and NaN refused above.
  EXPECT_TRUE(TokenActivityQuery::make(Instant{0}, Instant{1}, {{AgentKind::codex, 0}}).ok());
}

TEST(TokenActivityResult, SessionOrderMatters) {
  TokenSessionActivity a;
  a.session = {AgentKind::codex, "/a", "1"};
  TokenSessionActivity b;
  b.session = {AgentKind::claude, "/z", "9"};
  TokenActivityResult r1{*TokenActivityQuery::make(Instant{0}, Instant{1}), {a, b}, {}, true};
  TokenActivityResult r2 = r1;
  // The kind text decides before root and id are looked at: "claude" moves ahead of "codex"
  // although "/z" and "9" sort after "/a" and "1". Equality compares the sessions in sequence, so
  // the reordered result differs from the first.
  std::sort(r2.sessions.begin(), r2.sessions.end(), activitySessionOrder);
  EXPECT_EQ(r2.sessions[0].client(), AgentKind::claude);
  EXPECT_NE(r1, r2);
}

TEST(TokenActivity, ClockBases) {
  using B = OutputTimestampBasis;
  EXPECT_TRUE(isFallbackClock(B::lastAcceptedTokenEventFallback));
  EXPECT_TRUE(isFallbackClock(B::nodeCreatedFallback));
  EXPECT_TRUE(isFallbackClock(B::messageUpdatedFallback));
  EXPECT_TRUE(isFallbackClock(B::messageCreatedColumnFallback));
  EXPECT_FALSE(isFallbackClock(B::assistantMessage));
  // An unavailable basis counts as unknown but not as a fallback; the two predicates answer
  // separate questions.
  EXPECT_FALSE(isFallbackClock(B::cachedEventBasisUnavailable));
  EXPECT_TRUE(isUnknownClockBasis(std::nullopt));
  EXPECT_TRUE(isUnknownClockBasis(B::cachedEventBasisUnavailable));
  EXPECT_FALSE(isUnknownClockBasis(B::messageCreated));
}

TEST(TokenActivity, Within90LocalDays) {
  // The 89 days back from this date run through a leap-year February, which makes the expected day
  // 2023-12-03.
  base::LocalDay captureDay{2024, 3, 1};
  Instant captured = base::startOfLocalDay(captureDay) + 15 * 3600.0;
  Instant earliest = base::startOfLocalDay(base::addDays(captureDay, -89));  // 2023-12-03
  auto range = [](Instant s, Instant e) { return *TokenIntervalQuery::make(s, e); };
  EXPECT_EQ(base::formatDayKey(base::addDays(captureDay, -89)), "2023-12-03");
  // Both edges belong to the window, and one second beyond either of them is enough to fall
  // outside.
  EXPECT_TRUE(isWithin90LocalDays(range(earliest, captured), captured));
  EXPECT_FALSE(isWithin90LocalDays(range(earliest - 1, captured), captured));
  EXPECT_FALSE(isWithin90LocalDays(range(earliest, captured + 1), captured));
}

}  // namespace
}  // namespace oskel::engine
