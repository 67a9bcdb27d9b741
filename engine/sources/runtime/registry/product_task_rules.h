#pragma once
// The task rules of every agent product that adds to the monitor's generic
// handling (Claude Code, Codex, Devin, OpenCode), as the one book a monitor
// takes.

#include "engine/core/monitor/agent_task_rules.h"

namespace oskel::engine {

TaskRuleBook productTaskRules();

}  // namespace oskel::engine
