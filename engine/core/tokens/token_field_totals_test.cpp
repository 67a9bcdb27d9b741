/*
 * Checks the running totals and the per-model breakdown by building small totals through add and
 * comparing sums, counters, coverage answers and JSON text. Where an inverse or a round trip is
 * tested, whole objects are compared, so a figure left at zero instead of absent makes the test
 * fail.
 */
#include "engine/core/tokens/token_field_totals.h"

#include <gtest/gtest.h>

#include <limits>

namespace oskel::engine {
namespace {

using std::nullopt;
using Fields = std::set<TokenIntervalField>;

TEST(TokenFieldTotals, EmptyTotals) {
  TokenFieldTotals t;
  EXPECT_FALSE(t.partialCoverage());
  // With no events nobody failed to report, so all five figures count as fully reported.
  EXPECT_EQ(t.fullyReportedFields().size(), 5u);
  EXPECT_EQ(t.recorded(), RecordedTokens());
  EXPECT_EQ(toJson(t).dump(),
            R"({"eventCount":0,"presentPerField":[0,0,0,0,0],"absentPerField":[0,0,0,0,0]})");
}

TEST(TokenFieldTotals, CoverageCounters) {
  TokenFieldTotals zeroOutput;
  // Only output is given, and as 0: it must become a present zero, which puts the 1 at index 1 and
  // leaves absent counts elsewhere.
  zeroOutput.add(nullopt, 0, nullopt, nullopt, nullopt, nullopt);
  EXPECT_EQ(zeroOutput.output, 0);
  EXPECT_EQ(zeroOutput.presentPerField, (std::array<std::int64_t, 5>{0, 1, 0, 0, 0}));
  EXPECT_EQ(zeroOutput.absentPerField, (std::array<std::int64_t, 5>{1, 0, 1, 1, 1}));
  EXPECT_FALSE(zeroOutput.partialCoverage());
  EXPECT_EQ(zeroOutput.fullyReportedFields(), Fields{TokenIntervalField::output});

  TokenFieldTotals mixed;
  mixed.add(5, nullopt, nullopt, nullopt, nullopt, nullopt);
  // The second event reports nothing, so input ends at one present and one absent.
  mixed.add(nullopt, nullopt, nullopt, nullopt, nullopt, nullopt);
  EXPECT_TRUE(mixed.partialCoverage());
  EXPECT_FALSE(mixed.fullyReportedFields().contains(TokenIntervalField::input));

  // A one-hour part without the cache-write amount is ignored altogether.
  TokenFieldTotals lonelySplit;
  lonelySplit.add(nullopt, nullopt, nullopt, nullopt, 7, nullopt);
  EXPECT_FALSE(lonelySplit.cacheWrite1h);
  EXPECT_FALSE(lonelySplit.cacheWriteSplitEventCount);
  EXPECT_EQ(lonelySplit.absentPerField[3], 1);
}

TEST(TokenFieldTotals, SubtractUndoesAddAndWraps) {
  TokenFieldTotals t;
  t.add(10, 20, 30, 40, 15, 100);
  t.subtract(10, 20, 30, 40, 15, 100);
  EXPECT_EQ(t, TokenFieldTotals());

  TokenFieldTotals big;
  big.add(std::numeric_limits<std::int64_t>::max(), nullopt, nullopt, nullopt, nullopt, nullopt);
  // The maximum plus 1 wraps to the smallest value instead of failing.
  big.add(1, nullopt, nullopt, nullopt, nullopt, nullopt);
  EXPECT_EQ(big.input, std::numeric_limits<std::int64_t>::min());

  TokenFieldTotals other;
  other.add(1, 2, nullopt, 4, 1, nullopt);
  // Gives a cache write of 5 without its one-hour part, so the split holds only the first event's
  // 4 and 1 with a count of 1.
  other.add(1, nullopt, nullopt, 5, nullopt, nullopt);
  TokenFieldTotals merged = other;
  merged.add(TokenFieldTotals());
  EXPECT_EQ(merged, other);
  merged.add(other);
  EXPECT_EQ(merged.input, 4);
  EXPECT_EQ(merged.cacheWriteSplitEventCount, 2);
  merged.subtract(other);
  EXPECT_EQ(merged, other);
  // Takes out the last copy: the sum of input goes from 2 to 0 and so does its counter, which
  // clears the figure.
  merged.subtract(other);
  EXPECT_FALSE(merged.input);
  EXPECT_FALSE(merged.cacheWriteKnownSplit);
  EXPECT_EQ(merged.presentPerField, (std::array<std::int64_t, 5>{}));
}

TEST(TokenFieldTotals, JsonRoundTripAndRefusals) {
  TokenFieldTotals t;
  t.add(100, 30, nullopt, nullopt, nullopt, nullopt);
  t.add(20, 10, nullopt, nullopt, nullopt, nullopt);
  const Json j = toJson(t);
  EXPECT_EQ(
      j.dump(),
      R"({"input":120,"output":40,"eventCount":2,"presentPerField":[2,2,0,0,0],"absentPerField":[0,0,2,2,2]})");
  EXPECT_EQ(*base::decodeJsonValue<TokenFieldTotals>(j), t);

  // In turn: no eventCount, four counts, six counts, and a figure given as text.
  for (
      const char* bad :
      {R"({"presentPerField":[0,0,0,0,0],"absentPerField":[0,0,0,0,0]})",
       R"({"eventCount":0,"presentPerField":[0,0,0,0],"absentPerField":[0,0,0,0,0]})",
       R"({"eventCount":0,"presentPerField":[0,0,0,0,0,0],"absentPerField":[0,0,0,0,0]})",
       R"({"eventCount":0,"input":"7","presentPerField":[0,0,0,0,0],"absentPerField":[0,0,0,0,0]})"}) {
    EXPECT_FALSE(base::decodeJson<TokenFieldTotals>(bad)) << bad;
  }
}

TEST(TokenLogAggregation, BreakdownOrder) {
  std::map<TokenModelKey, TokenFieldTotals> buckets;
  TokenFieldTotals partial;
  partial.add(1, nullopt, nullopt, nullopt, nullopt, nullopt);
  partial.add(nullopt, nullopt, nullopt, nullopt, nullopt, nullopt);
  // The second part of the key is the model identifier, so this entry sorts last and the next one,
  // which has none, sorts first.
  buckets[TokenModelKey{std::nullopt, "b"}] = TokenFieldTotals();
  buckets[TokenModelKey{"p", std::nullopt}] = TokenFieldTotals();
  buckets[TokenModelKey{"z", "a"}] = partial;
  buckets[TokenModelKey{"y", "a"}] = TokenFieldTotals();

  auto records = TokenLogAggregation::breakdown(buckets, true);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_FALSE(records[0].model.modelID);
  EXPECT_EQ(records[1].model, (TokenModelKey{"y", "a"}));
  EXPECT_EQ(records[2].model, (TokenModelKey{"z", "a"}));
  // Incomplete through its own coverage, though the flag passed in is true.
  EXPECT_FALSE(records[2].isComplete);
  EXPECT_EQ(records[3].model.modelID, "b");
  EXPECT_TRUE(records[3].isComplete);
  for (const auto& r : TokenLogAggregation::breakdown(buckets, false)) EXPECT_FALSE(r.isComplete);
}

}  // namespace
}  // namespace oskel::engine
