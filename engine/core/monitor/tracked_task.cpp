/*
 * Decides what a verdict does to a tracked task and how a closed task is recorded, using two
 * constant tables and small lookups over them. A caller reduces the task's phase to a column with
 * `columnOf`, then asks `transitionFor` for the action; when that action closes the task,
 * `closingFor` turns the situation into a completion reason and an optional end time. Nothing here
 * changes a task or keeps state between calls, so behaviour is altered by editing table rows.
 */
#include "engine/core/monitor/tracked_task.h"

#include <stdexcept>

namespace oskel::engine {

// The switch has no default, so compilers that check enum switches can point out a missing
// enumerator; the return after it only serves values outside the enum.
std::string_view toString(TaskPhase v) {
  switch (v) {
    case TaskPhase::executing:
      return "executing";
    case TaskPhase::userBlocked:
      return "userBlocked";
    case TaskPhase::ended:
      return "ended";
  }
  return "ended";
}

std::string_view toString(FreshVerdict v) {
  switch (v) {
    case FreshVerdict::running:
      return "running";
    case FreshVerdict::waiting:
      return "waiting";
    case FreshVerdict::idle:
      return "idle";
    case FreshVerdict::finished:
      return "finished";
    case FreshVerdict::none:
      return "none";
  }
  return "none";
}

std::string_view toString(InvocationOrder v) {
  switch (v) {
    case InvocationOrder::same:
      return "same";
    case InvocationOrder::newer:
      return "newer";
    case InvocationOrder::older:
      return "older";
    case InvocationOrder::different:
      return "different";
    case InvocationOrder::unknown:
      return "unknown";
  }
  return "unknown";
}

std::string_view toString(TransitionAction v) {
  switch (v) {
    case TransitionAction::nothing:
      return "nothing";
    case TransitionAction::start:
      return "start";
    case TransitionAction::update:
      return "update";
    case TransitionAction::finishThenStart:
      return "finishThenStart";
    case TransitionAction::finishAndKeepEnded:
      return "finishAndKeepEnded";
    case TransitionAction::foreignGap:
      return "foreignGap";
    case TransitionAction::suppress:
      return "suppress";
    case TransitionAction::suppressOrSupersede:
      return "suppressOrSupersede";
    case TransitionAction::supersedeThenStart:
      return "supersedeThenStart";
    case TransitionAction::idleEnd:
      return "idleEnd";
    case TransitionAction::finishedEnd:
      return "finishedEnd";
    case TransitionAction::correctThenSuppress:
      return "correctThenSuppress";
    case TransitionAction::reconcileOrIgnore:
      return "reconcileOrIgnore";
    case TransitionAction::evaluationGap:
      return "evaluationGap";
  }
  return "nothing";
}

// Executing and user-blocked tasks share the active column, so the table cannot tell them apart;
// no phase at all means the task is not tracked.
TaskColumn columnOf(const std::optional<TaskPhase>& phase) {
  if (!phase) return TaskColumn::untracked;
  return *phase == TaskPhase::ended ? TaskColumn::ended : TaskColumn::active;
}

namespace {

using V = FreshVerdict;
using C = TaskColumn;
using A = TransitionAction;
using O = InvocationOrder;

// One bit per order, 1, 2, 4, 8 and 16 in enum order, so a rule can name several: `same | unknown`
// is 17. All five add up to 31, which is `kAnyOrder`; a sixth order would need that mask widened
// too.
constexpr std::uint8_t same = orderBit(O::same);
constexpr std::uint8_t newer = orderBit(O::newer);
constexpr std::uint8_t older = orderBit(O::older);
constexpr std::uint8_t different = orderBit(O::different);
constexpr std::uint8_t unknown = orderBit(O::unknown);

}  // namespace

// Within each verdict and column the masks are disjoint and together give 31, as in 17 + 2 + 12
// for a running verdict on an active task, so row order does not matter. Keep it that way when
// editing, since an overlap would make the first row win. An unknown order counts as the same
// invocation while the task is active, but as a new one after it has ended.
const std::vector<TransitionRule>& transitionTable() {
  static const std::vector<TransitionRule> table = {
      // running
      {V::running, C::untracked, kAnyOrder, A::start},
      {V::running, C::active, same | unknown, A::update},
      {V::running, C::active, newer, A::finishThenStart},
      {V::running, C::active, older | different, A::foreignGap},
      {V::running, C::ended, same | older, A::suppress},
      {V::running, C::ended, different, A::suppressOrSupersede},
      {V::running, C::ended, newer | unknown, A::supersedeThenStart},
      // waiting
      {V::waiting, C::untracked, kAnyOrder, A::start},
      {V::waiting, C::active, same | unknown, A::update},
      {V::waiting, C::active, newer, A::finishThenStart},
      {V::waiting, C::active, older | different, A::foreignGap},
      {V::waiting, C::ended, same | older, A::suppress},
      {V::waiting, C::ended, different, A::suppressOrSupersede},
      {V::waiting, C::ended, newer | unknown, A::supersedeThenStart},
      // idle
      {V::idle, C::untracked, kAnyOrder, A::nothing},
      {V::idle, C::active, same | unknown, A::idleEnd},
      {V::idle, C::active, newer, A::finishAndKeepEnded},
      {V::idle, C::active, older | different, A::foreignGap},
      {V::idle, C::ended, kAnyOrder, A::correctThenSuppress},
      // finished
      {V::finished, C::untracked, kAnyOrder, A::reconcileOrIgnore},
      {V::finished, C::active, same | unknown, A::finishedEnd},
      {V::finished, C::active, newer, A::finishAndKeepEnded},
      {V::finished, C::active, older | different, A::foreignGap},
      {V::finished, C::ended, kAnyOrder, A::correctThenSuppress},
      // no usable verdict
      {V::none, C::untracked, kAnyOrder, A::nothing},
      {V::none, C::active, kAnyOrder, A::evaluationGap},
      {V::none, C::ended, kAnyOrder, A::nothing},
  };
  return table;
}

TransitionAction transitionFor(FreshVerdict verdict, TaskColumn column, InvocationOrder order) {
  for (const auto& rule : transitionTable()) {
    // Running, active and older, for example: bit 4 is absent from 17 and from 2 but present in
    // 12, so the action is `foreignGap`.
    if (rule.verdict == verdict && rule.column == column && (rule.orders & orderBit(order)) != 0)
      return rule.action;
  }
  return TransitionAction::nothing;  // unreachable: the table covers every cell
}

const std::vector<ClosingRule>& closingTable() {
  using R = AgentCompletionReason;
  using S = ClosingSituation;
  // An empty reason means the execution's waiting reason decides; the flag says whether its end
  // time is passed on. The two are independent: `idleOther` fixes the reason yet still takes the
  // end time.
  static const std::vector<ClosingRule> table = {
      {S::processGone, R::processExited, false},
      {S::movedProcessGone, R::processExited, false},
      {S::movedProcessLive, R::finished, false},
      {S::newerInvocation, R::finished, false},
      {S::idleCodexWithEnd, std::nullopt, true},
      {S::idleOther, R::finished, true},
      {S::finishedSameInvocation, std::nullopt, true},
  };
  return table;
}

// Absent and unrecognised texts both fall back to `finished`, so a caller always gets a usable
// reason.
AgentCompletionReason completionReasonNamedBy(const std::optional<std::string>& waitingReason) {
  if (!waitingReason) return AgentCompletionReason::finished;
  return parseAgentCompletionReason(*waitingReason).value_or(AgentCompletionReason::finished);
}

// `execution` may be null: a reason that depends on it then becomes `finished` and the end time
// stays empty.
Closing closingFor(ClosingSituation situation, const AgentExecution* execution) {
  for (const auto& rule : closingTable()) {
    if (rule.situation != situation) continue;
    Closing out;
    out.reason = rule.fixedReason
                     ? *rule.fixedReason
                     : completionReasonNamedBy(execution ? execution->waitingReason : std::nullopt);
    // Without the flag, an end time the execution does carry is left out of the result.
    if (rule.endFromExecution && execution) out.endedAt = execution->endedAt;
    return out;
  }
  return {};
}

}  // namespace oskel::engine
