#pragma once
// The monitor's memory of one agent task across scans, the verdict one
// observation gives about it, where an execution stands against the tracked
// invocation, and the two tables that drive the task's life: what each
// verdict does to the task, and what a closing caller passes as completion
// reason and end time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/agent_execution.h"
#include "engine/core/model/panel_snapshot.h"

namespace oskel::engine {

enum class TaskPhase { executing, userBlocked, ended };
std::string_view toString(TaskPhase v);

enum class FreshVerdict { running, waiting, idle, finished, none };
std::string_view toString(FreshVerdict v);

enum class InvocationOrder { same, newer, older, different, unknown };
std::string_view toString(InvocationOrder v);

struct TrackedTask {
  std::string id;
  AgentKind kind = AgentKind::unknown;
  ProcessIdentity process;
  std::optional<std::string> taskID;
  std::optional<Instant> executionStartedAt;
  TaskPhase phase = TaskPhase::executing;
  AgentRow row;
  AgentExecution lastExecution;
  std::optional<Instant> blockedAt;
  std::optional<Instant> unverifiedSince;
  std::string historyKey;
  Instant firstSeen;
  std::optional<Instant> knownThrough;
  std::optional<std::int64_t> observedSeq;  // present exactly for observed-run tasks
  std::optional<InvocationStartSource> executionStartSource;

  bool operator==(const TrackedTask&) const = default;
};

// Which column of the transition table a task falls in.
enum class TaskColumn { untracked, active, ended };
TaskColumn columnOf(const std::optional<TaskPhase>& phase);

// What the tracking pass does with one observation. Verdict-specific details
// (which update, which start phase, which texts) follow from the verdict.
enum class TransitionAction {
  nothing,
  start,                // a new task, executing or user-blocked by verdict
  update,               // running or waiting update of the same invocation
  finishThenStart,      // close the old invocation, forget it, start the new one
  finishAndKeepEnded,   // close the old invocation, keep it as ended
  foreignGap,           // the verdict belongs to another invocation: retain
  suppress,             // a late verdict of an ended invocation
  suppressOrSupersede,  // suppress when already recorded, else supersede and start
  supersedeThenStart,   // a new invocation after the end: forget the old, start
  idleEnd,
  finishedEnd,
  correctThenSuppress,  // fix the recorded end evidence, then suppress
  reconcileOrIgnore,    // finished untracked run: archive it when observed
  evaluationGap,        // no usable verdict for a live task
};
std::string_view toString(TransitionAction v);

struct TransitionRule {
  FreshVerdict verdict;
  TaskColumn column;
  std::uint8_t orders;  // bit set of `InvocationOrder` values the rule covers
  TransitionAction action;
};

constexpr std::uint8_t orderBit(InvocationOrder o) {
  return static_cast<std::uint8_t>(1u << static_cast<int>(o));
}
inline constexpr std::uint8_t kAnyOrder = 0x1F;

// The table itself, one rule per cell of verdict × column × invocation order.
const std::vector<TransitionRule>& transitionTable();
// The action of the rule that covers the cell; the order does not matter for
// an untracked task.
TransitionAction transitionFor(FreshVerdict verdict, TaskColumn column, InvocationOrder order);

// Why a caller closes a task, and what it passes.
enum class ClosingSituation {
  processGone,             // native task whose process is no longer live
  movedProcessGone,        // observation names another process; the task's own is gone
  movedProcessLive,        // the same, the task's own process still live
  newerInvocation,         // a newer invocation is reported
  idleCodexWithEnd,        // idle verdict of the same invocation, Codex with an end time
  idleOther,               // idle verdict of the same invocation, any other case
  finishedSameInvocation,  // finished verdict of the same invocation
};

struct ClosingRule {
  ClosingSituation situation;
  std::optional<AgentCompletionReason>
      fixedReason;        // absent: named by the execution's waiting reason
  bool endFromExecution;  // the execution's `endedAt`, else no end time
};
const std::vector<ClosingRule>& closingTable();

struct Closing {
  AgentCompletionReason reason = AgentCompletionReason::finished;
  std::optional<Instant> endedAt;
};
Closing closingFor(ClosingSituation situation, const AgentExecution* execution);

// The completion reason a waiting reason names; `finished` for any other text.
AgentCompletionReason completionReasonNamedBy(const std::optional<std::string>& waitingReason);

}  // namespace oskel::engine
