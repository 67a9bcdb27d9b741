/*
 * Checks what LimitPolicy keeps between calls: the latest reading of each root, the epoch of each
 * root and the samples that projections are built on. Readings go in through ingest, and the tests
 * then look at sources, rootEpochs, samples and seriesCount. The order of the ingest calls matters
 * throughout, because each step starts from the state the one before it left.
 */
#include "engine/core/limits/limit_policy.h"

#include <gtest/gtest.h>

#include "engine/core/limits/limit_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
constexpr auto kLocal = AccountBinding::localRootEpoch;
constexpr auto kVerified = AccountBinding::verifiedAccount;

// Ten thousand seconds ahead, so no cycle ends while readings stamped at or before kNow arrive.
// kNow is constexpr, so this constant does not depend on the order in which files are initialised.
const Instant kReset = kNow + 10000;

// A reading bound to its root only. The account id that the policy stores for it is derived, not
// the raw text, which is why the tests read ids back from sources.
PassiveLimitObservation localReading(const std::string& root, const std::string& raw,
                                     Instant at = kNow) {
  return reading(root, raw, kLocal, {window("w", 0.1, at, kReset, 18000)}, at);
}

// A reading stamped even one second after the present is dropped whole and leaves no source
// behind, while one stamped exactly at the present is taken.
TEST(LimitPolicy, TimeAndSizeBounds) {
  LimitPolicy p;
  p.ingest(localReading("/future", "a", kNow + 1), kNow);
  EXPECT_TRUE(p.sources().empty());
  p.ingest(localReading("/now", "a", kNow), kNow);
  EXPECT_EQ(p.sources().size(), 1u);

  // The ceiling is 512 distinct windows over all roots together. A reading that would pass it is
  // refused as a whole, not cut down: 513 fail alone, and 512 fail while /now still holds one of
  // its own.
  std::vector<LimitWindow> many;
  for (int i = 0; i < 513; ++i) many.push_back(window("w" + std::to_string(i), 0.1, kNow));
  p.ingest(reading("/many", "a", kLocal, many, kNow), kNow);
  EXPECT_FALSE(p.sources().count("/many"));
  many.pop_back();
  p.ingest(reading("/many", "a", kLocal, many, kNow), kNow);  // 513 distinct with "/now"'s window
  EXPECT_FALSE(p.sources().count("/many"));
  p.ingest(reading("/now", "a", kLocal, {}, kNow),
           kNow);  // a complete reading of no windows frees them
  p.ingest(reading("/many", "a", kLocal, many, kNow), kNow);
  EXPECT_TRUE(p.sources().count("/many"));
}

// For a local binding the identity follows the root's generation. A repeated reading keeps it; an
// invalidation or a change of the raw account raises the generation, and the account gets a new id
// even when the raw name is the same.
TEST(LimitPolicy, EpochsAndGenerations) {
  LimitPolicy p;
  p.ingest(localReading("/r", "a"), kNow);
  const AccountID first = p.sources().at("/r").account.id;
  p.ingest(localReading("/r", "a"), kNow);
  EXPECT_EQ(p.rootEpochs().at("/r").generation, 0u);
  EXPECT_EQ(p.sources().at("/r").account.id, first);
  EXPECT_EQ(p.seriesCount(), 1u);

  auto invalidating = localReading("/r", "a");
  invalidating.invalidatesAccount = true;
  p.ingest(invalidating, kNow);
  // A second invalidation in a row must not raise the generation again, so it stays at 1.
  p.ingest(invalidating, kNow);
  // lastSeen is taken from the result itself, which leaves the raw account, the generation and the
  // flag as the fields really compared.
  EXPECT_EQ(p.rootEpochs().at("/r"),
            (LimitPolicy::RootEpoch{"a", 1, true, p.rootEpochs().at("/r").lastSeen}));
  EXPECT_FALSE(p.sources().count("/r"));
  EXPECT_EQ(p.seriesCount(), 0u);
  p.ingest(localReading("/r", "a"), kNow);
  EXPECT_EQ(p.rootEpochs().at("/r").generation, 1u);
  EXPECT_FALSE(p.rootEpochs().at("/r").invalidated);
  const AccountID second = p.sources().at("/r").account.id;
  EXPECT_NE(second, first);

  p.ingest(localReading("/r", "b"), kNow);  // another account behind the root
  EXPECT_EQ(p.rootEpochs().at("/r").generation, 2u);
  EXPECT_NE(p.sources().at("/r").account.id, second);
  // The series of the earlier epoch is gone and the new one starts with a single sample, so
  // samples of two accounts do not mix in one projection.
  EXPECT_EQ(p.seriesCount(), 1u);
  EXPECT_EQ(p.samples(p.sources().at("/r").account.windows[0].id).size(), 1u);

  // A verified account keeps one identity across roots.
  p.ingest(reading("/x", "acct", kVerified, {window("v", 0.1, kNow)}, kNow), kNow);
  p.ingest(reading("/y", "acct", kVerified, {window("v", 0.1, kNow)}, kNow), kNow);
  EXPECT_EQ(p.sources().at("/x").account.id, AccountID("acct"));
  EXPECT_EQ(p.sources().at("/y").account.windows[0].id, WindowID("v"));
}

// At most 64 roots are remembered. A new root is turned away while every held root has a reading,
// and otherwise takes the place of one that has none.
TEST(LimitPolicy, RootsWithoutStateAreForgottenForNewOnes) {
  LimitPolicy p;
  for (int i = 0; i < 64; ++i) p.ingest(localReading("/r" + std::to_string(i), "a"), kNow);
  p.ingest(localReading("/extra", "a"), kNow);
  EXPECT_FALSE(p.rootEpochs().count("/extra"));  // every root holds a reading

  auto invalidating = localReading("/r7", "a");
  invalidating.invalidatesAccount = true;
  p.ingest(invalidating, kNow);  // /r7 now holds no reading, at generation 1
  p.ingest(localReading("/extra", "a"), kNow);
  EXPECT_TRUE(p.sources().count("/extra"));
  EXPECT_FALSE(p.rootEpochs().count("/r7"));
  EXPECT_EQ(p.rootEpochs().size(), 64u);

  // The returning root starts above every generation issued, so it cannot
  // take the ids of its own earlier epochs.
  invalidating.sourceRoot = "/extra";
  // A brand new root starts at 2 rather than 0, one above the 1 that /r7 reached. Invalidating it
  // issues 3, so /r7 comes back at 4.
  EXPECT_EQ(p.rootEpochs().at("/extra").generation, 2u);
  p.ingest(invalidating, kNow);  // /extra at generation 3 now holds no reading
  p.ingest(localReading("/r7", "a"), kNow);
  EXPECT_FALSE(p.rootEpochs().count("/extra"));
  EXPECT_EQ(p.rootEpochs().at("/r7").generation, 4u);
}

// A complete reading replaces the window list, while a partial one only adds or updates windows.
// Both are weighed by time, the complete one as a whole and the partial one by window.
TEST(LimitPolicy, CompleteAndPartialReadings) {
  LimitPolicy p;
  const Instant t0 = kNow - 100;
  p.ingest(reading("/r", "a", kLocal, {window("x", 0.2, t0), window("y", 0.3, t0)}, t0), kNow);
  // The lambda returns a copy of the list, so each call shows the state at that moment and no
  // reference outlives a later ingest.
  const auto& held = [&] { return p.sources().at("/r").account.windows; };
  const WindowID x = held()[0].id;

  // An older complete reading is ignored; an older partial one merges window by window.
  p.ingest(reading("/r", "a", kLocal, {window("x", 0.9, t0 - 10)}, t0 - 10), kNow);
  EXPECT_EQ(held().size(), 2u);
  auto partial = reading("/r", "a", kLocal, {window("x", 0.9, t0 - 10), window("z", 0.5, t0 - 10)},
                         t0 - 10, false);
  p.ingest(partial, kNow);
  ASSERT_EQ(held().size(), 3u);
  // The older partial reading adds z, but does not move the source's own time back from t0.
  EXPECT_EQ(p.sources().at("/r").observedAt, t0);
  for (const auto& w : held())
    if (w.id == x) {
      EXPECT_EQ(w.usedShare->value, 0.2);
    }  // the held window is newer

  // Equal stamps: the new window wins, the held plan stays.
  auto withPlan = reading("/r", "a", kLocal, {window("x", 0.25, t0)}, t0, false);
  withPlan.account.plan = observed(std::string("pro"), t0);
  p.ingest(withPlan, kNow);
  withPlan.account.plan = observed(std::string("plus"), t0);
  withPlan.account.windows[0].usedShare = observed(0.3, t0);
  p.ingest(withPlan, kNow);
  EXPECT_EQ(p.sources().at("/r").account.plan->value, "pro");
  for (const auto& w : held())
    if (w.id == x) {
      EXPECT_EQ(w.usedShare->value, 0.3);
    }

  // A complete reading that omits windows removes them and prunes their series.
  p.ingest(reading("/r", "a", kLocal, {window("x", 0.4, kNow, kReset)}, kNow), kNow);
  EXPECT_EQ(held().size(), 1u);
  EXPECT_EQ(p.seriesCount(), 1u);
}

// A series is the run of samples within one limit cycle, from which a run-out is projected. It
// goes on while the share does not fall, the window length stays the same and the reset moves by
// no more than 60 s.
TEST(LimitCycleSamples, SeriesRules) {
  LimitPolicy p;
  const auto feed = [&](double share, Instant at, Instant reset,
                        std::optional<double> duration = 18000, bool breaks = false) {
    auto r = reading("/r", "acct", kVerified, {window("w", share, at, reset, duration)}, at, false);
    r.breaksProjectionSeries = breaks;
    p.ingest(r, kNow);
    return p.samples(WindowID("w"));
  };
  // Shares that are negative or not a number leave no sample, but negative zero counts as zero and
  // is kept.
  EXPECT_TRUE(feed(-0.1, kNow - 900, kReset).empty());
  EXPECT_TRUE(feed(NAN, kNow - 900, kReset).empty());
  EXPECT_EQ(feed(-0.0, kNow - 900, kReset).size(), 1u);
  EXPECT_EQ(feed(0.1, kNow - 900, kReset).size(), 1u);  // same evidence time
  EXPECT_EQ(feed(0.1, kNow - 800, kReset + 60).size(), 2u);
  const std::string key = p.samples(WindowID("w"))[0].cycleKey;
  EXPECT_EQ(feed(0.1, kNow - 700, kReset).size(), 3u);  // an equal share continues
  // 61 s is just past the tolerance, so a new cycle begins. Its key comes from the window id and
  // the new reset time.
  auto restarted = feed(0.2, kNow - 600, kReset + 61);
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_NE(restarted[0].cycleKey, key);
  EXPECT_EQ(restarted[0].cycleKey,
            LimitIdentity::opaque(
                {"w", std::to_string(static_cast<long long>((kReset + 61).unixSeconds())) + ".0"}));
  // In each of these three calls one thing breaks the series, and one sample is left where a
  // continued series would hold two.
  EXPECT_EQ(feed(0.1, kNow - 500, kReset + 61).size(), 1u);                // a falling share
  EXPECT_EQ(feed(0.2, kNow - 400, kReset + 61, std::nullopt).size(), 1u);  // the length changed
  EXPECT_EQ(feed(0.3, kNow - 300, kReset + 61, std::nullopt, true).size(), 1u);

  LimitPolicy q;
  // A series is capped at 128 samples. The first is kept as the anchor of the slope and the oldest
  // after it go: of 130 samples, numbers 1 and 2 are dropped, so number 3 follows number 0.
  for (int i = 0; i < 130; ++i) {
    q.ingest(reading("/r", "acct", kVerified, {window("w", 0.001 * i, kNow - 1000 + i, kReset)},
                     kNow - 1000 + i, false),
             kNow);
  }
  const auto series = q.samples(WindowID("w"));
  ASSERT_EQ(series.size(), 128u);
  EXPECT_EQ(series[0].observedAt, kNow - 1000);
  EXPECT_EQ(series[1].observedAt, kNow - 1000 + 3);
}

}  // namespace
}  // namespace oskel::engine
