/*
 * Tests the arithmetic rules on single totals, then the window of seen totals, then whole
 * sequences through the accumulator. Many cases sit just on either side of a limit, so a changed
 * comparison shows up as a failure. Sequences reuse one accumulator on purpose, since each line is
 * judged against the state left by those before it.
 */
#include "engine/core/tokens/codex_token_totals.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using T = CodexTokenTotals;
using M = CodexTokenMath;

TEST(CodexTokenMath, Rules) {
  EXPECT_TRUE(M::totalsEqual(T{1, 2, 3, 4}, T{1, 2, 3, std::nullopt}));
  EXPECT_FALSE((T{1, 2, 3, 4} == T{1, 2, 3, std::nullopt}));

  const T previous{500, 250, 250, std::nullopt};  // sum 1000
  // The sum is 980 of 1000, exactly the 98 % that still counts as stale.
  EXPECT_TRUE(M::looksLikeStaleRegression(T{490, 240, 250, std::nullopt}, previous,
                                          T{1, 0, 0, std::nullopt}));
  const T current979{489, 240, 250, std::nullopt};
  // 979 misses 98 %, so the last request decides: 979 + 2 * 11 = 1001 reaches 1000, while 979 + 2
  // * 10 = 999 does not.
  EXPECT_TRUE(M::looksLikeStaleRegression(current979, previous, T{11, 0, 0, std::nullopt}));
  EXPECT_FALSE(M::looksLikeStaleRegression(current979, previous, T{10, 0, 0, std::nullopt}));
  EXPECT_FALSE(M::looksLikeStaleRegression(T{600, 250, 250, std::nullopt}, previous,
                                           T{1, 0, 0, std::nullopt}));
  EXPECT_FALSE(M::looksLikeStaleRegression(current979, previous, T{}));

  // Input fell from 100 to 90 and is held at 0; reasoning is missing on one side and so is absent
  // from the result.
  EXPECT_EQ(M::totalDelta(T{100, 10, 50, 5}, T{90, 20, 60, std::nullopt}),
            (T{0, 10, 10, std::nullopt}));
  // 90 is below the mark of 100 and is measured from the counted 80; 120 is above it and is
  // measured from 100.
  EXPECT_EQ(M::containedTotalDelta(T{100, 0, 0}, T{80, 0, 0}, T{90, 0, 0}).input, 10);
  EXPECT_EQ(M::containedTotalDelta(T{100, 0, 0}, T{80, 0, 0}, T{120, 0, 0}).input, 20);
  EXPECT_EQ(M::divergentTotalDelta(T{100, 0, 0}, T{40, 0, 0}, T{70, 0, 0}).input, 30);
  // Extreme counts never overflow.
  EXPECT_EQ(M::totalDelta(T{INT64_MIN, 0, 0}, T{INT64_MAX, 0, 0}).input, INT64_MAX);
  // These sums exceed the 64-bit range, so the comparison depends on the wider type.
  EXPECT_TRUE(M::looksLikeStaleRegression(T{INT64_MAX - 1, INT64_MAX, 0},
                                          T{INT64_MAX, INT64_MAX, 0}, T{1, 0, 0}));
}

// A total above the previous in any count is no stale line, however close
// its sum: one count too large in one line would otherwise make every later
// line look stale. The accumulator then counts the lines after it.
TEST(CodexTokenMath, ATotalAboveThePreviousInAnyCountIsNotStale) {
  const T previous{500, 250, 250, 100};  // sum 1100
  const struct {
    const char* what;
    T current;
    bool stale;
  } cases[] = {
      {"lower in all, sum 98 %", {490, 240, 248, 100}, true},
      {"lower input, higher output", {490, 240, 260, 100}, false},
      {"lower reasoning, higher input", {510, 250, 250, 0}, false},
      {"lower output, higher reasoning", {500, 250, 240, 110}, false},
      {"lower input, reasoning absent", {490, 250, 250, std::nullopt}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(M::looksLikeStaleRegression(c.current, previous, T{100, 0, 0}), c.stale) << c.what;

  // Reasoning read up to its output (60) in the second total, then lower.
  CodexTokenAccumulator a;
  a.apply(T{1000, 0, 50, 0}, T{1000, 0, 50, 0});
  a.apply(T{1000, 0, 10, 0}, T{2000, 0, 60, 60});
  // Reasoning falls from 60 to 0 but input rises, so the line is kept and adds 1000. The next adds
  // 3000, which makes 6000.
  a.apply(T{1000, 0, 10, 0}, T{3000, 0, 70, 0});
  const T counted = a.apply(T{3000, 0, 10, 0}, T{6000, 0, 80, 0});
  EXPECT_EQ(counted.input, 6000);
  EXPECT_EQ(counted.output, 80);
}

TEST(CodexTotalsTracker, SlidingWindowOfSeenTotals) {
  CodexTotalsTracker tracker;
  tracker.commitObserved(T{1, 0, 0});
  tracker.commitObserved(T{1, 0, 0});
  EXPECT_EQ(tracker.seenRawTotals().size(), 1u);
  // Together with the first total this makes 65, one more than the window holds, so {1, 0, 0}
  // drops out.
  for (int i = 2; i <= 65; ++i) tracker.commitObserved(T{i, 0, 0});
  EXPECT_EQ(tracker.seenRawTotals().size(), 64u);
  EXPECT_FALSE(tracker.isSeen(T{1, 0, 0}));
  // The watermark is independent of the window and keeps the highest count.
  EXPECT_EQ(tracker.watermark->input, 65);
  EXPECT_EQ(*base::decodeJsonValue<CodexTotalsTracker>(toJson(tracker)), tracker);
}

TEST(CodexTokenAccumulator, CountsEachGrowthOnce) {
  CodexTokenAccumulator acc;
  EXPECT_EQ(acc.apply(std::nullopt, T{100, 10, 50}), (T{100, 10, 50, std::nullopt}));
  EXPECT_EQ(acc.apply(std::nullopt, T{100, 10, 50}),
            (T{100, 10, 50, std::nullopt}));  // seen: nothing

  // A cumulative total 1% below the previous, with last-request counts: stale.
  CodexTokenAccumulator stale;
  (void)stale.apply(std::nullopt, T{1000, 0, 0});
  EXPECT_EQ(stale.apply(T{5, 0, 0}, T{990, 0, 0}).input, 1000);
  CodexTokenAccumulator counted;
  (void)counted.apply(std::nullopt, T{1000, 0, 0});
  (void)counted.apply(std::nullopt, T{990, 0, 0});
  // The same drop to 990 without last-request counts cannot be judged stale, so it is taken as
  // interleaving.
  EXPECT_TRUE(counted.tracker.sawInterleavedTotals);

  CodexTokenAccumulator lastOnly;
  (void)lastOnly.apply(T{10, 1, 2}, std::nullopt);
  EXPECT_EQ(lastOnly.apply(T{5, 0, 3}, std::nullopt), (T{15, 1, 5, std::nullopt}));
  // This total was never recorded as seen; it adds nothing because the watermark already stands at
  // the counted sum.
  EXPECT_EQ(lastOnly.apply(std::nullopt, T{15, 1, 5}),
            (T{15, 1, 5, std::nullopt}));  // equal to the sum: nothing new

  CodexTokenAccumulator interleaved;
  (void)interleaved.apply(T{100, 0, 0}, T{100, 0, 0});
  (void)interleaved.apply(T{10, 0, 0}, T{50, 0, 0});  // below the watermark, a far drop: accepted
  ASSERT_TRUE(interleaved.tracker.sawInterleavedTotals);
  const auto before = interleaved.countedTotals->input;
  // The line at 50 added nothing, being below the counted 100. The rise to 500 would add 400, but
  // the last request limits it to 7.
  EXPECT_LE(interleaved.apply(T{7, 0, 0}, T{500, 0, 0}).input - before, 7);
}

}  // namespace
}  // namespace oskel::engine
