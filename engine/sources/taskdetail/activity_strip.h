#pragma once
// What a collector keeps per task to draw the last 30 minutes of tool calls:
// the earliest start of every tool call it met, and how far back and forward
// its reading reaches, so that a minute it has not read shows as unknown
// rather than idle.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "engine/core/model/task_details.h"

namespace oskel::engine {

struct ToolStart {
  std::string id;  // the tool call's id
  base::Instant at;
  std::optional<AgentOperationKind> operation;
  std::optional<std::string> detail;
  bool operator==(const ToolStart&) const = default;
};

struct ActivityStrip {
  std::unordered_map<std::string, base::Instant> starts;  // call id → earliest start seen
  std::optional<base::Instant> evaluatedOldest;  // oldest event time read (see markCoverage)
  std::optional<base::Instant> evaluatedNewest;  // newest event time read, set by the owner
  bool reachedStart = false;                     // read back to the start of the source
  std::optional<base::Instant> invocationFloor;  // earlier starts are ignored
  bool operator==(const ActivityStrip&) const = default;

  static constexpr int kMinutes = 30;

  // Keeps the earliest start per call id.
  void record(const ToolStart& start);
  // Lowers the oldest evaluated time; `atSourceStart` marks the start reached.
  // Neither is ever undone.
  void markCoverage(std::optional<base::Instant> oldestEvaluated, bool atSourceStart);
  // Keeps starts at or after `cutoff` and the invocation floor.
  void prune(base::Instant cutoff);
  // The 30 minutes ending with the minute of `now`, oldest first: tool calls
  // started per minute where the reading covers the minute, else unknown.
  std::vector<AgentActivityMinute> minutes(base::Instant now) const;
};

}  // namespace oskel::engine
