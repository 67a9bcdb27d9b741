/*
 * Feeds hand-built limit readings into a LimitPolicy and checks the snapshot it gives for a chosen
 * instant: how fresh a window is, how readings of one account from two roots merge, which window
 * counts as tightest, when a rising share is projected to run out and when the next deadline
 * falls. Both ingest and snapshot are handed the present as an argument, so time moves only by
 * arithmetic on kNow. Several cases sit on either side of a bound, and moving that bound in the
 * policy means moving them too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/limits/limit_policy.h"
#include "engine/core/limits/limit_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
constexpr auto kVerifiedAccount = AccountBinding::verifiedAccount;

// At 18000 s, and for a missing, non-finite or negative length, the interval is a flat 1800 s.
// Above 18000 it is 5% of the length: 18001 gives 900.05 and 86400 gives 4320. The cap is 21600,
// which a week already meets, since 5% of 604800 would be 30240.
TEST(LimitPolicySnapshot, StaleInterval) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> duration;
    double expected;
  } cases[] = {{std::nullopt, 1800}, {NAN, 1800},   {inf, 1800},     {-5, 1800},  {18000, 1800},
               {18001, 900.05},      {86400, 4320}, {604800, 21600}, {1e9, 21600}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(LimitPolicy::staleInterval(c.duration), c.expected);
}

TEST(LimitPolicySnapshot, EmptyPolicy) {
  LimitPolicy p;
  EXPECT_EQ(p.snapshot(kNow), LimitPolicySnapshot{});
}

// The bound itself counts as stale: a week's window is fresh at an age of 21599 s and stale at
// 21600. A reset that falls exactly on the present is already due, whatever the age of the
// reading.
TEST(LimitPolicySnapshot, FreshnessAndStaleness) {
  const struct {
    const char* name;
    std::optional<double> share;
    double age;
    std::optional<double> resetIn;
    double duration;
    LimitFreshness expected;
  } cases[] = {
      {"5h read 29 min ago", 0.5, 29 * 60, 3600, 18000, LimitFreshness::fresh},
      {"5h read 31 min ago", 0.5, 31 * 60, 3600, 18000, LimitFreshness::stale},
      {"7d read under 6 h ago", 0.5, 21599, 86400, 604800, LimitFreshness::fresh},
      {"7d read 6 h ago", 0.5, 21600, 86400, 604800, LimitFreshness::stale},
      {"24h read 4320 s ago", 0.5, 4320, 3600, 86400, LimitFreshness::stale},
      {"reset passed", 0.5, 1, 0, 18000, LimitFreshness::resetDue},
      {"no share", std::nullopt, 1, 3600, 18000, LimitFreshness::stale},
  };
  for (const auto& c : cases) {
    LimitPolicy p;
    // The evidence and the reading carry the same time, so only the row's age and reset decide the
    // outcome.
    const Instant at = kNow - c.age;
    p.ingest(reading("/r", "acct", kVerifiedAccount,
                     {window("w", c.share, at,
                             c.resetIn ? std::optional<Instant>(kNow + *c.resetIn) : std::nullopt,
                             c.duration)},
                     at),
             kNow);
    const auto snap = p.snapshot(kNow);
    ASSERT_EQ(snap.accounts.size(), 1u) << c.name;
    const auto& w = snap.accounts[0].windows.at(0);
    EXPECT_EQ(w.freshness, c.expected) << c.name;
    // The stale time hangs on the evidence for the share, so a window without a share is stale yet
    // has no moment at which it became so.
    EXPECT_EQ(w.staleAt.has_value(), c.share.has_value()) << c.name;
  }
}

// The merge works per window, not per reading. Both readings are of the same time, yet x comes
// from /a, whose evidence is 10 s old against 20 s, while y and the display name come from /b.
TEST(LimitPolicySnapshot, OneAccountFromTwoRoots) {
  LimitPolicy p;
  auto a = reading("/a", "acct", kVerifiedAccount,
                   {window("x", 0.5, kNow - 10), window("y", 0.1, kNow - 5)}, kNow - 5);
  auto b = reading("/b", "acct", kVerifiedAccount,
                   {window("x", 0.4, kNow - 20), window("y", 0.2, kNow - 5)}, kNow - 5);
  a.account.displayName = "from a";
  b.account.displayName = "from b";
  p.ingest(a, kNow);
  p.ingest(b, kNow);
  const auto snap = p.snapshot(kNow);
  ASSERT_EQ(snap.accounts.size(), 1u);
  EXPECT_EQ(snap.accounts[0].displayName, "from b");
  ASSERT_EQ(snap.accounts[0].windows.size(), 2u);
  EXPECT_EQ(snap.accounts[0].windows[0].usedShare->value, 0.5);  // the newer evidence
  EXPECT_EQ(snap.accounts[0].windows[1].usedShare->value, 0.2);  // a tie goes to the later root
}

// The ids are picked so that sorting by id cannot give the expected answers: c-early must beat
// b-high, and the two ids that begin with 0 must lose to it despite their larger share of 0.99.
TEST(LimitPolicySnapshot, TightestWindowOrder) {
  const Instant reset = kNow + 7200;
  auto exhausted = window("a-exhausted", 1.0, kNow - 10, reset, 18000);
  auto high = window("b-high", 0.8, kNow - 10, reset, 18000);
  auto early = window("c-early", 0.8, kNow - 10, kNow + 3600, 18000);
  auto scoped = window("0-scoped", 0.99, kNow - 10, reset, 604800, LimitKind::weeklyScoped);
  auto spend = window("0-spend", 0.99, kNow - 10, reset, 18000, LimitKind::spend);
  const auto tightest = [&](std::vector<LimitWindow> ws,
                            AccountBinding binding = kVerifiedAccount) {
    LimitPolicy p;
    p.ingest(reading("/r", "acct", binding, std::move(ws), kNow - 10), kNow);
    return p.snapshot(kNow).tightestLimitID;
  };
  EXPECT_EQ(tightest({high, exhausted, early}), WindowID("a-exhausted"));
  EXPECT_EQ(tightest({high, early}), WindowID("c-early"));  // equal shares: the earlier reset
  EXPECT_EQ(tightest({scoped, spend, high}), WindowID("b-high"));
  EXPECT_EQ(tightest({high}, AccountBinding::unresolved), std::nullopt);
  // Being active does not qualify a scoped window by itself. Once it also names a model it
  // competes on its share, and 0.99 beats 0.8.
  scoped.isActive = observed(true, kNow - 10);
  EXPECT_EQ(tightest({scoped, spend, high}), WindowID("b-high"));  // no model, no surface
  scoped.scope.modelID = "gpt-5";
  EXPECT_EQ(tightest({scoped, spend, high}), WindowID("0-scoped"));
}

// The slope is 0.2 over 1,000 s, or 0.0002 a second, and 0.7 is left: 0.7 / 0.0002 = 3,500 s. The
// last sample is taken at kNow, so the run-out lies well before the reset at 20,000 s.
TEST(LimitPolicySnapshot, ProjectionAndEarlierRunOutWins) {
  LimitPolicy p;
  const Instant reset = kNow + 20000;
  // "fast" rises 0.1 -> 0.3 over 1,000 s: out 3,500 s after its last sample.
  for (int i = 0; i < 3; ++i) {
    const Instant at = kNow - 1000 + 500 * i;
    p.ingest(reading("/r", "acct", kVerifiedAccount,
                     {window("fast", 0.1 + 0.1 * i, at, reset, 18000),
                      window("slow", 0.6, at, reset, 18000)},
                     at, false),
             kNow);
  }
  const auto snap = p.snapshot(kNow);
  const auto& fast = snap.accounts[0].windows[0];
  ASSERT_TRUE(fast.projection);
  EXPECT_EQ(fast.projection->observations, 3);
  EXPECT_NEAR(fast.projection->runsOutAt - kNow, 3500, 1e-6);
  EXPECT_FALSE(snap.accounts[0].windows[1].projection);  // a flat line
  // A projected run-out before the reset outranks a larger share: fast stands at 0.3 and slow at
  // 0.6.
  EXPECT_EQ(snap.tightestLimitID, WindowID("fast"));
  // The next deadline is the earliest future stale time, reset or run-out.
  EXPECT_EQ(snap.nextDeadline, kNow + 1800);
}

// A span of 58 s fails although it exceeds 5% of the 600 s window, so a fixed minimum applies too.
// For a week the span must reach 30240 s: two steps of 15000 fall short, two of 15120 just meet
// it. In the reset case the share climbs 0.1 in 1,000 s with 0.8 left, so it would run out after
// 8,000 s, past the reset at 5,000.
TEST(LimitPolicySnapshot, ProjectionConditions) {
  const struct {
    const char* name;
    int samples;
    double spacing;
    double duration;
    double lastShare;
    double resetIn;
    bool projects;
  } cases[] = {
      {"two samples", 2, 3000, 18000, 0.5, 20000, false},
      {"span of 58 s", 3, 29, 600, 0.5, 20000, false},
      {"7-day span short of 5%", 3, 15000, 604800, 0.5, 200000, false},
      {"7-day span of 5%", 3, 15120, 604800, 0.5, 200000, true},
      {"runs out after the reset", 3, 500, 18000, 0.2, 5000, false},
      {"already exhausted", 3, 500, 18000, 1.0, 5000, true},
  };
  for (const auto& c : cases) {
    LimitPolicy p;
    for (int i = 0; i < c.samples; ++i) {
      // Samples run from oldest to newest, with the last at kNow and each earlier one 0.05 lower,
      // so the span is the spacing times one less than the count.
      const double age = c.spacing * (c.samples - 1 - i);
      const double share = c.lastShare - 0.05 * (c.samples - 1 - i);
      p.ingest(reading("/r", "acct", kVerifiedAccount,
                       {window("w", share, kNow - age, kNow + c.resetIn, c.duration)}, kNow - age,
                       false),
               kNow);
    }
    const auto w = p.snapshot(kNow).accounts[0].windows[0];
    EXPECT_EQ(w.projection.has_value(), c.projects) << c.name;
    if (c.lastShare >= 1 && w.projection) {
      EXPECT_EQ(w.projection->runsOutAt, kNow) << c.name;
    }
  }
}

TEST(LimitPolicySnapshot, SelectionOutlivesStaleReadings) {
  LimitPolicy p;
  p.ingest(
      reading("/r", "acct", kVerifiedAccount, {window("w", 0.5, kNow, kNow + 86400, 18000)}, kNow),
      kNow);
  EXPECT_EQ(p.snapshot(kNow).tightestLimitID, WindowID("w"));
  const auto later = p.snapshot(kNow + 3600);  // stale now, but still held
  EXPECT_EQ(later.accounts[0].windows[0].freshness, LimitFreshness::stale);
  EXPECT_EQ(later.tightestLimitID, WindowID("w"));
  EXPECT_EQ(later.nextDeadline, kNow + 86400);  // a stale window still gives its reset
  // This complete reading drops w, and with it the selection. Its window v is 3601 s old on
  // arrival, past the 1800 s bound, and a window that was not chosen while fresh does not become
  // the tightest.
  p.ingest(reading("/r", "acct", kVerifiedAccount, {window("v", 0.1, kNow - 1)}, kNow + 3600),
           kNow + 3600);
  EXPECT_EQ(p.snapshot(kNow + 3600).tightestLimitID, std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
