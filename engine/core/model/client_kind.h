#pragma once
// The agent products that report work, as the fleet model names them: the
// agent kinds without `unknown`, in the same order and with the same texts.

#include <array>
#include <optional>
#include <string_view>

#include "engine/core/json_coding.h"
#include "engine/core/model/agent_kind.h"

namespace oskel::engine {

enum class ClientKind {
  claude, codex, devin, opencode, pipeline, gemini, qwen, kimi, cursor, copilot,
  droid, grok, amp, omp, vibe, crush, goose, kiro, aider, hermes,
  auggie, deepseek, codewhale, minimax, pi, commandcode, t3code, qoder, qwenwork, qoderwork,
  workbuddy, lingma, codebuddy, kilo, cline, antigravity, amazonq, junie, zulu, stepcode,
  cindy, mimo, muse, warp, poolside, trae, zcode, codearts, lobsterai,
};

inline constexpr std::size_t kClientKindCount = 49;

std::string_view toString(ClientKind kind);
// Exact, case-sensitive match of the whole text; no value otherwise.
std::optional<ClientKind> parseClientKind(std::string_view text);
// Through the text; the agent kind `unknown` has no client kind.
std::optional<ClientKind> clientKindOf(AgentKind kind);

Json toJson(ClientKind kind);
// Unlike an agent kind there is no fallback: an unknown text fails.
void fromJson(const Json& j, ClientKind& out);

}  // namespace oskel::engine
