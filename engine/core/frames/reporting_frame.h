#pragma once
// The lifecycle reporting of the current and the previous 24 hours. Only the
// values are declared here: nothing in the engine builds a frame yet, and the
// fleet snapshot holds one only to compare it. None of these has a JSON form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/amounts.h"
#include "engine/core/model/time_interval.h"
#include "engine/core/model/token_interval.h"

namespace oskel::engine {

struct LifecycleMetric {
  std::string metricScope;  // metric name, "|", scope text
  std::optional<Amount> amount;  // absent: not recorded
  bool recordingComplete = false;
  bool allocationExact = false;
  bool sourceSetComplete = false;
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
  bool operator==(const LifecycleResults&) const = default;
};

// The token figures of the two windows; the previous one ends where the
// current one starts.
struct ReportingTokenResults {
  std::uint64_t generation = 0;
  TokenIntervalResult current;
  TokenIntervalResult previous;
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

  bool accepts(std::uint64_t otherGeneration) const { return otherGeneration == generation; }
  bool operator==(const ReportingFrame&) const = default;
};

}  // namespace oskel::engine
