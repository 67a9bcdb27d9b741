#pragma once
// An agent process that the monitor detected from the process list alone,
// one per server or interactive brand root.

#include <optional>
#include <string>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/agent_run_mode.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

struct AgentPresence {
  AgentKind kind = AgentKind::unknown;
  AgentRunMode mode = AgentRunMode::interactive;
  ProcessIdentity process;
  Instant firstSeenAt;
  std::optional<std::string> projectPath;
  bool operator==(const AgentPresence&) const = default;
};
Json toJson(const AgentPresence& v);
void fromJson(const Json& j, AgentPresence& out);

}  // namespace oskel::engine
