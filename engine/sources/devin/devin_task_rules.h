#pragma once
// How the monitor follows a Devin task: a one-shot print invocation that
// starts a server process ("devin acp") only wraps the work below it, so its
// kind never counts as their host; and a task moves to the observation that
// reports its invocation's start under another id.

#include "engine/core/monitor/agent_task_rules.h"

namespace oskel::engine {

class DevinTaskRules final : public AgentTaskRules {
 public:
  AgentKind kind() const override { return AgentKind::devin; }
  bool servesWrappedWork(const ProcessRecord& record) const override;
  bool isWrapperInvocation(const std::vector<std::string>& arguments) const override;
  bool reportedTasksMarkWrappers() const override { return true; }
  bool rekeysByInvocationStart() const override { return true; }
  bool approximatedWhenUnreported() const override { return true; }
};

}  // namespace oskel::engine
