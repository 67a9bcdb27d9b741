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

class ActivityStrip {
 public:
  std::optional<base::Instant> evaluatedOldest;  // oldest event time read (see markCoverage)
  std::optional<base::Instant> evaluatedNewest;  // newest event time read, set by the owner
  bool reachedStart = false;                     // read back to the start of the source
  std::optional<base::Instant> invocationFloor;  // earlier starts are ignored

  // Equal starts and coverage; the order in which equal times were met does
  // not count.
  bool operator==(const ActivityStrip& other) const;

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

  // Call id → earliest start seen.
  const std::unordered_map<std::string, base::Instant>& starts() const { return starts_; }
  void clearStarts();

 private:
  void insertInTimeOrder(base::Instant at, const std::string& id);
  void eraseFromTimeOrder(base::Instant at, const std::string& id);

  std::unordered_map<std::string, base::Instant> starts_;
  // The same starts in time order, two vectors side by side. A collector
  // prunes and counts every refresh; with thousands of calls per task,
  // visiting each map node every time cost more than all the reading, while
  // here pruning touches only what goes and counting walks plain instants.
  std::vector<base::Instant> times_;
  std::vector<std::string> timeIDs_;
};

}  // namespace oskel::engine
