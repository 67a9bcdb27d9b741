/*
 * Checks which inputs move the state's revision and change time, and what its overlay does to a
 * fleet snapshot. Updates are fed in sequence to one state, so the expected counts add up from
 * step to step.
 */
#include "engine/core/limits/shadow_fleet_state.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/core/limits/limit_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;

APIPriceTable prices() {
  APIPriceTable t;
  t.tableID = "t";
  t.source = "tests";
  t.version = "1";
  t.models["m"] =
      APIModelPrices{"1", "2", "0.5", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  return t;
}

// One complete day with 10 input tokens and the given output, all under the model m that the price
// table knows.
TokenRecordSnapshot daySnapshot(Instant day, std::int64_t output) {
  DailyTokenRecord today;
  today.dayStart = day;
  today.isComplete = true;
  RecordedTokens t;
  t.input = 10;
  t.output = output;
  today.modelBreakdown = std::vector<ModelTokenRecord>{{TokenModelKey{std::nullopt, "m"}, t, true}};
  return TokenRecordSnapshot(AgentKind::claude, {}, today, day, std::nullopt);
}

LimitPolicySnapshot limitSnapshot(double share, std::optional<Instant> deadline = std::nullopt) {
  LimitAccount account;
  account.id = AccountID("a");
  account.windows.push_back(window("w", share, kNow));
  return LimitPolicySnapshot{{account}, WindowID("w"), deadline};
}

// A price table alone adds nothing to lay over, so even the reporting frame, which an overlay
// would clear, comes back.
TEST(ShadowFleetState, EmptyStateLeavesFleetAlone) {
  FleetSnapshot fleet;
  fleet.revision = 5;
  fleet.reportingFrame = ReportingFrame{};
  EXPECT_EQ(ShadowFleetState(prices()).applying(fleet), fleet);
}

TEST(ShadowFleetState, Limits) {
  ShadowFleetState s;
  EXPECT_TRUE(s.updateLimits(limitSnapshot(0.5), {}, kNow));
  EXPECT_EQ(s.revision(), 1u);
  EXPECT_EQ(s.changedAt(), kNow);
  EXPECT_FALSE(
      s.updateLimits(limitSnapshot(0.5, kNow + 60), {}, kNow + 1));  // only the deadline moved
  EXPECT_EQ(s.revision(), 1u);
  const std::vector<SourceHealth> health{
      SourceHealth{ClientKind::codex, "src", std::nullopt, std::nullopt, "down"}};
  EXPECT_TRUE(s.updateLimits(limitSnapshot(0.5), health, kNow + 2));
  EXPECT_TRUE(s.updateLimits(limitSnapshot(0.6), health, kNow + 3));
  EXPECT_EQ(s.revision(), 3u);

  // Three changes were counted above, so 5 becomes 8. The fleet's health entries come first and
  // the state's follow.
  FleetSnapshot fleet;
  fleet.revision = 5;
  fleet.changedAt = kNow + 100;
  fleet.health.push_back(
      SourceHealth{ClientKind::claude, "first", std::nullopt, std::nullopt, std::nullopt});
  fleet.totals.today.runCoverage = DayRunCoverage{};
  const auto out = s.applying(fleet);
  EXPECT_EQ(out.revision, 8u);
  EXPECT_EQ(out.changedAt, kNow + 100);  // the fleet's own time is newer
  ASSERT_EQ(out.health.size(), 2u);
  EXPECT_EQ(out.health[0].sourceID, "first");
  EXPECT_EQ(out.limits, limitSnapshot(0.6).accounts);
  EXPECT_EQ(out.tightestLimitID, WindowID("w"));
  EXPECT_FALSE(out.totals.today.runCoverage);

  // A missing fleet revision counts as 0 and a missing time as the distant past, which leaves the
  // state's own 3 and kNow + 3.
  fleet.revision.reset();
  fleet.changedAt.reset();
  const auto bare = s.applying(fleet);
  EXPECT_EQ(bare.revision, 3u);
  EXPECT_EQ(bare.changedAt, kNow + 3);
}

TEST(ShadowFleetState, Prices) {
  const Instant day{1000};
  // Without a table the call returns before it looks at its input.
  EXPECT_FALSE(ShadowFleetState().updatePrices(std::vector{daySnapshot(day, 5)}, day, kNow));

  ShadowFleetState s(prices());
  EXPECT_TRUE(s.updatePrices(std::vector{daySnapshot(day, 5)}, day, kNow));
  // 10 input tokens at 1 plus 5 output tokens at 2 make 20.
  EXPECT_EQ(s.price()->pricedValue.minorUnits, 20);
  EXPECT_EQ(s.priceEvaluationCount(), 1u);
  EXPECT_FALSE(s.updatePrices(std::vector{daySnapshot(day, 5)}, day, kNow));
  // Sessions are not part of the compared input, so a new one does not lead to another evaluation.
  auto withSessions = daySnapshot(day, 5);
  withSessions.sessions.push_back(SessionTokenRecord{});
  EXPECT_FALSE(s.updatePrices(std::vector{withSessions}, day, kNow));
  EXPECT_EQ(s.priceEvaluationCount(), 1u);

  // Losing a price is a change like gaining one, so it brings the revision to 2. The next day is
  // evaluated too, but nothing follows nothing and the revision stays.
  EXPECT_TRUE(s.reanchorPrices(day + 86400, kNow + 1));  // no record of the new day: no price
  EXPECT_FALSE(s.price());
  EXPECT_EQ(s.priceEvaluationCount(), 2u);
  EXPECT_FALSE(s.reanchorPrices(day + 86400 * 2, kNow + 2));  // still none: counted, unchanged
  EXPECT_EQ(s.priceEvaluationCount(), 3u);
  EXPECT_EQ(s.revision(), 2u);
}

// One change on top of the largest 64-bit value wraps to 0.
TEST(ShadowFleetState, RevisionWrapsWithoutSignedOverflow) {
  ShadowFleetState s;
  ASSERT_TRUE(s.updateLimits(limitSnapshot(0.5), {}, kNow));
  FleetSnapshot fleet;
  fleet.revision = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(s.applying(fleet).revision, 0u);
}

}  // namespace
}  // namespace oskel::engine
