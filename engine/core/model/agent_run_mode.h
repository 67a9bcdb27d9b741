/*
 * Defines the run mode with its text and JSON functions, and pairs a mode with an agent kind as
 * the result of recognising a process.
 */
#pragma once
// How an agent process runs, and what brand recognition found for a process.

#include <array>
#include <optional>
#include <string_view>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

enum class AgentRunMode { headless, server, interactive };

// Kept by hand in enumerator order; a mode added to the enumeration must be added here too.
inline constexpr std::array<AgentRunMode, 3> kAllAgentRunModes{
    AgentRunMode::headless, AgentRunMode::server, AgentRunMode::interactive};

std::string_view toString(AgentRunMode mode);
std::optional<AgentRunMode> parseAgentRunMode(std::string_view text);
Json toJson(AgentRunMode mode);
void fromJson(const Json& j, AgentRunMode& out);

// A default match means an unknown kind in interactive mode.
struct AgentBrandMatch {
  AgentKind kind = AgentKind::unknown;
  AgentRunMode mode = AgentRunMode::interactive;
  bool operator==(const AgentBrandMatch&) const = default;
};

}  // namespace oskel::engine
