/*
 * Checks the JSON of day totals, fleet totals, money and API values: which keys are left out when
 * a figure is absent, which are required, and what makes two values differ. It works from two
 * kinds of day, the filled sample and bareDay, which sets little more than the interval and the
 * time zone.
 */
#include "engine/core/model/day_totals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/core/model/fleet_test_samples.h"
#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::expectReadError;
using testing::roundTrip;

// The default of 24 hours gives a duration of 86400 s; 23 gives 82800 and 25 gives 90000. Optional
// figures stay empty and both lists have no entries.
DayTotals bareDay(double hours = 24) {
  DayTotals d;
  d.interval = TimeInterval{Instant{757382400}, hours * 3600};
  d.timeZoneID = "Europe/Zurich";
  return d;
}

TEST(DayTotals, JsonForms) {
  roundTrip(samples::fullDay());
  auto bare = roundTrip(bareDay());
  // An empty list keeps its key, unlike an empty optional, whose key must be missing in the loop
  // below.
  EXPECT_NE(bare.find(R"("hourlyOutput":[])"), std::string::npos) << bare;
  EXPECT_NE(bare.find(R"("modelOutput":[])"), std::string::npos) << bare;
  for (const char* key :
       {"apiValue", "runCoverage", "agentTimeClock", "hourlyCoverage", "agentSeconds"}) {
    EXPECT_EQ(bare.find(key), std::string::npos) << key;
  }
  // A day on which the clock changes is 23 or 25 hours long.
  for (double hours : {23.0, 25.0})
    EXPECT_EQ(roundTrip(bareDay(hours)).find("86400"), std::string::npos);

  // The order of the hours is part of equality. This needs sample entries 1 and 2 to differ.
  auto swapped = samples::fullDay();
  std::swap(swapped.hourlyOutput[1], swapped.hourlyOutput[2]);
  EXPECT_NE(swapped, samples::fullDay());
  auto otherClock = samples::fullDay();
  otherClock.agentTimeClock->validUntil = otherClock.agentTimeClock->validUntil + 1;
  EXPECT_NE(otherClock, samples::fullDay());

  Json j = toJson(samples::fullDay());
  for (const char* key : {"interval", "timeZoneID", "tokens", "hourlyOutput", "modelOutput",
                          "completedRuns", "startedRuns", "intervalCoverageComplete"}) {
    // Erasing from a copy leaves one key missing at a time, so each is shown to be required by
    // itself.
    Json missing = j;
    missing.erase(key);
    EXPECT_FALSE(base::decodeJsonValue<DayTotals>(missing).ok()) << key;
  }
  // "exact" is not a quality text, and one such value inside one hour must fail the whole day.
  j["hourlyOutput"][3]["output"]["quality"] = "exact";
  EXPECT_FALSE(base::decodeJsonValue<DayTotals>(j).ok());
}

TEST(DayTotals, FleetTotals) {
  FleetTotals t{2, 0, std::nullopt, bareDay()};
  auto text = roundTrip(t);
  EXPECT_EQ(text.find("pendingShortRuns"), std::string::npos);
  t.pendingShortRuns = 3;
  roundTrip(t);

  // A valid day is reused as text, so that in the last check the fractional 2.5 is the sole reason
  // for refusal.
  std::string today = testing::compact(toJson(bareDay()));
  auto read = base::decodeJson<FleetTotals>(R"({"runningAgents":2,"waitingAgents":0,"today":)" +
                                            today + "}");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->pendingShortRuns, std::nullopt);
  expectReadError<FleetTotals>(R"({"runningAgents":2,"waitingAgents":0})");
  expectReadError<FleetTotals>(R"({"runningAgents":2.5,"waitingAgents":0,"today":)" + today + "}");
}

TEST(DayTotals, MoneyAndApiValue) {
  EXPECT_NE((Money{1000, "USD", 3}), (Money{1, "USD", 0}));
  EXPECT_EQ(roundTrip(Money{-5, "USD", 6}), R"({"currency":"USD","exponent":6,"minorUnits":-5})");
  // The missing exponent is refused and not read as the struct's default of 0.
  expectReadError<Money>(R"({"minorUnits":1,"currency":"USD"})");

  APIValue v{Money{1, "USD", 6}, "table", 10, 0, MeasureQuality::completeRecorded, std::nullopt};
  EXPECT_EQ(roundTrip(v).find("priceDate"), std::string::npos);
  Json j = toJson(v);
  j.erase("priceTableID");
  EXPECT_FALSE(base::decodeJsonValue<APIValue>(j).ok());

  roundTrip(ModelOutput{});
  EXPECT_EQ(testing::compact(toJson(ModelOutput{})), "{}");
  // The output is valid, but an hour without its interval can't be placed in the day.
  expectReadError<HourOutput>(R"({"output":{"value":1,"quality":"estimate"}})");
}

}  // namespace
}  // namespace oskel::engine
