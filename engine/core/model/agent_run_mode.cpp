/*
 * Converts run modes to and from their texts and JSON, with one table behind both directions so
 * that they cannot disagree.
 */
#include "engine/core/model/agent_run_mode.h"

namespace oskel::engine {
namespace {
constexpr std::array<base::EnumText<AgentRunMode>, 3> kTexts{{
    {AgentRunMode::headless, "headless"},
    {AgentRunMode::server, "server"},
    {AgentRunMode::interactive, "interactive"},
}};
}  // namespace

std::string_view toString(AgentRunMode mode) {
  return base::enumToText(mode, kTexts);
}
std::optional<AgentRunMode> parseAgentRunMode(std::string_view text) {
  return base::enumFromText(text, kTexts);
}
Json toJson(AgentRunMode mode) {
  return Json(std::string(toString(mode)));
}
// Fails on a text outside the table, unlike the agent kind, which has a fallback value.
void fromJson(const Json& j, AgentRunMode& out) {
  out = base::enumFromJson(j, kTexts, "run mode");
}

}  // namespace oskel::engine
