#pragma once
// How the monitor follows a Claude Code task read from the agent's own
// session files: the invocation receipts the source attaches order two
// executions of one session, a prompt the user typed is the better start of
// an invocation than a task notification, a task that expired for lack of
// evidence continues when its invocation is reported again, an idle verdict
// carries the invocation's facts, and a run that left without a finish was
// stopped.

#include "engine/core/monitor/agent_task_rules.h"

namespace oskel::engine {

class ClaudeTaskRules final : public AgentTaskRules {
 public:
  AgentKind kind() const override { return AgentKind::claude; }
  std::optional<InvocationOrder> receiptOrder(const AgentExecution& e,
                                              const TrackedTask& t) const override;
  bool replacesStart(const AgentExecution& e, const TrackedTask& t) const override;
  std::string historyKeySuffix(const AgentExecution& e) const override;
  std::optional<std::string> continuationKey(const TrackedTask& t) const override;
  std::optional<std::string> continuationKey(const AgentObservation& o,
                                             const AgentExecution& e) const override;
  bool sameReceipt(const TrackedTask& expired, const AgentExecution& e) const override;
  bool idleEndTakesExecution(const AgentExecution&) const override { return true; }
  RunEndReason departureEndReason() const override { return RunEndReason::stopped; }
  bool approximatedWhenUnreported() const override { return true; }
};

}  // namespace oskel::engine
