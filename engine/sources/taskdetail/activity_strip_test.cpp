#include "engine/sources/taskdetail/activity_strip.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using base::Instant;

// 10:00:00 UTC on some day, on a minute boundary.
const Instant kTen = Instant::fromUnixSeconds(1735812000);

std::vector<std::optional<std::int64_t>> calls(const ActivityStrip& strip, Instant now) {
  std::vector<std::optional<std::int64_t>> out;
  for (const auto& m : strip.minutes(now)) out.push_back(m.toolCalls);
  return out;
}

TEST(ActivityStrip, UnreadMinutesAreUnknownNotIdle) {
  ActivityStrip strip;
  auto fresh = strip.minutes(kTen + 30);
  ASSERT_EQ(fresh.size(), 30u);
  EXPECT_EQ(fresh.front().minuteStart, kTen - 29 * 60);
  EXPECT_EQ(fresh.back().minuteStart, kTen);
  for (const auto& m : fresh) EXPECT_FALSE(m.toolCalls);

  // Read from ten minutes back to now: 19 unknown, then 11 counts.
  strip.evaluatedNewest = kTen + 30;
  strip.markCoverage(kTen - 600, false);
  strip.record({"a", kTen - 590});
  strip.record({"b", kTen - 580});
  strip.record({"c", kTen + 5});
  auto c = calls(strip, kTen + 30);
  for (int i = 0; i < 19; ++i) EXPECT_FALSE(c[i]) << i;
  EXPECT_EQ(c[19], 2);
  for (int i = 20; i < 29; ++i) EXPECT_EQ(c[i], 0) << i;
  EXPECT_EQ(c[29], 1);

  // Read back to the start, but only up to five minutes ago.
  ActivityStrip history;
  history.markCoverage(std::nullopt, true);
  history.evaluatedNewest = kTen - 300;
  c = calls(history, kTen);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(c[i], 0) << i;
  for (int i = 25; i < 30; ++i) EXPECT_FALSE(c[i]) << i;
}

TEST(ActivityStrip, KeepsEarliestStartAndHonoursTheFloor) {
  ActivityStrip strip;
  strip.record({"x", kTen + 30});
  strip.record({"x", kTen + 10});
  strip.record({"x", kTen + 50});
  EXPECT_EQ(strip.starts.at("x"), kTen + 10);

  strip.record({"early", kTen - 100});
  strip.record({"edge", kTen - 50});
  ActivityStrip floored = strip;
  floored.invocationFloor = kTen - 60;
  EXPECT_NE(floored, strip);
  floored.evaluatedNewest = kTen;
  floored.reachedStart = true;
  EXPECT_EQ(calls(floored, kTen)[28], 1);  // "early" (before the floor) is not counted
  floored.prune(kTen - 50);                // a start exactly at the cutoff survives
  EXPECT_EQ(floored.starts.count("edge"), 1u);
  EXPECT_EQ(floored.starts.count("early"), 0u);
  floored.prune(kTen - 1000);
  EXPECT_EQ(floored.starts.size(), 2u);
}

}  // namespace
}  // namespace oskel::engine
