/*
 * Checks when a stored snapshot may be answered again and that a shared value is copied before its
 * first change. The memo cases run against one fixed capture time, and each store replaces the
 * state the earlier expectations relied on.
 */
#include "engine/core/tokens/token_snapshot_memo.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {
namespace {

const Instant kCaptured = Instant{700'000'000};

// Builds one session per element, its last event that many hours before the capture; an absent
// element leaves the session without an event time.
TokenRecordSnapshot snapshot(std::vector<std::optional<double>> hoursAgo) {
  TokenRecordSnapshot s;
  s.kind = AgentKind::claude;
  s.capturedAt = kCaptured;
  for (auto h : hoursAgo) {
    SessionTokenRecord r;
    if (h) r.lastEventAt = kCaptured - *h * 3600;
    s.sessions.push_back(r);
  }
  return s;
}

TEST(TokenSnapshotMemo, ReuseRules) {
  TokenSnapshotMemo fresh;
  EXPECT_FALSE(fresh.reused("k", kCaptured, false));

  TokenSnapshotMemo memo;
  memo.store(snapshot({2, 5}), "k", 86400, false);
  // The session five hours old is the first to leave a one-day look-back.
  EXPECT_EQ(memo.expiry(), kCaptured + 19 * 3600.0);
  auto hit = memo.reused("k", kCaptured + 18 * 3600.0, false);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->capturedAt, kCaptured + 18 * 3600.0);
  EXPECT_FALSE(memo.reused("k", kCaptured + 20 * 3600.0, false));
  EXPECT_FALSE(memo.reused("k", kCaptured - 1, false));
  EXPECT_FALSE(memo.reused("other", kCaptured, false));
  EXPECT_FALSE(memo.reused("k", kCaptured, true));

  memo.store(snapshot({}), "k", 86400, true);
  // Key and time both fit, so only the live rows of the stored scan refuse this.
  EXPECT_FALSE(memo.reused("k", kCaptured, false));

  memo.store(snapshot({48, std::nullopt}), "k", 86400, false);
  // The 48-hour session left the one-day window 24 hours before the capture, and the other has no
  // time, so neither sets a limit.
  EXPECT_EQ(memo.expiry(), kDistantFuture);
}

TEST(TokenIndirect, CopyOnWrite) {
  TokenIndirect<std::vector<int>> a(std::vector<int>{1, 2});
  auto b = a;
  b.mutableValue().push_back(3);
  EXPECT_EQ(a.value().size(), 2u);
  EXPECT_EQ(b.value().size(), 3u);
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace oskel::engine
