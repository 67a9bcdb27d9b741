#include "engine/core/model/agent_kind.h"

namespace oskel::engine {
namespace {

using K = AgentKind;

constexpr std::array<base::EnumText<AgentKind>, kAgentKindCount> kKindTexts{{
    {K::claude, "claude"},
    {K::codex, "codex"},
    {K::devin, "devin"},
    {K::opencode, "opencode"},
    {K::pipeline, "pipeline"},
    {K::unknown, "unknown"},
    {K::gemini, "gemini"},
    {K::qwen, "qwen"},
    {K::kimi, "kimi"},
    {K::cursor, "cursor"},
    {K::copilot, "copilot"},
    {K::droid, "droid"},
    {K::grok, "grok"},
    {K::amp, "amp"},
    {K::omp, "omp"},
    {K::vibe, "vibe"},
    {K::crush, "crush"},
    {K::goose, "goose"},
    {K::kiro, "kiro"},
    {K::aider, "aider"},
    {K::hermes, "hermes"},
    {K::auggie, "auggie"},
    {K::deepseek, "deepseek"},
    {K::codewhale, "codewhale"},
    {K::minimax, "minimax"},
    {K::pi, "pi"},
    {K::commandcode, "commandcode"},
    {K::t3code, "t3code"},
    {K::qoder, "qoder"},
    {K::qwenwork, "qwenwork"},
    {K::qoderwork, "qoderwork"},
    {K::workbuddy, "workbuddy"},
    {K::lingma, "lingma"},
    {K::codebuddy, "codebuddy"},
    {K::kilo, "kilo"},
    {K::cline, "cline"},
    {K::antigravity, "antigravity"},
    {K::amazonq, "amazonq"},
    {K::junie, "junie"},
    {K::zulu, "zulu"},
    {K::stepcode, "stepcode"},
    {K::cindy, "cindy"},
    {K::mimo, "mimo"},
    {K::muse, "muse"},
    {K::warp, "warp"},
    {K::poolside, "poolside"},
    {K::trae, "trae"},
    {K::zcode, "zcode"},
    {K::codearts, "codearts"},
    {K::lobsterai, "lobsterai"},
}};

constexpr std::array<base::EnumText<AgentState>, 3> kStateTexts{{
    {AgentState::running, "running"},
    {AgentState::waiting, "waiting"},
    {AgentState::inactive, "inactive"},
}};

constexpr std::array<AgentKind, kAgentKindCount> makeAllKinds() {
  std::array<AgentKind, kAgentKindCount> all{};
  for (std::size_t i = 0; i < kAgentKindCount; ++i) all[i] = kKindTexts[i].value;
  return all;
}

constexpr std::array<AgentKind, kAgentKindCount> kAllKinds = makeAllKinds();

}  // namespace

const std::array<AgentKind, kAgentKindCount>& allAgentKinds() {
  return kAllKinds;
}

std::string_view toString(AgentKind kind) {
  // The table is in enumerator order, so the enumerator is its index.
  return kKindTexts[static_cast<std::size_t>(kind)].text;
}

std::optional<AgentKind> parseAgentKind(std::string_view text) {
  return base::enumFromText(text, kKindTexts);
}

Json toJson(AgentKind kind) {
  return Json(std::string(toString(kind)));
}

void fromJson(const Json& j, AgentKind& out) {
  if (!j.is_string()) base::throwWrongType("an agent kind", j);
  out = parseAgentKind(j.get_ref<const std::string&>()).value_or(AgentKind::unknown);
}

std::string_view toString(AgentState state) {
  return base::enumToText(state, kStateTexts);
}

std::optional<AgentState> parseAgentState(std::string_view text) {
  return base::enumFromText(text, kStateTexts);
}

Json toJson(AgentState state) {
  return Json(std::string(toString(state)));
}

void fromJson(const Json& j, AgentState& out) {
  out = base::enumFromJson(j, kStateTexts, "row state");
}

static_assert(
    [] {
      for (std::size_t i = 0; i < kAgentKindCount; ++i) {
        if (static_cast<std::size_t>(kKindTexts[i].value) != i) return false;
      }
      return true;
    }(),
    "agent kind texts must be listed in enumerator order");

}  // namespace oskel::engine
