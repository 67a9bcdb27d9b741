/*
 * Checks how a measure accumulator sums buckets field by field, keeping apart values that are
 * added, missing or excluded. Each test feeds hand-made buckets into one accumulator and reads its
 * fields between calls, so later expectations rest on every bucket before them. The negative flag
 * is passed by reference and shared across a test's calls.
 */
#include "engine/core/analytics/measure_accumulator.h"

#include <gtest/gtest.h>

#include <limits>

namespace oskel::engine {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TokenAnalyticsBucket tokensBucket(
    RecordedTokens tokens, TokenInputSemantics semantics = TokenInputSemantics::includesCache,
    std::optional<std::int64_t> records = 1, bool complete = true) {
  TokenAnalyticsBucket b;
  b.tokens = tokens;
  b.inputSemantics = semantics;
  b.recordCount = records;
  b.isComplete = complete;
  return b;
}

TEST(MeasureAccumulator, SumsGapsAndCeilings) {
  EXPECT_EQ(MeasureAcc{}.measureSet(), TokenMeasureSet{});
  bool negative = false;
  MeasureAcc acc;
  for (int i = 0; i < 3; ++i)
    acc.accumulate(tokensBucket(RecordedTokens(1, std::nullopt, 0, 0)), negative);
  // Three absent outputs leave no value rather than a sum of zero.
  EXPECT_FALSE(acc.output.value);
  EXPECT_EQ(acc.output.missing, 3);
  EXPECT_EQ(acc.bucketCount, 3);

  MeasureAcc ceiling;
  ceiling.accumulate(tokensBucket(RecordedTokens(0, 0, 0, 0, kMax)), negative);
  ceiling.accumulate(tokensBucket(RecordedTokens(0, 0, 0, 0, 1)), negative);
  EXPECT_EQ(ceiling.total.value, kMax);
  EXPECT_TRUE(ceiling.total.overflowed);
  // Once at the ceiling, the sum stays there: kMax + 1 was held at kMax, and 5 more changes
  // nothing.
  ceiling.accumulate(tokensBucket(RecordedTokens(0, 0, 0, 0, 5)), negative);
  EXPECT_EQ(ceiling.total.value, kMax);
  EXPECT_FALSE(negative);

  // A negative figure is excluded, not subtracted, and raises the flag; this comes last because
  // the flag was expected false until here.
  MeasureAcc refused;
  refused.accumulate(tokensBucket(RecordedTokens(0, -4, 0, 0)), negative);
  EXPECT_EQ(refused.output.excluded, 1);
  EXPECT_EQ(refused.output.value, std::nullopt);
  EXPECT_TRUE(negative);
}

TEST(MeasureAccumulator, InputBySemantics) {
  bool negative = false;
  MeasureAcc acc;
  acc.accumulate(tokensBucket(RecordedTokens(100, 0, 20, 5), TokenInputSemantics::excludesCache),
                 negative);
  // Cache counts are added to an input that excludes them: 100 + 20 + 5 = 125.
  EXPECT_EQ(acc.input.value, 125);
  EXPECT_EQ(acc.cacheRead.value, 20);
  EXPECT_EQ(acc.cacheWrite.value, 5);
  acc.accumulate(
      tokensBucket(RecordedTokens(100, 0, 20, std::nullopt), TokenInputSemantics::excludesCache),
      negative);
  // Without the cache write the bucket's full input is unknown, so its 100 and 20 are not added.
  EXPECT_EQ(acc.input.missing, 1);
  EXPECT_EQ(acc.cacheWrite.missing, 1);
  acc.accumulate(tokensBucket(RecordedTokens(kMax, 0, 1, 0), TokenInputSemantics::excludesCache),
                 negative);
  // Here kMax + 1 overflows within one bucket, which is excluded whole, unlike a running sum held
  // at the ceiling.
  EXPECT_EQ(acc.input.excluded, 1);
  EXPECT_TRUE(acc.input.overflowed);
  EXPECT_EQ(acc.input.value, 125);
  EXPECT_FALSE(negative);
  acc.accumulate(tokensBucket(RecordedTokens(1, 1, 1, 1), TokenInputSemantics::unknown), negative);
  EXPECT_EQ(acc.input.excluded, 2);
  EXPECT_FALSE(negative);
  // Unknown semantics exclude only the input; the outputs still add up, 0 + 0 + 0 + 1.
  EXPECT_EQ(acc.output.value, 1);

  acc.accumulate(tokensBucket(RecordedTokens(1, 1, 1, 1), TokenInputSemantics::includesCache,
                              std::nullopt, false),
                 negative);
  EXPECT_EQ(acc.records.missing, 1);
  EXPECT_EQ(acc.partialBuckets, 1);
  acc.accumulate(tokensBucket(RecordedTokens(1, 1, 1, 1), TokenInputSemantics::includesCache, -1),
                 negative);
  EXPECT_EQ(acc.records.excluded, 1);
  EXPECT_TRUE(negative);
}

}  // namespace
}  // namespace oskel::engine
