/*
 * Maps client kinds to their texts and back through one table. Writing indexes the table by
 * enumerator value, while parsing and JSON reading search it by text, so toString depends on the
 * table's order and a compile-time check guards it. clientKindOf crosses over from the agent kinds
 * by way of the shared text.
 */
#include "engine/core/model/client_kind.h"

namespace oskel::engine {
namespace {

using C = ClientKind;

constexpr std::array<base::EnumText<ClientKind>, kClientKindCount> kTexts{{
    {C::claude, "claude"},       {C::codex, "codex"},         {C::devin, "devin"},
    {C::opencode, "opencode"},   {C::pipeline, "pipeline"},   {C::gemini, "gemini"},
    {C::qwen, "qwen"},           {C::kimi, "kimi"},           {C::cursor, "cursor"},
    {C::copilot, "copilot"},     {C::droid, "droid"},         {C::grok, "grok"},
    {C::amp, "amp"},             {C::omp, "omp"},             {C::vibe, "vibe"},
    {C::crush, "crush"},         {C::goose, "goose"},         {C::kiro, "kiro"},
    {C::aider, "aider"},         {C::hermes, "hermes"},       {C::auggie, "auggie"},
    {C::deepseek, "deepseek"},   {C::codewhale, "codewhale"}, {C::minimax, "minimax"},
    {C::pi, "pi"},               {C::commandcode, "commandcode"}, {C::t3code, "t3code"},
    {C::qoder, "qoder"},         {C::qwenwork, "qwenwork"},   {C::qoderwork, "qoderwork"},
    {C::workbuddy, "workbuddy"}, {C::lingma, "lingma"},       {C::codebuddy, "codebuddy"},
    {C::kilo, "kilo"},           {C::cline, "cline"},         {C::antigravity, "antigravity"},
    {C::amazonq, "amazonq"},     {C::junie, "junie"},         {C::zulu, "zulu"},
    {C::stepcode, "stepcode"},   {C::cindy, "cindy"},         {C::mimo, "mimo"},
    {C::muse, "muse"},           {C::warp, "warp"},           {C::poolside, "poolside"},
    {C::trae, "trae"},           {C::zcode, "zcode"},         {C::codearts, "codearts"},
    {C::lobsterai, "lobsterai"},
}};

// Stops the build when an entry is out of place: with claude and codex swapped, kTexts[0] would
// hold value 1. A list that is too short fails too, because the entries left out are
// zero-initialised and so hold value 0 at an index above 0.
static_assert([] {
  for (std::size_t i = 0; i < kClientKindCount; ++i) {
    if (static_cast<std::size_t>(kTexts[i].value) != i) return false;
  }
  return true;
}(), "client kind texts must be listed in enumerator order");

}  // namespace

// The enumerator's value is the index, so kind must be a declared enumerator. A new kind needs an
// entry at its own position and a raised kClientKindCount.
std::string_view toString(ClientKind kind) { return kTexts[static_cast<std::size_t>(kind)].text; }

std::optional<ClientKind> parseClientKind(std::string_view text) { return base::enumFromText(text, kTexts); }

std::optional<ClientKind> clientKindOf(AgentKind kind) { return parseClientKind(toString(kind)); }

Json toJson(ClientKind kind) { return Json(std::string(toString(kind))); }

void fromJson(const Json& j, ClientKind& out) { out = base::enumFromJson(j, kTexts, "client kind"); }

}  // namespace oskel::engine
