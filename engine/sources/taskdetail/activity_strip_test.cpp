#include "engine/sources/taskdetail/activity_strip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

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
  EXPECT_EQ(strip.starts().at("x"), kTen + 10);

  strip.record({"early", kTen - 100});
  strip.record({"edge", kTen - 50});
  ActivityStrip floored = strip;
  floored.invocationFloor = kTen - 60;
  EXPECT_NE(floored, strip);
  floored.evaluatedNewest = kTen;
  floored.reachedStart = true;
  EXPECT_EQ(calls(floored, kTen)[28], 1);  // "early" (before the floor) is not counted
  floored.prune(kTen - 50);                // a start exactly at the cutoff survives
  EXPECT_EQ(floored.starts().count("edge"), 1u);
  EXPECT_EQ(floored.starts().count("early"), 0u);
  floored.prune(kTen - 1000);
  EXPECT_EQ(floored.starts().size(), 2u);
}

// The strip keeps its starts in time order too; whatever it was fed, it
// answers as a plain count over its starts would.
TEST(ActivityStrip, AgreesWithAPlainCountOverItsStarts) {
  std::mt19937 random(7);
  ActivityStrip strip;
  strip.markCoverage(std::nullopt, true);
  std::optional<Instant> lastCut;
  for (int step = 0; step < 3000; ++step) {
    const Instant now = kTen + step * 2.0;
    strip.evaluatedNewest = now;
    const int action = static_cast<int>(random() % 10);
    if (action < 7) {
      const std::string id = "c" + std::to_string(random() % 400);
      strip.record({id, now - static_cast<double>(random() % 2400)});
    } else if (action == 7) {
      lastCut = now - static_cast<double>(random() % 2700);
      strip.prune(*lastCut);
    } else if (action == 8) {
      strip.invocationFloor = now - static_cast<double>(random() % 3000);
    } else {
      strip.invocationFloor.reset();
    }
    if (step % 50 != 0) continue;
    std::map<std::int64_t, std::int64_t> perMinute;
    for (const auto& [id, at] : strip.starts()) {
      if (strip.invocationFloor && at < *strip.invocationFloor) continue;
      ++perMinute[static_cast<std::int64_t>(std::trunc(at.unixSeconds() / 60.0))];
    }
    for (const auto& m : strip.minutes(now)) {
      const auto it = perMinute.find(static_cast<std::int64_t>(m.minuteStart.unixSeconds() / 60.0));
      ASSERT_EQ(m.toolCalls, it == perMinute.end() ? 0 : it->second) << step;
    }
  }
  // Pruning kept exactly the starts at or after the cut and the floor.
  const Instant cut = kTen + 5000;
  strip.invocationFloor = kTen + 5100;
  const auto before = strip.starts();
  strip.prune(cut);
  for (const auto& [id, at] : before)
    EXPECT_EQ(strip.starts().count(id), at < cut || at < *strip.invocationFloor ? 0u : 1u) << id;
  strip.clearStarts();
  EXPECT_TRUE(strip.starts().empty());
  EXPECT_EQ(calls(strip, kTen)[0], 0);
}

}  // namespace
}  // namespace oskel::engine
