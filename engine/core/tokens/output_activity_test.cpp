/*
 * Drives the basis counts and both accumulators through additions and removals, checking the
 * visible result after each step. Most cases go on from the state the earlier steps left, so
 * adding or moving a call changes what later expectations see.
 */
#include "engine/core/tokens/output_activity.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using B = OutputTimestampBasis;

Instant at(double s) {
  return Instant{s};
}

TEST(OutputBasisCounts, WideStorageComesAndGoes) {
  OutputBasisCounts counts;
  // 40000 is above the 16-bit limit of 32767, so this count goes to the wide storage.
  counts.set(B::tokenCountEvent, 40000);
  EXPECT_EQ(counts[B::tokenCountEvent], 40000);
  OutputBasisCounts copy = counts;  // shares the wide storage
  // The count now fits a slot, so `counts` lets go of the shared array while `copy` goes on
  // reading it.
  counts.set(B::tokenCountEvent, 5);
  EXPECT_EQ(counts[B::tokenCountEvent], 5);
  EXPECT_EQ(copy[B::tokenCountEvent], 40000);

  OutputBasisCounts slot{{B::tokenCountEvent, 5}};
  EXPECT_EQ(counts, slot);
  // Both hold the same counts, given in a different order; -70000 lies below the 16-bit range and
  // is stored wide.
  OutputBasisCounts wideA{{B::assistantMessage, -70000}, {B::messageCreated, 1}};
  OutputBasisCounts wideB{{B::messageCreated, 1}, {B::assistantMessage, -70000}};
  EXPECT_EQ(wideA, wideB);

  OutputBasisCounts cleared;
  cleared.set(B::responseMetrics, std::nullopt);
  EXPECT_EQ(cleared, OutputBasisCounts());
  EXPECT_FALSE(cleared[B::responseMetrics]);
}

TEST(OutputBasisCounts, Json) {
  // Given with messageCreated first, yet written second, because entries follow the declared order
  // of the bases.
  OutputBasisCounts counts{{B::messageCreated, 3}, {B::assistantMessage, 100000}};
  EXPECT_EQ(toJson(counts).dump(), R"(["assistantMessage",100000,"messageCreated",3])");
  auto back = base::decodeJson<OutputBasisCounts>(
      R"(["messageCreated",1,"assistantMessage",100000,"messageCreated",3])");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, counts);
  // One element is an odd length, which is refused before any basis name is read.
  EXPECT_FALSE(base::decodeJson<OutputBasisCounts>(R"(["messageCreated"])"));
  EXPECT_FALSE(base::decodeJson<OutputBasisCounts>(R"(["nope",1])"));
}

TEST(OutputActivityAccumulator, LatestSurvivesRemovals) {
  OutputActivityAccumulator acc;
  // Outputs of 0 and of nothing return early, so not even their time is recorded.
  acc.add(0, at(5), B::assistantMessage, false);
  acc.add(std::nullopt, at(5), B::assistantMessage, false);
  EXPECT_FALSE(acc.activity(true));

  acc.add(10, at(10), B::assistantMessage, false);
  acc.add(10, at(20), B::assistantMessage, false);
  EXPECT_EQ(acc.activity(true)->at, at(20));
  EXPECT_EQ(acc.activity(true)->quality, MeasureQuality::completeRecorded);
  EXPECT_EQ(acc.activity(false)->quality, MeasureQuality::lowerBound);

  acc.add(10, at(10), B::assistantMessage, true);  // not the latest: stays 20
  EXPECT_EQ(acc.latest(), at(20));
  acc.add(10, at(10), B::assistantMessage, false);
  // This empties time 20, and the latest time falls back to the 10 added again just before.
  acc.add(10, at(20), B::assistantMessage, true);
  EXPECT_EQ(acc.latest(), at(10));

  // An event without a time hides the latest time until it is taken out.
  acc.add(3, std::nullopt, B::assistantMessage, false);
  EXPECT_FALSE(acc.activity(true));
  acc.add(3, std::nullopt, B::assistantMessage, true);
  EXPECT_EQ(acc.activity(true)->at, at(10));
}

TEST(OutputActivityAccumulator, BasisAndEstimates) {
  OutputActivityAccumulator acc;
  acc.add(1, at(30), B::assistantMessage, false);
  // Two bases now share time 30, so no single one can be reported until one of them is removed.
  acc.add(1, at(30), B::tokenCountEvent, false);
  EXPECT_FALSE(acc.activity(true)->basis);
  acc.add(1, at(30), B::assistantMessage, true);
  EXPECT_EQ(acc.activity(true)->basis, B::tokenCountEvent);

  acc.add(1, at(10), B::nodeCreatedFallback, false);  // an earlier estimate does not matter
  EXPECT_EQ(acc.activity(true)->quality, MeasureQuality::completeRecorded);
  // The same fallback basis now falls on the latest time, and there it does decide the quality.
  acc.add(1, at(30), B::nodeCreatedFallback, false);
  EXPECT_EQ(acc.activity(true)->quality, MeasureQuality::estimate);

  OutputActivityAccumulator noBasis;
  // An event without a basis still sets the latest time, but only as an estimate.
  noBasis.add(1, at(40), std::nullopt, false);
  EXPECT_EQ(noBasis.activity(true)->quality, MeasureQuality::estimate);
  EXPECT_FALSE(noBasis.activity(true)->basis);
}

CodexOutputClock clock(std::string id, std::optional<double> t) {
  return CodexOutputClock{std::move(id), t ? std::optional<Instant>(at(*t)) : std::nullopt,
                          B::tokenCountEvent};
}

TEST(CodexOutputActivityAccumulator, TimelessEventsAndBoundaries) {
  CodexOutputActivityAccumulator acc;
  acc.add(5, clock("a", 10), false);
  acc.add(5, clock("b", std::nullopt), false);  // boundary 10
  // "b" arrived after "a", so the time 10 stays hidden until "b" is removed.
  EXPECT_FALSE(acc.activity(true));
  acc.add(5, clock("b", std::nullopt), true);
  EXPECT_EQ(acc.activity(true)->at, at(10));

  acc.add(5, clock("c", std::nullopt), false);  // boundary 10
  acc.add(5, clock("d", 5), false);
  EXPECT_FALSE(acc.activity(true));  // latest 10 is not after the boundary
  acc.add(5, clock("e", 20), false);
  EXPECT_EQ(acc.activity(true)->at, at(20));

  // This identifier has no arrival number, so the removal ends before it reaches the counts per
  // time.
  acc.add(5, clock("never-added", 30), true);
  EXPECT_EQ(acc.activity(true)->at, at(20));

  CodexOutputActivityAccumulator timelessFirst;
  // Nothing is known yet, so the boundary is kDistantPast and the later time 1 is already beyond
  // it.
  timelessFirst.add(5, clock("x", std::nullopt), false);
  timelessFirst.add(5, clock("y", 1), false);
  EXPECT_EQ(timelessFirst.activity(true)->at, at(1));
}

}  // namespace
}  // namespace oskel::engine
