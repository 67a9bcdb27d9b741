#pragma once
// The engine's main road: one source's answer to a scan (`SourceSnapshot`),
// the panel rows the monitor folds them into, the tasks that finished today,
// and the per-frame `PanelSnapshot` that holds them all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/agent_execution.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/agent_observation.h"
#include "engine/core/model/agent_presence.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/process.h"
#include "engine/core/model/run_end.h"
#include "engine/core/model/task_details.h"

namespace oskel::engine {

// One agent task on the machine, as the panel shows it. Lists and maps know a
// row by its `id`.
struct AgentRow {
  std::string id;
  AgentKind kind = AgentKind::unknown;
  ProcessIdentity process;
  AgentState state = AgentState::running;
  std::optional<std::string> projectPath;
  std::string projectName;
  std::optional<std::string> title;
  Instant startedAt;
  std::vector<std::string> parentChain;  // names of the processes above the agent's
  std::optional<ObservedProcessAncestry> observedAncestry;
  std::optional<std::string> hostPrefix;  // agent-kind text of a hosting agent process
  std::int64_t depth = 0;
  std::optional<TokenUsage> usage;
  std::optional<AgentExecution> execution;
  std::optional<AgentTaskDetails> details;
  std::optional<ObservedRunFacts> observed;
  std::optional<std::string> codexRoot;
  // True for a row that rests on process evidence alone; the exact row takes
  // its place once a source binds the run. Absent and false are different.
  std::optional<bool> approximate;
  bool operator==(const AgentRow&) const = default;
};
Json toJson(const AgentRow& v);
void fromJson(const Json& j, AgentRow& out);

enum class AgentCompletionReason { finished, cancelled, failed, processExited };
std::string_view toString(AgentCompletionReason v);
std::optional<AgentCompletionReason> parseAgentCompletionReason(std::string_view text);
Json toJson(AgentCompletionReason v);
void fromJson(const Json& j, AgentCompletionReason& out);

// A task that has ended, with a copy of its last row.
struct CompletedAgentTask {
  std::string id;
  AgentRow row;
  std::optional<Instant> endedAt;  // when the task ended, as far as known
  Instant observedAt;              // when the engine saw it end
  AgentCompletionReason reason = AgentCompletionReason::finished;
  std::optional<Instant> firstObservedAt;
  std::optional<Instant> knownThrough;
  std::optional<RunEndReason> endReason;  // from the agent's own records
  std::optional<RunEndEvidence> endEvidence;

  // The end reason to show. Only a reason backed by evidence is shown; a task
  // without evidence shows `processExited` when its process exited, else
  // `unknown`.
  RunEndReason displayEndReason() const;

  bool operator==(const CompletedAgentTask&) const = default;
};
Json toJson(const CompletedAgentTask& v);
void fromJson(const Json& j, CompletedAgentTask& out);

// One agent source's answer to one scan. Not coded and not compared.
struct SourceSnapshot {
  AgentKind kind = AgentKind::unknown;
  std::vector<AgentObservation> observations;
  std::optional<std::string> unavailableReason;  // absent when the source could observe
  std::optional<std::int64_t> dailyTokens;
  bool observedCoverage = false;  // the observations cover this kind's runs in this scan
  std::optional<HostedWork> hostedWork;
};

struct PanelSnapshot {
  std::vector<AgentRow> rows;            // in the monitor's order
  std::vector<std::string> degradation;  // why the snapshot is incomplete; empty when complete
  std::optional<std::int64_t> dailyClaudeTokens;
  std::optional<std::int64_t> dailyCodexTokens;
  Instant capturedAt;
  std::optional<std::vector<AgentRow>> needsYou;
  std::optional<std::vector<CompletedAgentTask>> finishedToday;
  // Absent rather than empty when the monitor detected no agent process.
  std::optional<std::vector<AgentPresence>> clientPresence;

  bool observationSuccessful() const { return degradation.empty(); }

  bool operator==(const PanelSnapshot&) const = default;
};
Json toJson(const PanelSnapshot& v);
void fromJson(const Json& j, PanelSnapshot& out);

}  // namespace oskel::engine
