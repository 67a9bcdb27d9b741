#pragma once
// How the monitor follows a Codex task: an idle verdict that carries an end
// time closes the invocation at that time with the execution's facts, and a
// run that left without a finish was stopped.

#include "engine/core/monitor/agent_task_rules.h"

namespace oskel::engine {

class CodexTaskRules final : public AgentTaskRules {
 public:
  AgentKind kind() const override { return AgentKind::codex; }
  bool idleEndTakesExecution(const AgentExecution& e) const override {
    return e.endedAt.has_value();
  }
  ClosingSituation idleClosing(const AgentExecution& e) const override {
    return e.endedAt ? ClosingSituation::idleCodexWithEnd : ClosingSituation::idleOther;
  }
  RunEndReason departureEndReason() const override { return RunEndReason::stopped; }
  bool approximatedWhenUnreported() const override { return true; }
};

}  // namespace oskel::engine
