#pragma once
// What a task detail collector learned about one agent task, and the small
// vocabulary the task records share: operation kinds, how fresh an
// execution's state is, and per-minute activity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/helper_records.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

enum class AgentOperationKind { thinking, reading, editing, command, search, fetch, waiting, done };
std::string_view toString(AgentOperationKind v);
std::optional<AgentOperationKind> parseAgentOperationKind(std::string_view text);
Json toJson(AgentOperationKind v);
void fromJson(const Json& j, AgentOperationKind& out);

enum class ExecutionObservationQuality { current, lastKnown };
std::string_view toString(ExecutionObservationQuality v);
std::optional<ExecutionObservationQuality> parseExecutionObservationQuality(std::string_view text);
Json toJson(ExecutionObservationQuality v);
void fromJson(const Json& j, ExecutionObservationQuality& out);

struct AgentActivityMinute {
  Instant minuteStart;
  std::optional<std::int64_t> toolCalls;
  bool operator==(const AgentActivityMinute&) const = default;
};
Json toJson(const AgentActivityMinute& v);
void fromJson(const Json& j, AgentActivityMinute& out);

struct AgentTaskDetails {
  // Not coded: kept in memory for the collectors that know them, and set
  // after construction.
  std::optional<HelperSummary> helpers;
  std::optional<std::string> prompt;
  std::optional<std::string> workingPath;

  std::optional<std::string> sessionID;
  std::optional<std::string> title;
  std::optional<std::string> modelID;
  std::optional<AgentOperationKind> operation;
  std::optional<std::string> activityDetail;
  std::optional<Instant> activityAt;
  std::optional<std::int64_t> contextTokens;
  std::optional<std::int64_t> contextCapacity;
  std::optional<RecordedTokens> tokens;
  std::optional<std::vector<AgentActivityMinute>> activityMinutes;
  std::optional<std::string> logPath;
  std::optional<Instant> sourceUpdatedAt;
  Instant collectedAt;
  std::optional<std::string> transcriptPath;

  bool operator==(const AgentTaskDetails&) const = default;
};
// `helpers`, `prompt` and `workingPath` are neither written nor read.
Json toJson(const AgentTaskDetails& v);
void fromJson(const Json& j, AgentTaskDetails& out);

}  // namespace oskel::engine
