#pragma once
// How completely one day's runs were observed, and a linear clock that lets
// a reader advance the day's agent seconds between snapshots.

#include <cstdint>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/core/model/time_interval.h"

namespace oskel::engine {

struct DayRunCoverage {
  TimeInterval evaluatedInterval;               // from the day's start to the evaluation end
  std::vector<TimeInterval> observedIntervals;  // watched spans, joined, sorted, disjoint
  bool observationCoversEvaluatedInterval = false;
  bool continuousObservationProven = false;
  std::int64_t unknownStartRuns = 0;
  std::int64_t unknownEndRuns = 0;
  std::int64_t observationEndedRuns =
      0;  // ended on the strength of an observed terminal time alone
  std::int64_t invalidIntervalRuns = 0;
  std::int64_t lastKnownRuns = 0;
  bool historyAvailable = false;

  // Runs that ended only by observation do not make timing incomplete.
  bool timingComplete() const {
    return unknownStartRuns == 0 && unknownEndRuns == 0 && invalidIntervalRuns == 0 &&
           lastKnownRuns == 0;
  }
  bool operator==(const DayRunCoverage&) const = default;
};
Json toJson(const DayRunCoverage& v);
void fromJson(const Json& j, DayRunCoverage& out);

struct AgentTimeClock {
  Instant anchoredAt;
  double secondsAtAnchor = 0;
  std::int64_t runningCount = 0;  // the clock advances this many seconds per second
  Instant validUntil;             // never advanced past this moment

  // Agent seconds at `at`; before the anchor it reads the anchor's value.
  double seconds(Instant at) const;
  bool operator==(const AgentTimeClock&) const = default;
};
Json toJson(const AgentTimeClock& v);
void fromJson(const Json& j, AgentTimeClock& out);

}  // namespace oskel::engine
