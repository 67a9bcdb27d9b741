#include "engine/sources/claude/claude_task_rules.h"

namespace oskel::engine {

namespace {

// A task the session files report, not an observed run of an outside
// observer (those carry no receipts of ours).
bool native(const TrackedTask& t) {
  return !t.observedSeq;
}

}  // namespace

std::optional<InvocationOrder> ClaudeTaskRules::receiptOrder(const AgentExecution& e,
                                                             const TrackedTask& t) const {
  if (!native(t) || !t.lastExecution.claudeInvocation || !e.claudeInvocation) return std::nullopt;
  const auto& mine = *t.lastExecution.claudeInvocation;
  const auto& theirs = *e.claudeInvocation;
  if (mine.binding != theirs.binding) return InvocationOrder::different;
  if (theirs.epoch < mine.epoch) return InvocationOrder::older;
  if (theirs.epoch > mine.epoch) {
    // A later epoch is a new invocation only when the session went idle
    // between the two reads, and the status clock does not contradict it.
    const bool idleBetween = theirs.previousIdleRead &&
                             mine.readSequence <= *theirs.previousIdleRead &&
                             *theirs.previousIdleRead < theirs.readSequence;
    const bool clocksAgree = !theirs.statusClock || !theirs.previousIdleClock ||
                             *theirs.statusClock >= *theirs.previousIdleClock;
    return idleBetween && clocksAgree ? InvocationOrder::newer : InvocationOrder::older;
  }
  // Within one epoch, two prompts the user typed are told apart by their
  // start times.
  const bool bothUserBoundaries = t.phase != TaskPhase::ended && t.executionStartedAt &&
                                  t.executionStartSource == InvocationStartSource::userBoundary &&
                                  e.startSource == InvocationStartSource::userBoundary;
  if (bothUserBoundaries) return std::nullopt;
  return InvocationOrder::same;
}

bool ClaudeTaskRules::replacesStart(const AgentExecution& e, const TrackedTask& t) const {
  return native(t) && e.claudeInvocation && t.lastExecution.claudeInvocation &&
         t.executionStartSource == InvocationStartSource::taskNotification &&
         e.startSource == InvocationStartSource::userBoundary;
}

std::string ClaudeTaskRules::historyKeySuffix(const AgentExecution& e) const {
  if (!e.claudeInvocation) return {};
  return "|epoch:" + std::to_string(e.claudeInvocation->epoch);
}

std::optional<std::string> ClaudeTaskRules::continuationKey(const TrackedTask& t) const {
  if (!native(t) || !t.lastExecution.claudeInvocation) return std::nullopt;
  return t.lastExecution.claudeInvocation->binding;
}

std::optional<std::string> ClaudeTaskRules::continuationKey(const AgentObservation& o,
                                                            const AgentExecution& e) const {
  if (o.observed || !e.claudeInvocation) return std::nullopt;
  return e.claudeInvocation->binding;
}

bool ClaudeTaskRules::sameReceipt(const TrackedTask& expired, const AgentExecution& e) const {
  return expired.lastExecution.claudeInvocation && e.claudeInvocation &&
         expired.lastExecution.claudeInvocation->epoch == e.claudeInvocation->epoch;
}

}  // namespace oskel::engine
