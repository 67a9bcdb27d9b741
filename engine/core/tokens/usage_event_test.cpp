/*
 * Checks the sums, the JSON forms and the session fold with small hand-built events, fed through
 * add and read back from the resulting fields or records. The helper gives its events one session
 * and dedup key, yet they all count, as adding does not compare them.
 */
#include "engine/core/tokens/usage_event.h"

#include <gtest/gtest.h>

#include "engine/core/access/scan_work.h"
#include "engine/core/tokens/token_test_support.h"

namespace oskel::engine {
namespace {

using testing::utcTime;

UsageEvent event(std::optional<std::int64_t> input,
                 std::optional<std::int64_t> output = std::nullopt) {
  UsageEvent e;
  e.sessionID = "s";
  e.dedupKey = "m";
  e.input = input;
  e.output = output;
  return e;
}

TEST(UsageTotals, CountsReportsAndPartialCoverage) {
  UsageTotals none;
  // Counted as an event, but with no figure reported there is nothing to be partial.
  none.add(event(std::nullopt));
  EXPECT_EQ(none.eventCount, 1);
  EXPECT_FALSE(none.input);
  EXPECT_TRUE(none.reportedCounts.empty());
  EXPECT_FALSE(none.partialCoverage());

  UsageTotals some;
  some.add(event(5));
  some.add(event(std::nullopt));
  EXPECT_EQ(some.input, 5);
  EXPECT_EQ(some.reportedCounts, (std::map<int, std::int64_t>{{0, 1}}));
  EXPECT_EQ(some.eventCount, 2);
  EXPECT_TRUE(some.partialCoverage());

  UsageTotals outputs;
  outputs.add(event(std::nullopt, 3));
  outputs.add(event(std::nullopt, 4));
  EXPECT_FALSE(outputs.partialCoverage());
  // 3 + 4 = 7, and the figures never reported stay absent rather than becoming 0.
  EXPECT_EQ(outputs.recorded(), RecordedTokens(std::nullopt, 7, std::nullopt, std::nullopt));

  UsageTotals reasoning;
  UsageEvent r = event(std::nullopt);
  r.reasoning = 100;
  reasoning.add(r);
  EXPECT_EQ(reasoning.recorded(), RecordedTokens());

  // Sums wrap rather than trap.
  UsageTotals big;
  big.add(event(INT64_MAX));
  big.add(event(1));
  EXPECT_EQ(big.input, INT64_MIN);
}

TEST(UsageEvent, EqualityIgnoresBasisAndJsonRoundTrips) {
  UsageEvent a = event(1, 2);
  a.eventAt = utcTime(2024, 5, 1, 10);
  a.model = TokenModelKey{"p", "m"};
  a.hourlyBasis = OutputTimestampBasis::assistantMessage;
  UsageEvent b = a;
  b.hourlyBasis.reset();
  EXPECT_EQ(a, b);
  b.total = 3;
  EXPECT_NE(a, b);

  const Json j = toJson(a);
  EXPECT_FALSE(j.contains("total"));
  EXPECT_FALSE(j.contains("reasoning"));
  UsageEvent back;
  fromJson(j, back);
  EXPECT_EQ(back, a);
  // Compared separately, because == leaves the basis out and would pass without it.
  EXPECT_EQ(back.hourlyBasis, a.hourlyBasis);

  UsageTotals t;
  t.add(a);
  // Input is now reported once and output twice, so the round trip covers unequal counts.
  t.add(event(std::nullopt, 1));
  UsageTotals tBack;
  fromJson(toJson(t), tBack);
  EXPECT_EQ(tBack, t);
  Json bad = toJson(t);
  bad["reportedCounts"]["7"] = 1;
  EXPECT_THROW(fromJson(bad, tBack), base::JsonDecodeError);
}

TEST(SessionAccum, LatestModelAndLastEvent) {
  const Instant t = utcTime(2024, 5, 1, 10);
  // Both events have the same time; "b" must win whichever is added first.
  for (bool bFirst : {false, true}) {
    SessionAccum accum;
    UsageEvent a = event(1);
    a.eventAt = t;
    a.model = TokenModelKey{"a", "m"};
    UsageEvent b = a;
    b.model = TokenModelKey{"b", "m"};
    if (bFirst) std::swap(a, b);
    accum.add(a, false);
    accum.add(b, false);
    ASSERT_TRUE(accum.latestModelEvent);
    EXPECT_EQ(accum.latestModelEvent->model.providerID, "b");
  }

  SessionAccum accum;
  UsageEvent first = event(1);
  first.eventAt = t;
  first.model = TokenModelKey{"p", "m"};
  first.dedupKey = "first";
  accum.add(first, true);
  // It names no model, so it moves lastEventAt to t + 60 but leaves latestModelEvent at t.
  UsageEvent anonymous = event(1, 5);
  anonymous.eventAt = t + 60;
  accum.add(anonymous, true);
  EXPECT_EQ(accum.lastEventAt, t + 60);
  EXPECT_EQ(accum.latestModelEvent, (SessionAccum::ModelEvent{t, first.model}));
  // Without a time it reaches only the sums: input becomes 1 + 1 + 7 = 9.
  UsageEvent undated = event(7);
  undated.model = TokenModelKey{"z", "z"};
  accum.add(undated, true);
  EXPECT_EQ(accum.lastEventAt, t + 60);
  EXPECT_EQ(accum.latestModelEvent->model, first.model);
  EXPECT_EQ(accum.totals.input, 9);
  EXPECT_EQ(accum.byModel.at(undated.model).input, 7);
  ASSERT_TRUE(accum.outputActivity);
  EXPECT_EQ(accum.outputActivity->latest(), t + 60);
}

TEST(SessionAccum, ModelRecordsOrderAndCompleteness) {
  SessionAccum accum;
  const auto add = [&](std::optional<std::string> provider, std::optional<std::int64_t> total) {
    // Input is set each time, so completeness hinges on the total alone.
    UsageEvent e = event(1);
    e.model = TokenModelKey{std::move(provider), "m"};
    e.total = total;
    accum.add(e, false);
  };
  EXPECT_FALSE(accum.modelRecords(true));
  add("p", 10);
  add("none", std::nullopt);
  add("q", 10);
  add("q", std::nullopt);  // q's total is now partial
  const auto records = *accum.modelRecords(true);
  ASSERT_EQ(records.size(), 3u);
  // q and p tie at 10 and the provider decides, descending; "none" has no total and sorts last as
  // -1.
  EXPECT_EQ(records[0].model.providerID, "q");
  EXPECT_EQ(records[1].model.providerID, "p");
  EXPECT_EQ(records[2].model.providerID, "none");
  // q reported its total in one of two events, p in its only one.
  EXPECT_FALSE(records[0].isComplete);
  EXPECT_TRUE(records[1].isComplete);
  // p is complete by itself, but an incomplete parent overrides that.
  EXPECT_FALSE((*accum.modelRecords(false))[1].isComplete);
}

TEST(SessionAccum, CountsFoldedEvents) {
  const auto [result, work] = ScanWork::capture([] {
    SessionAccum accum;
    accum.add(event(1), false);
    accum.add(event(2), false);
    return accum.totals.input;
  });
  EXPECT_EQ(result, 3);
  // The counter rises once per added event, so two adds to a single session give 2.
  EXPECT_EQ(work.sessionsFolded, 2);
}

}  // namespace
}  // namespace oskel::engine
