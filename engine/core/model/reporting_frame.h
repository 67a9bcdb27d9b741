#pragma once
// The lifecycle reporting of the current and the previous 24 hours: how many
// runs touched each window, how many ended in it, the agent time spent, the
// peak of runs at once and the longest run that ended, for the fleet, per
// project and per agent kind, each figure marked with how far it can be
// trusted. Nothing in the engine program builds a frame (the fleet snapshot
// holds one only to compare it). None of these has a JSON form.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/amounts.h"
#include "engine/core/model/time_interval.h"
#include "engine/core/model/token_interval.h"

namespace oskel::engine {

// One run as the reduction sees it.
struct ReportingRun {
  std::string id;                         // the first run of each id counts
  AgentKind client = AgentKind::unknown;  // `unknown` runs are ignored
  std::string project;
  std::optional<Instant> startedAt;
  std::optional<Instant> firstObservedAt;  // stands in for a missing start
  std::optional<Instant> endedAt;
  std::optional<Instant> observedEnd;
  std::optional<Instant> knownThrough;
  bool isLastKnown = false;
  bool operator==(const ReportingRun&) const = default;
};

struct LifecycleMetric {
  std::string metricScope;       // metric name, "|", scope text
  std::optional<Amount> amount;  // absent: not recorded
  bool recordingComplete = false;
  bool allocationExact = false;
  bool sourceSetComplete = false;

  // Recorded completely and all three flags hold.
  bool complete() const;
  std::optional<std::int64_t> value() const;
  // "" when absent or complete, else "at least ".
  std::string prefix() const;
  // "not recorded", the formatted value, or "at least " and the value.
  std::string text(const std::function<std::string(std::int64_t)>& format) const;
  // The change against an earlier figure in whole percent, when both are
  // complete figures of the same scope and the earlier one is above 0.
  std::optional<std::int64_t> comparison(const LifecycleMetric& to, bool sameScope,
                                         bool periodEnded) const;

  bool operator==(const LifecycleMetric&) const = default;
};

struct LifecycleResults {
  TimeInterval interval;
  LifecycleMetric runs;
  LifecycleMetric ended;
  LifecycleMetric agentTime;
  LifecycleMetric peak;
  LifecycleMetric longestEnded;
  std::map<std::string, LifecycleResults> byProject;
  std::map<AgentKind, LifecycleResults> byClient;

  // The figures of one window. `coverage` lists the windows in which the
  // engine was observing; `provenCoverage` (when given) those proven so.
  static LifecycleResults reduce(const std::vector<ReportingRun>& runs,
                                 const TimeInterval& interval,
                                 const std::vector<TimeInterval>& coverage,
                                 bool continuousObservationProven, bool historyAvailable,
                                 const std::optional<std::vector<TimeInterval>>& provenCoverage,
                                 bool group, const std::string& scope);

  bool operator==(const LifecycleResults&) const = default;
};

// The token figures of the two windows; the previous one ends where the
// current one starts.
struct ReportingTokenResults {
  std::uint64_t generation = 0;
  TokenIntervalResult current;
  TokenIntervalResult previous;

  // None unless the previous window ends exactly where the current starts.
  static std::optional<ReportingTokenResults> make(std::uint64_t generation,
                                                   TokenIntervalResult current,
                                                   TokenIntervalResult previous);
  Instant asOf() const { return current.query.end; }

  bool operator==(const ReportingTokenResults&) const = default;
};

struct ReportingFrame {
  std::uint64_t generation = 0;
  Instant asOf;
  std::string timeZoneID;
  std::string calendarID;
  TimeInterval currentInterval;
  TimeInterval previousInterval;
  LifecycleResults current;
  LifecycleResults previous;
  std::optional<ReportingTokenResults> tokens;

  // The windows are the 24 hours before `asOf` and the 24 hours before those.
  static ReportingFrame make(std::uint64_t generation, Instant asOf, const std::string& timeZoneID,
                             const std::vector<ReportingRun>& runs,
                             const std::vector<TimeInterval>& coverage,
                             bool continuousObservationProven, bool historyAvailable,
                             const std::optional<std::vector<TimeInterval>>& provenCoverage,
                             std::optional<ReportingTokenResults> tokens);

  bool accepts(std::uint64_t otherGeneration) const { return otherGeneration == generation; }
  bool operator==(const ReportingFrame&) const = default;
};

}  // namespace oskel::engine
