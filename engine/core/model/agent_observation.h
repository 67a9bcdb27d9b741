#pragma once
// What an agent source sees in one scan: one observation per agent task, tied
// to the process that runs it, with the task's token summary and the facts an
// outside observer recorded for its run.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/model/agent_execution.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/process.h"
#include "engine/core/model/task_details.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

struct TokenUsage {
  std::optional<std::int64_t> totalTokens;
  std::optional<std::int64_t> outputTokens;
  std::optional<double> contextPercent;  // share of the context window in use, in percent
  bool operator==(const TokenUsage&) const = default;
};
Json toJson(const TokenUsage& v);
void fromJson(const Json& j, TokenUsage& out);

// Facts of one run from an observed-run record that an outside observer wrote.
struct ObservedRunFacts {
  std::string runKey;
  std::string runID;
  std::string sourceRoot;
  std::optional<std::string> sessionID;
  std::optional<std::string> parentRunID;
  std::int64_t sequence = 0;
  Instant observedAt;
  std::optional<TokenModelKey> model;
  std::optional<RecordedTokens> usage;
  bool usageComplete = false;
  std::optional<Instant> lastEventAt;
  std::optional<AgentOperationKind> operation;
  std::optional<Instant> activityAt;
  std::optional<std::string> processName;
  bool operator==(const ObservedRunFacts&) const = default;
};
Json toJson(const ObservedRunFacts& v);
void fromJson(const Json& j, ObservedRunFacts& out);

// Observations are built by sources and turned into rows; nothing compares
// them, so they have no equality.
struct AgentObservation {
  std::string id;
  AgentKind kind = AgentKind::unknown;
  ProcessIdentity process;
  std::optional<std::string> parentID;
  std::optional<std::string> projectPath;
  std::optional<std::string> title;
  Instant startedAt;
  std::optional<Instant> lastActivityAt;
  bool waitingForInput = false;
  std::int64_t depth = 0;  // nesting level under `parentID`, 0 at the top
  std::optional<TokenUsage> usage;
  std::optional<AgentExecution> execution;
  std::optional<ObservedRunFacts> observed;
  std::optional<std::string> codexRoot;
};
Json toJson(const AgentObservation& v);
void fromJson(const Json& j, AgentObservation& out);

}  // namespace oskel::engine
