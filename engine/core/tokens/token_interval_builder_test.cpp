/*
 * Runs the builder over a fixed two-hour query in UTC and checks where items land, how bins and
 * measures come out, and what the lane may claim. The helpers supply a ready lane and a capture
 * time at the query's end, so a test states only what it changes. Record counts show on which side
 * an item ended up.
 */
#include "engine/core/tokens/token_interval_builder.h"

#include <gtest/gtest.h>

#include "engine/core/tokens/token_test_support.h"

namespace oskel::engine {
namespace {

using testing::evidenceItem;
using testing::utcTime;
using testing::withInterval;

const Instant kIntervalStart = utcTime(2024, 5, 2, 10);
// Also the default capture time: the builder accepts a reading taken exactly at the end as
// covering the interval.
const Instant kIntervalEnd = utcTime(2024, 5, 2, 12);
const TokenIntervalBuilder::LaneState kReadyLaneState{true, true, true, std::nullopt};

TokenIntervalQuery query(std::vector<TimeInterval> bins = {}) {
  // Dereferences the result of make at once, so the bins passed in must be ones it accepts.
  return *TokenIntervalQuery::make(kIntervalStart, kIntervalEnd, std::move(bins));
}

TokenIntervalResult buildIntervals(const std::vector<UsageIntervalEvidence>& evidence,
                                   const TokenIntervalQuery& q = query(),
                                   TokenIntervalBuilder::LaneState lane = kReadyLaneState,
                                   Instant capturedAt = kIntervalEnd) {
  return TokenIntervalBuilder::build(q, evidence, AgentKind::claude, TokenCalendar::utc(),
                                     capturedAt, lane, true);
}

TEST(TokenIntervalBuilder, Placement) {
  struct Case {
    const char* name;
    UsageIntervalEvidence item;
    int placed, unplaced;  // record counts of each side
  } cases[] = {
      {"at the start", evidenceItem("s", kIntervalStart), 1, 0},
      {"at the end", evidenceItem("s", kIntervalEnd), 0, 0},
      {"span equal to the query",
       withInterval(evidenceItem("s", std::nullopt), kIntervalStart, 7200), 1, 0},
      {"span a second early, no day",
       withInterval(evidenceItem("s", std::nullopt), kIntervalStart - 1, 7200), 0, 1},
      {"span a second early, earlier day",
       withInterval(evidenceItem("s", std::nullopt, "2024-05-01"), kIntervalStart - 1, 7200), 0, 0},
      {"day of the query", evidenceItem("s", std::nullopt, "2024-05-02"), 0, 1},
      {"no such date", evidenceItem("s", std::nullopt, "2024-02-30"), 0, 1},
      {"not a day", evidenceItem("s", std::nullopt, "yesterday"), 0, 1},
      {"empty day", evidenceItem("s", std::nullopt, ""), 0, 1},
      {"day after", evidenceItem("s", std::nullopt, "2024-05-03"), 0, 0},
  };
  for (const auto& c : cases) {
    // One item per call, so each side holds 0 or 1. The span that begins a second early runs from
    // 09:59:59 to 11:59:59 and is not inside; without a day it stays unplaced, with the day before
    // it is dropped.
    auto r = buildIntervals({c.item});
    EXPECT_EQ(r.amounts.total.recordCount, c.placed) << c.name;
    EXPECT_EQ(r.unplaced.total.recordCount, c.unplaced) << c.name;
    EXPECT_EQ(r.everyRecordPlaced, c.unplaced == 0) << c.name;
    EXPECT_EQ(r.lanes.at(0).contributed, c.placed + c.unplaced > 0) << c.name;
    // Dropped items leave no trace, so the lane still proves itself empty.
    EXPECT_EQ(r.lanes.at(0).provenEmpty, c.placed + c.unplaced == 0) << c.name;
  }
}

TEST(TokenIntervalBuilder, BinsAndStraddlers) {
  const std::vector<TimeInterval> bins{{kIntervalStart, 3600}, {kIntervalStart + 3600, 3600}};
  // Runs from 10:50 to 11:10, across the edge between the bins at 11:00.
  auto straddler = withInterval(evidenceItem("s", std::nullopt), kIntervalStart + 3000, 1200);
  auto inFirst = evidenceItem("s", kIntervalStart + 10);
  auto r = buildIntervals({straddler, inFirst}, query(bins));
  EXPECT_EQ(r.amounts.total.recordCount, 1);
  EXPECT_EQ(r.unplaced.total.recordCount, 1);
  EXPECT_FALSE(r.everyRecordPlaced);
  EXPECT_EQ(r.bins.at(0).amounts.total.recordCount, 1);
  // An empty bin gives 0, not an absent count.
  EXPECT_EQ(r.bins.at(1).amounts.total.recordCount, 0);

  // Without bins the same span stays placed.
  EXPECT_TRUE(buildIntervals({straddler}).everyRecordPlaced);
}

TEST(TokenIntervalBuilder, MeasureRules) {
  auto a = evidenceItem("s", kIntervalStart);
  auto b = evidenceItem("s", kIntervalStart + 1);
  b.bucket.inputSemantics = TokenInputSemantics::includesCache;
  // Makes the combined count absent although the other item still has one.
  b.bucket.recordCount.reset();
  auto m = TokenIntervalBuilder::amounts({a, b}).total;
  EXPECT_EQ(m.inputSemantics, TokenInputSemantics::unknown);
  EXPECT_FALSE(m.recordCount);
  EXPECT_EQ(m.sessionCount, 1);
  EXPECT_EQ(m.tokens.input, 20);
  EXPECT_TRUE(m.reasoningIsComplete);  // nobody reported reasoning

  // Now one item reports reasoning and the other does not, which is what makes the sum incomplete.
  a.reasoning = 4;
  m = TokenIntervalBuilder::amounts({a, b}).total;
  EXPECT_EQ(m.reasoning, 4);
  EXPECT_FALSE(m.reasoningIsComplete);

  // Only b has cacheRead, one present against one absent, so this figure drops out while input,
  // given by both, remains.
  b.bucket.tokens.cacheRead = 3;
  m = TokenIntervalBuilder::amounts({a, b}).total;
  EXPECT_FALSE(m.fieldsComplete);
  EXPECT_FALSE(m.fullyReportedFields.contains(TokenIntervalField::cacheRead));
  EXPECT_TRUE(m.fullyReportedFields.contains(TokenIntervalField::input));

  // An incomplete bucket voids the claim for every figure, input included.
  b.bucket.isComplete = false;
  EXPECT_TRUE(TokenIntervalBuilder::amounts({a, b}).total.fullyReportedFields.empty());

  auto codex = evidenceItem("c", kIntervalStart, std::nullopt, AgentKind::codex);
  auto both = TokenIntervalBuilder::amounts({a, codex});
  EXPECT_EQ(both.clients.size(), 2u);
  EXPECT_EQ(both.models.at(AgentKind::codex).size(), 1u);
}

TEST(TokenIntervalBuilder, ClockCountsAndLane) {
  auto fallback = evidenceItem("s", kIntervalStart);
  fallback.basis = OutputTimestampBasis::nodeCreatedFallback;
  auto unknown = evidenceItem("s", kIntervalStart);
  unknown.basis.reset();
  // The third item has only a day and is unplaced, so it adds to neither clock count.
  auto r = buildIntervals({fallback, unknown, evidenceItem("s", std::nullopt, "2024-05-02")});
  EXPECT_EQ(r.fallbackClockCount, 1);
  EXPECT_EQ(r.unknownBasisClockCount, 1);

  auto empty = buildIntervals({});
  EXPECT_TRUE(empty.lanes[0].sourcesCurrentThroughEnd);
  EXPECT_TRUE(empty.lanes[0].provenEmpty);
  EXPECT_FALSE(empty.lanes[0].contributed);

  // The lane says settled, but its last reading was not complete, and the reported settled flag
  // asks for both.
  auto incomplete = buildIntervals({}, query(), {true, true, false, "claude: busy"});
  EXPECT_FALSE(incomplete.lanes[0].settled);
  EXPECT_FALSE(incomplete.lanes[0].provenEmpty);
  EXPECT_EQ(incomplete.lanes[0].reason, "claude: busy");
}

TEST(TokenIntervalBuilder, Retarget) {
  // Read 60 seconds before the end, so the lane cannot yet speak for the whole interval.
  // Retargeting to 60 seconds after it turns both answers to true, with no new evidence.
  auto early = buildIntervals({}, query(), kReadyLaneState, kIntervalEnd - 60);
  EXPECT_FALSE(early.lanes[0].sourcesCurrentThroughEnd);
  auto later = retarget(early, query(), kIntervalEnd + 60);
  EXPECT_TRUE(later.lanes[0].sourcesCurrentThroughEnd);
  EXPECT_TRUE(later.lanes[0].provenEmpty);
  EXPECT_EQ(later.lanes[0].capturedAt, kIntervalEnd + 60);

  // The remembered contribution keeps provenEmpty false however late the new reading is.
  auto contributed = retarget(buildIntervals({evidenceItem("s", kIntervalStart)}, query(),
                                             kReadyLaneState, kIntervalEnd - 60),
                              query(), kIntervalEnd);
  EXPECT_TRUE(contributed.lanes[0].sourcesCurrentThroughEnd);
  EXPECT_FALSE(contributed.lanes[0].provenEmpty);
}

}  // namespace
}  // namespace oskel::engine
