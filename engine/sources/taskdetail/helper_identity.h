#pragma once
// How helper records name where they were read and whose run they belong
// to, shared by the collectors that report helpers.

#include <string>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/fleet_vocabulary.h"
#include "engine/core/model/task_binding.h"

namespace oskel::engine {

// "<scheme>:<hi>:<lo>": the claim hash of the scheme and the parts, in
// lower-case hexadecimal without leading zeros.
std::string helperSourceKey(const std::string& scheme, const std::vector<std::string>& parts);

// The run of the task a binding names, as the fleet snapshot gives the
// task's row: helpers point at the same run as their parent's agent.
RunID helperParentRunID(const AgentTaskBinding& binding, AgentKind kind);

}  // namespace oskel::engine
