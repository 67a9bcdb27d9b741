#pragma once
// How the monitor follows an OpenCode task: a busy OpenCode process that no
// source reports still gets an approximate row.

#include "engine/core/monitor/agent_task_rules.h"

namespace oskel::engine {

class OpenCodeTaskRules final : public AgentTaskRules {
 public:
  AgentKind kind() const override { return AgentKind::opencode; }
  bool approximatedWhenUnreported() const override { return true; }
};

}  // namespace oskel::engine
