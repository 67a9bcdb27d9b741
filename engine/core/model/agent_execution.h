#pragma once
// What one agent task is doing at the moment of a scan. Every source builds
// one per observed session or run; the monitor compares successive ones to
// notice change, copies them into rows and hands them on with completed tasks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/json_coding.h"
#include "engine/core/model/run_end.h"
#include "engine/core/model/task_details.h"

namespace oskel::engine {

enum class AgentExecutionState { running, waiting, idle, finished };
std::string_view toString(AgentExecutionState v);
std::optional<AgentExecutionState> parseAgentExecutionState(std::string_view text);
Json toJson(AgentExecutionState v);
void fromJson(const Json& j, AgentExecutionState& out);

enum class AgentActivityKind { thinking, reading, editing, command };
std::string_view toString(AgentActivityKind v);
std::optional<AgentActivityKind> parseAgentActivityKind(std::string_view text);
Json toJson(AgentActivityKind v);
void fromJson(const Json& j, AgentActivityKind& out);
// The activity an operation shows as: thinking, reading, editing and command
// are their own; the other operations show none.
std::optional<AgentActivityKind> activityOf(AgentOperationKind operation);

// How the start of an invocation was proven.
enum class InvocationStartSource {
  userBoundary,      // the user turn that opened the invocation in the transcript
  taskNotification,  // a task notification that restarted the agent
  none,              // neither was accepted
};
std::string_view toString(InvocationStartSource v);
std::optional<InvocationStartSource> parseInvocationStartSource(std::string_view text);
Json toJson(InvocationStartSource v);
void fromJson(const Json& j, InvocationStartSource& out);

// The Claude Code source's bookkeeping that lets the monitor order the
// invocations of one session binding and see that the binding went idle
// between two reads.
struct ClaudeInvocationReceipt {
  std::string binding;
  std::uint64_t epoch = 0;         // invocation number within the binding
  std::uint64_t readSequence = 0;  // the source's read counter at this read
  std::optional<Instant> statusClock;
  std::optional<std::uint64_t> previousIdleRead;
  std::optional<Instant> previousIdleClock;
  bool operator==(const ClaudeInvocationReceipt&) const = default;
};
Json toJson(const ClaudeInvocationReceipt& v);
void fromJson(const Json& j, ClaudeInvocationReceipt& out);

struct AgentExecution {
  AgentExecutionState state = AgentExecutionState::running;
  std::optional<std::string> taskID;
  std::optional<Instant> startedAt;
  std::optional<AgentActivityKind> activity;
  std::optional<std::string> title;
  Instant validatedAt;  // the scan time at which the source produced or confirmed it
  std::optional<Instant> endedAt;
  std::optional<std::string> waitingReason;
  std::optional<ExecutionObservationQuality> observationQuality;
  std::optional<ClaudeInvocationReceipt> claudeInvocation;
  std::optional<InvocationStartSource> startSource;
  std::optional<RunEndReason> endReason;
  std::optional<RunEndEvidence> endEvidence;
  bool operator==(const AgentExecution&) const = default;
};
Json toJson(const AgentExecution& v);
void fromJson(const Json& j, AgentExecution& out);

}  // namespace oskel::engine
