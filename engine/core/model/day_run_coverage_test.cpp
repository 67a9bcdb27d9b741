/*
 * Checks how the agent time clock advances and stops, which run counts make a day's timing
 * incomplete, and that missing or malformed fields are refused on reading. The coverage test works
 * by changing copies of one valid sample, so a failure points at the change just made.
 */
#include "engine/core/model/day_run_coverage.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::expectReadError;
using testing::roundTrip;

TEST(AgentTimeClock, AdvancesUntilValidUntil) {
  const Instant noon{757425600};
  AgentTimeClock clock{noon, 3600, 2, noon + 60};
  // Two agents over 60 s add 120 to the 3600 at the anchor.
  EXPECT_DOUBLE_EQ(clock.seconds(noon + 60), 3720);
  EXPECT_DOUBLE_EQ(clock.seconds(noon + 300), 3720);  // held at validUntil
  EXPECT_DOUBLE_EQ(clock.seconds(noon - 60), 3600);   // never runs backwards
  AgentTimeClock idle{noon, 10, 0, noon + 60};
  EXPECT_DOUBLE_EQ(idle.seconds(noon + 30), 10);

  EXPECT_EQ(
      roundTrip(clock),
      R"({"anchoredAt":757425600,"runningCount":2,"secondsAtAnchor":3600,"validUntil":757425660})");
  expectReadError<AgentTimeClock>(R"({"anchoredAt":0,"secondsAtAnchor":1,"validUntil":0})");
  expectReadError<AgentTimeClock>(
      R"({"anchoredAt":0,"secondsAtAnchor":1,"runningCount":1.5,"validUntil":0})");
  clock.secondsAtAnchor = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(base::encodeJson(clock).ok());
}

TEST(DayRunCoverage, TimingCompleteAndJson) {
  // The observed spans leave a gap from 1800 to 1900, which fits the first flag being false. The 4
  // is observationEndedRuns.
  DayRunCoverage c{TimeInterval{Instant{0}, 3600},
                   {TimeInterval{Instant{0}, 1800}, TimeInterval{Instant{1900}, 1700}},
                   false,
                   true,
                   0,
                   0,
                   4,
                   0,
                   0,
                   true};
  EXPECT_TRUE(c.timingComplete());  // observation-ended runs do not count
  roundTrip(c);
  // One such run is enough to make timing incomplete, so each count is set to 1 alone on a fresh
  // copy.
  for (auto field : {&DayRunCoverage::unknownStartRuns, &DayRunCoverage::unknownEndRuns,
                     &DayRunCoverage::invalidIntervalRuns, &DayRunCoverage::lastKnownRuns}) {
    auto d = c;
    d.*field = 1;
    EXPECT_FALSE(d.timingComplete());
    EXPECT_NE(c, d);
  }
  auto reordered = c;
  std::swap(reordered.observedIntervals[0], reordered.observedIntervals[1]);
  EXPECT_NE(c, reordered);

  Json j = toJson(c);
  // Walking the keys that were written covers a newly added field too, and fails for a field that
  // may be left out.
  for (auto it = j.begin(); it != j.end(); ++it) {
    Json missing = j;
    missing.erase(it.key());
    EXPECT_FALSE(base::decodeJsonValue<DayRunCoverage>(missing).ok()) << it.key();
  }
  // j is still the full valid object, as the loop erased keys from copies.
  j["observedIntervals"][0]["duration"] = -1;
  EXPECT_FALSE(base::decodeJsonValue<DayRunCoverage>(j).ok());
}

}  // namespace
}  // namespace oskel::engine
