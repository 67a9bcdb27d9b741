/*
 * Feeds Codex rollout lines to a RolloutFeeder and checks the usage rows and parser state they
 * leave behind. A feeder keeps its state from line to line, so within one feeder the order of the
 * feeds is part of the test: later counts are measured against earlier ones. The cases cover the
 * choice between totals and last usage, the stamping of rows, the handling of unreadable times,
 * hourly clocks and the row cap, and sums at the integer limit.
 */
#include <gtest/gtest.h>

#include "engine/core/tokens/usage_clock_index.h"
#include "engine/sources/tokens/codex/codex_rollout_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;

// Holds the three figures that decide whether a row exists; reasoning is left out, so these
// comparisons say nothing about it.
struct Row {
  std::int64_t input, cached, output;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rowsOf(const RolloutFeeder& f) {
  std::vector<Row> out;
  for (const auto& d : f.rows()) out.push_back({d.input, d.cached, d.output});
  return out;
}

TEST(CodexTokenCountAccounting, WhichFigureCounts) {
  // In each count the first figure is the running total and the second the last request's usage.
  // The expected rows are differences: totals of (100, 0, 10) and then (250, 20, 30) give a second
  // row of (150, 20, 20).
  const struct {
    const char* name;
    std::vector<Count> counts;
    std::vector<Row> rows;
  } cases[] = {
      {"repeated totals",
       {{totals(100, 10, 5), totals(100, 10, 5)}, {totals(100, 10, 5), totals(100, 10, 5)}},
       {{100, 10, 5}}},
      {"a stale step back",
       {{totals(1000, 0, 100), std::nullopt},
        {totals(990, 0, 100), totals(1, 0, 1)},
        {totals(1100, 0, 120)}},
       {{1000, 0, 100}, {100, 0, 20}}},
      {"totals without last",
       {{totals(100, 0, 10)}, {totals(250, 20, 30)}},
       {{100, 0, 10}, {150, 20, 20}}},
      {"last only",
       {{std::nullopt, totals(40, 4, 2)}, {std::nullopt, totals(40, 4, 2)}},
       {{40, 4, 2}, {40, 4, 2}}},
      {"zero delta with reasoning only",
       {{totals(100, 0, 10)}, {CodexTokenTotals{100, 0, 10, 5}, CodexTokenTotals{0, 0, 0, 5}}},
       {{100, 0, 10}}},
  };
  // A new feeder per case keeps one case's baselines from leaking into the next.
  for (const auto& c : cases) {
    RolloutFeeder f;
    for (const auto& count : c.counts) f.feed(tokenCountLine(count));
    EXPECT_EQ(rowsOf(f), c.rows) << c.name;
    // Skipped counts must not use up a row index, so the index equals the number of rows.
    EXPECT_EQ(f.state.usageRowIndex, static_cast<std::int64_t>(c.rows.size())) << c.name;
    EXPECT_FALSE(f.state.parserFields().tracker.sawInterleavedTotals) << c.name;
  }
  RolloutFeeder lastOnly;
  lastOnly.feed(tokenCountLine({std::nullopt, totals(40, 4, 2)}));
  // With no total reported, the watermark has to come from the summed last usage.
  EXPECT_EQ(lastOnly.state.parserFields().tracker.watermark, totals(40, 4, 2));
}

TEST(CodexTokenCountAccounting, RowsAreStamped) {
  RolloutFeeder f;
  f.feed(turnContextLine("gpt-5", "/work/app"));
  f.feed(tokenCountLine({totals(100, 0, 10), totals(100, 0, 10)}));
  ASSERT_EQ(f.rows().size(), 1u);
  const auto& row = f.rows()[0];
  EXPECT_EQ(row.dayKey(), "2026-12-01");
  EXPECT_EQ(f.model(0), "gpt-5");
  EXPECT_EQ(row.inputCachePresence, 2);
  EXPECT_EQ(row.workspaceTag, 1);
  EXPECT_EQ(row.clockBasis(), OutputTimestampBasis::tokenCountEvent);

  // The model switches after usage: a row from totals alone has no model.
  f.feed(turnContextLine("o3"));
  EXPECT_TRUE(f.state.modelSpanUncertain);
  f.feed(tokenCountLine({totals(150, 0, 20)}));
  // Symbol 0 is what storeRow writes for an absent model.
  EXPECT_EQ(f.rows()[1].modelSymbol, 0u);
  // The total just counted gives a new starting point, so the next difference no longer reaches
  // back across the switch.
  EXPECT_FALSE(f.state.modelSpanUncertain);

  // A bare usage line borrows the last accepted timestamp.
  f.feed(R"({"usage":{"input_tokens":7,"output_tokens":1}})");
  ASSERT_EQ(f.rows().size(), 3u);
  EXPECT_EQ(f.rows()[2].inputCachePresence, 1);
  EXPECT_EQ(f.rows()[2].clockBasis(), OutputTimestampBasis::lastAcceptedTokenEventFallback);
  EXPECT_EQ(f.rows()[2].dayKey(), "2026-12-01");
}

TEST(CodexTokenCountAccounting, DroppedRowsHourlyClocksAndTheRowCap) {
  RolloutFeeder f;
  f.feed(tokenCountLine(
      {totals(100, 0, 10), std::nullopt, "not a time"}));  // the byte-level path drops it
  EXPECT_TRUE(f.rows().empty());
  EXPECT_EQ(f.state.droppedUsageLines, 1);
  f.feed(tokenCountLine({totals(100, 0, 10), std::nullopt, ""}));  // no timestamp: decoded again
  ASSERT_EQ(f.rows().size(), 1u);
  EXPECT_EQ(f.rows()[0].dayKey(), "");
  EXPECT_FALSE(f.rows()[0].clock());
  // The second line was stored with an empty day and counted as dropped too, which brings the
  // counter to 2 beside a single row.
  EXPECT_EQ(f.state.droppedUsageLines, 2);

  RolloutFeeder hourly;
  hourly.state.hourlyEnabled = true;
  // Only this day is wanted for hourly clocks. The first count carries the support code's default
  // time and falls outside it; the second names the day itself.
  hourly.hourlyDays = std::set<std::string>{"2026-11-30"};
  hourly.feed(tokenCountLine({totals(100, 0, 10)}));
  hourly.feed(tokenCountLine({totals(200, 0, 10), std::nullopt, "2026-11-30T10:00:00Z"}));
  ASSERT_EQ(hourly.rows().size(), 2u);
  ASSERT_TRUE(hourly.state.hourlyClocks);
  EXPECT_EQ(hourly.state.hourlyClocks->size(), 1u);
  // The key is the row's position among all rows, not among those with clocks, so the second row
  // is found under 1.
  EXPECT_TRUE(hourly.state.hourlyClocks->count(1));

  RolloutFeeder full;
  // Setting the replay count to the cap reaches the limit without feeding that many rows, since
  // storeRow prefers this count to the number of rows held.
  full.state.mutableParserFields().clockReplayRetainedCount = CodexRolloutParser::kMaxUsageRows;
  full.feed(tokenCountLine({totals(100, 0, 10)}));
  EXPECT_TRUE(full.rows().empty());
  EXPECT_TRUE(full.state.permanentlyIncomplete);
  // The index is raised before the cap is checked, so the refused row still used one.
  EXPECT_EQ(full.state.usageRowIndex, 1);
}

TEST(CodexTokenCountAccounting, SumsSaturateInsteadOfWrapping) {
  RolloutFeeder f;
  // Two of these exceed the maximum by far, so a plain sum would overflow; the running total must
  // stop at the maximum instead.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max() - 5;
  f.feed(tokenCountLine({std::nullopt, totals(huge)}));
  f.feed(tokenCountLine({std::nullopt, totals(huge)}));
  EXPECT_EQ(f.state.parserFields().previousTotals->input, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace oskel::engine
