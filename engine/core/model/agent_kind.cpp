/*
 * Turns agent kinds and row states into texts and JSON and back, with one constexpr table for each
 * enumeration. The kind table comes from the same product lists as the enumeration itself, so a
 * product added there gets its text here without an edit. Its order carries meaning: writing a
 * kind indexes the table directly, and the list of all kinds is copied from it.
 */
#include "engine/core/model/agent_kind.h"

namespace oskel::engine {
namespace {

using K = AgentKind;

// Each product expands to a pair of enumerator and its own spelling, so `claude` gives {K::claude,
// "claude"}. Renaming an enumerator thus also changes the JSON text.
#define OSKEL_AGENT_KIND_TEXT(name) {K::name, #name},
// The entries are 5 products, `unknown` at index 5, then 44 products, which makes 50. More entries
// than `kAgentKindCount` would not compile; with fewer, the zeroed tail would fail the order check
// at the end.
constexpr std::array<base::EnumText<AgentKind>, kAgentKindCount> kKindTexts{
    {OSKEL_AGENT_PRODUCTS_BEFORE_UNKNOWN(OSKEL_AGENT_KIND_TEXT){K::unknown, "unknown"},
     OSKEL_AGENT_PRODUCTS_AFTER_UNKNOWN(OSKEL_AGENT_KIND_TEXT)}};
#undef OSKEL_AGENT_KIND_TEXT

constexpr std::array<base::EnumText<AgentState>, 3> kAgentStateTexts{{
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
  // The type check comes first because `get_ref` needs a string.
  out = parseAgentKind(j.get_ref<const std::string&>()).value_or(AgentKind::unknown);
}

std::string_view toString(AgentState state) {
  return base::enumToText(state, kAgentStateTexts);
}

std::optional<AgentState> parseAgentState(std::string_view text) {
  return base::enumFromText(text, kAgentStateTexts);
}

Json toJson(AgentState state) {
  return Json(std::string(toString(state)));
}

void fromJson(const Json& j, AgentState& out) {
  out = base::enumFromJson(j, kAgentStateTexts, "row state");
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
