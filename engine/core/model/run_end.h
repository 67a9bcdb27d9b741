#pragma once
// Why an agent's run ended, and the field and value that prove it. The agent
// sources map each agent's own end marker to a reason with its evidence; the
// monitor carries both into execution records and completed tasks.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

enum class RunEndReason {
  finished,
  stopped,
  tokenLimit,
  failed,
  cancelled,
  processExited,
  unknown
};

inline constexpr std::size_t kRunEndReasonCount = 7;

// All reasons in their fixed order.
const std::array<RunEndReason, kRunEndReasonCount>& allRunEndReasons();

std::string_view toString(RunEndReason v);
// Exact, case-sensitive match; no value for any other text.
std::optional<RunEndReason> parseRunEndReason(std::string_view text);
// The display words ("Reached the token limit", "Ended", ...).
std::string_view words(RunEndReason v);
Json toJson(RunEndReason v);
void fromJson(const Json& j, RunEndReason& out);

struct RunEndFinding;
struct MonitorRunEnd;
enum class AgentCompletionReason;

struct RunEndEvidence {
  std::string field;  // the outside record's field, dotted ("message.stop_reason")
  std::string value;  // the value found there, or a fixed marker

  // A reason together with the evidence for it.
  using Finding = RunEndFinding;

  // Claude Code's stop reason of the last assistant message; always a finding.
  static Finding claude(const std::optional<std::string>& stopReason);
  // The status a Codex rollout evaluation found; nothing for a status it does not know.
  static std::optional<Finding> codex(const std::optional<std::string>& status);
  // Devin's finish reason; always a finding, the value unchanged.
  static Finding devin(const std::string& finishReason);
  // What the monitor records when it closes a task itself: a process that
  // exited always says so; otherwise the execution's own reason and evidence
  // when it has a reason, else the monitor's evidence of how the task ended.
  static MonitorRunEnd monitor(AgentCompletionReason completion, AgentKind kind,
                               const std::optional<RunEndReason>& executionReason,
                               const std::optional<RunEndEvidence>& executionEvidence);

  bool operator==(const RunEndEvidence&) const = default;
};

struct RunEndFinding {
  RunEndReason reason = RunEndReason::unknown;
  RunEndEvidence evidence;
  bool operator==(const RunEndFinding&) const = default;
};

// A reason with the evidence for it, which an execution's own reason may lack.
struct MonitorRunEnd {
  RunEndReason reason = RunEndReason::unknown;
  std::optional<RunEndEvidence> evidence;
  bool operator==(const MonitorRunEnd&) const = default;
};

Json toJson(const RunEndEvidence& v);
void fromJson(const Json& j, RunEndEvidence& out);

}  // namespace oskel::engine
