#pragma once
// The closed list of agent products the engine knows, and the state of one
// panel row.

#include <array>
#include <optional>
#include <string_view>

#include "engine/core/model/json_coding.h"

namespace oskel::engine {

enum class AgentKind {
  claude,
  codex,
  devin,
  opencode,
  pipeline,
  unknown,
  gemini,
  qwen,
  kimi,
  cursor,
  copilot,
  droid,
  grok,
  amp,
  omp,
  vibe,
  crush,
  goose,
  kiro,
  aider,
  hermes,
  auggie,
  deepseek,
  codewhale,
  minimax,
  pi,
  commandcode,
  t3code,
  qoder,
  qwenwork,
  qoderwork,
  workbuddy,
  lingma,
  codebuddy,
  kilo,
  cline,
  antigravity,
  amazonq,
  junie,
  zulu,
  stepcode,
  cindy,
  mimo,
  muse,
  warp,
  poolside,
  trae,
  zcode,
  codearts,
  lobsterai,
};

inline constexpr std::size_t kAgentKindCount = 50;

// All kinds in their fixed order.
const std::array<AgentKind, kAgentKindCount>& allAgentKinds();

std::string_view toString(AgentKind kind);
// Exact, case-sensitive match of the whole text; no value otherwise.
std::optional<AgentKind> parseAgentKind(std::string_view text);

Json toJson(AgentKind kind);
// A text that names no kind reads as `unknown`; a value that is not a string fails.
void fromJson(const Json& j, AgentKind& out);

enum class AgentState { running, waiting, inactive };

std::string_view toString(AgentState state);
std::optional<AgentState> parseAgentState(std::string_view text);
Json toJson(AgentState state);
// Unlike `AgentKind`, an unknown text fails.
void fromJson(const Json& j, AgentState& out);

}  // namespace oskel::engine
