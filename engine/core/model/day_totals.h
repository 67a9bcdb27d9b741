#pragma once
// The fleet model's figures for now and for one local calendar day, and
// amounts of money.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/amounts.h"
#include "engine/core/model/day_run_coverage.h"
#include "engine/core/model/fleet_agent.h"
#include "engine/core/model/hourly_output.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/time_interval.h"

namespace oskel::engine {

// An integer count of minor units. Never normalised: 1000 with exponent 3
// and 1 with exponent 0 are different values.
struct Money {
  std::int64_t minorUnits = 0;
  std::string currency;       // e.g. "USD"
  std::int64_t exponent = 0;  // decimal places of a minor unit
  bool operator==(const Money&) const = default;
};
Json toJson(const Money& v);
void fromJson(const Json& j, Money& out);

// What priced tokens would have cost at a price table's API prices.
struct APIValue {
  Money pricedValue;
  std::string priceTableID;
  std::int64_t pricedOutput = 0;
  std::int64_t unpricedOutput = 0;  // left out of `pricedValue`
  MeasureQuality quality = MeasureQuality::lowerBound;
  std::optional<std::string> priceDate;
  bool operator==(const APIValue&) const = default;
};
Json toJson(const APIValue& v);
void fromJson(const Json& j, APIValue& out);

struct HourOutput {
  TimeInterval interval;
  std::optional<Amount> output;  // absent when not known
  bool operator==(const HourOutput&) const = default;
};
Json toJson(const HourOutput& v);
void fromJson(const Json& j, HourOutput& out);

struct ModelOutput {
  std::optional<ModelIdentity> model;  // absent for output of an unknown model
  std::optional<Amount> output;
  bool operator==(const ModelOutput&) const = default;
};
Json toJson(const ModelOutput& v);
void fromJson(const Json& j, ModelOutput& out);

struct DayTotals {
  TimeInterval
      interval;  // local midnight to the next local midnight (23 or 25 h on a clock change)
  std::string timeZoneID;
  TokenAmounts tokens;
  std::vector<HourOutput> hourlyOutput;  // empty when the day's hours are not known
  std::vector<ModelOutput> modelOutput;
  std::int64_t completedRuns = 0;
  std::int64_t startedRuns = 0;
  std::optional<Amount> agentSeconds;
  std::optional<Amount> longestRunSeconds;
  std::optional<Amount> peakConcurrentRuns;
  bool intervalCoverageComplete = false;
  std::optional<APIValue> apiValue;
  std::optional<DayRunCoverage> runCoverage;
  std::optional<AgentTimeClock> agentTimeClock;
  std::optional<DayHourlyCoverage> hourlyCoverage;
  bool operator==(const DayTotals&) const = default;
};
Json toJson(const DayTotals& v);
void fromJson(const Json& j, DayTotals& out);

struct FleetTotals {
  std::int64_t runningAgents = 0;
  std::int64_t waitingAgents = 0;
  std::optional<std::int64_t> pendingShortRuns;
  DayTotals today;
  bool operator==(const FleetTotals&) const = default;
};
Json toJson(const FleetTotals& v);
void fromJson(const Json& j, FleetTotals& out);

}  // namespace oskel::engine
