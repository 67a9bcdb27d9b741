#pragma once
// What the history knows of one day that is over: output and its hours,
// runs ended (by reason) and started, projects touched, agent time, the
// longest run, peak concurrency, coverage, and the span of observation.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/day_totals.h"

namespace oskel::engine {

struct HistoryDaySummary {
  TimeInterval interval;
  std::string timeZoneID;
  std::optional<Amount> output;
  std::optional<Amount> attributedOutput;
  std::optional<Amount> unattributedOutput;
  std::vector<HourOutput> hourlyOutput;
  std::optional<DayHourlyCoverage> hourlyCoverage;
  std::optional<Amount> runsEnded;
  std::optional<std::map<std::string, Amount>> endedByReason;
  std::optional<Amount> runsStarted;
  std::optional<Amount> distinctProjects;
  std::optional<Amount> agentSeconds;
  std::optional<Amount> longestRunSeconds;
  std::optional<Amount> peakConcurrentRuns;
  std::optional<DayRunCoverage> runCoverage;
  std::optional<Instant> observationFirstAt;
  std::optional<Instant> observationLastAt;
  std::optional<Instant> tokenRollupsKnownSince;
  bool operator==(const HistoryDaySummary&) const = default;
};
Json toJson(const HistoryDaySummary& v);
void fromJson(const Json& j, HistoryDaySummary& out);

}  // namespace oskel::engine
