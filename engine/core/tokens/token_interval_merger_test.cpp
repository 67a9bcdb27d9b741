/*
 * Pins down how measures fold and how whole results merge. The first test feeds hand-built
 * measures straight to `measure`, with absent values, mixed semantics and an empty list. The
 * second runs `merge` over three results that differ in client, flags and number of bins.
 */
#include "engine/core/tokens/token_interval_merger.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

// Sessions default to 1 so that a measure counts when the fully reported fields are narrowed; pass
// 0 to get one that does not.
TokenIntervalMeasure measureOf(std::optional<std::int64_t> input,
                               std::optional<std::int64_t> records, TokenInputSemantics semantics,
                               std::int64_t sessions = 1) {
  TokenIntervalMeasure m;
  m.tokens.input = input;
  m.recordCount = records;
  m.inputSemantics = semantics;
  m.sessionCount = sessions;
  m.fieldsComplete = true;
  m.reasoningIsComplete = true;
  m.fullyReportedFields = {TokenIntervalField::output};
  return m;
}

TEST(TokenIntervalMerger, Measures) {
  const auto a = measureOf(10, 5, TokenInputSemantics::excludesCache);
  const auto b = measureOf(std::nullopt, std::nullopt, TokenInputSemantics::excludesCache);
  const auto c = measureOf(std::nullopt, 2, TokenInputSemantics::includesCache, 0);
  auto m = TokenIntervalMerger::measure({&a, &b});
  EXPECT_EQ(m.tokens.input, 10);
  // The input sum skips the absent value of `b`, but its absent record count makes the merged
  // count unknown although `a` has 5.
  EXPECT_FALSE(m.recordCount);
  EXPECT_EQ(m.inputSemantics, TokenInputSemantics::excludesCache);
  m = TokenIntervalMerger::measure({&b, &c});
  EXPECT_FALSE(m.tokens.input);
  // `c` has no sessions, yet its semantics still count and clash with those of `b`.
  EXPECT_EQ(m.inputSemantics, TokenInputSemantics::unknown);

  auto empty = TokenIntervalMerger::measure({});
  EXPECT_EQ(empty.recordCount, 0);
  EXPECT_EQ(empty.sessionCount, 0);
  EXPECT_TRUE(empty.fieldsComplete);
  EXPECT_EQ(empty.fullyReportedFields.size(), 5u);
  EXPECT_EQ(empty.inputSemantics, TokenInputSemantics::unknown);

  // A measure without sessions does not narrow the fully reported fields.
  auto noSessions = c;
  noSessions.fullyReportedFields.clear();
  EXPECT_EQ(TokenIntervalMerger::measure({&noSessions}).fullyReportedFields.size(), 5u);
}

TEST(TokenIntervalMerger, MergeSortsLanesAndAndsFlags) {
  const auto query =
      *TokenIntervalQuery::make(Instant{0}, Instant{100}, {TimeInterval{Instant{0}, 100}});
  std::vector<TokenIntervalResult> results(3);
  // Deliberately not in text order, so the lane checks below fail if the sort is dropped.
  const AgentKind kinds[] = {AgentKind::pipeline, AgentKind::claude, AgentKind::codex};
  for (int i = 0; i < 3; ++i) {
    results[i].everyRecordPlaced = true;
    results[i].deduplicationComplete = true;
    results[i].fallbackClockCount = 1;
    results[i].lanes.push_back(TokenIntervalLaneCoverage{kinds[i]});
    results[i].amounts.clients[kinds[i]] = measureOf(1, 1, TokenInputSemantics::unknown);
  }
  // One false flag among three must be enough to clear the merged one, while the other flag stays
  // true.
  results[1].everyRecordPlaced = false;
  results[2].bins.clear();  // a result short of bins counts as empty
  results[0].bins.push_back(TokenIntervalBin{query.bins[0], results[0].amounts});
  auto merged = TokenIntervalMerger::merge(query, results);
  ASSERT_EQ(merged.lanes.size(), 3u);
  EXPECT_EQ(merged.lanes[0].client, AgentKind::claude);
  EXPECT_EQ(merged.lanes[2].client, AgentKind::pipeline);
  EXPECT_FALSE(merged.everyRecordPlaced);
  EXPECT_TRUE(merged.deduplicationComplete);
  EXPECT_EQ(merged.fallbackClockCount, 3);
  EXPECT_EQ(merged.amounts.clients.size(), 3u);
  ASSERT_EQ(merged.bins.size(), 1u);
  // Only the first result has a bin, so the merged bin holds its single client, while the overall
  // amounts above hold all three.
  EXPECT_EQ(merged.bins[0].amounts.clients.size(), 1u);
}

}  // namespace
}  // namespace oskel::engine
