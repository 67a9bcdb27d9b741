#pragma once
// The closed list of agent products the engine knows, and the state of one
// panel row.

#include <array>
#include <optional>
#include <string_view>

#include "engine/core/model/json_coding.h"

namespace oskel::engine {

// Every agent product the engine knows, in their fixed order, listed once:
// `AgentKind` places `unknown` between the two runs, and the fleet model's
// `ClientKind` (fleet_vocabulary.h) is the same products without it.
// clang-format off
#define OSKEL_AGENT_PRODUCTS_BEFORE_UNKNOWN(X) X(claude) X(codex) X(devin) X(opencode) X(pipeline)
#define OSKEL_AGENT_PRODUCTS_AFTER_UNKNOWN(X) \
  X(gemini) X(qwen) X(kimi) X(cursor) X(copilot) X(droid) X(grok) X(amp) X(omp) X(vibe)     \
  X(crush) X(goose) X(kiro) X(aider) X(hermes) X(auggie) X(deepseek) X(codewhale)           \
  X(minimax) X(pi) X(commandcode) X(t3code) X(qoder) X(qwenwork) X(qoderwork) X(workbuddy)  \
  X(lingma) X(codebuddy) X(kilo) X(cline) X(antigravity) X(amazonq) X(junie) X(zulu)        \
  X(stepcode) X(cindy) X(mimo) X(muse) X(warp) X(poolside) X(trae) X(zcode) X(codearts)     \
  X(lobsterai)
// clang-format on
#define OSKEL_AGENT_KIND_ENUMERATOR(name) name,

enum class AgentKind {
  OSKEL_AGENT_PRODUCTS_BEFORE_UNKNOWN(OSKEL_AGENT_KIND_ENUMERATOR) unknown,
  OSKEL_AGENT_PRODUCTS_AFTER_UNKNOWN(OSKEL_AGENT_KIND_ENUMERATOR)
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
