/*
 * Translates client kinds, evidence kinds and evidence records to and from text and JSON. Client
 * kinds have no text table of their own: they are mapped by position to agent kinds, stepping over
 * `unknown`, and borrow those names. Evidence kinds use the table below for both directions.
 */
#include "engine/core/model/fleet_vocabulary.h"

namespace oskel::engine {
namespace {

// A new evidence kind needs a row here and a higher count, since twelve is the declared size.
constexpr std::array<base::EnumText<EvidenceKind>, 12> kEvidenceTexts{{
    {EvidenceKind::process, "process"},
    {EvidenceKind::registration, "registration"},
    {EvidenceKind::heldLock, "heldLock"},
    {EvidenceKind::executionLog, "executionLog"},
    {EvidenceKind::observedRun, "observedRun"},
    {EvidenceKind::usageLog, "usageLog"},
    {EvidenceKind::database, "database"},
    {EvidenceKind::sourceMetadata, "sourceMetadata"},
    {EvidenceKind::importedArchive, "importedArchive"},
    {EvidenceKind::derived, "derived"},
    {EvidenceKind::nativeLimitCache, "nativeLimitCache"},
    {EvidenceKind::hostLimitCache, "hostLimitCache"},
}};

// Client kinds are the agent kinds, in the same order, without `unknown`.
constexpr std::array<ClientKind, kClientKindCount> makeAllClients() {
  // The cast relies on the enumerators running from 0 without gaps.
  std::array<ClientKind, kClientKindCount> all{};
  for (std::size_t i = 0; i < kClientKindCount; ++i) all[i] = static_cast<ClientKind>(i);
  return all;
}
constexpr auto kAllClients = makeAllClients();

// Positions from `unknown` onward shift up by one. If `unknown` were at 10, client 9 would map to
// agent 9 and client 10 to agent 11. The index is not range-checked.
AgentKind agentKindAt(std::size_t clientIndex) {
  const auto& kinds = allAgentKinds();
  std::size_t unknownIndex = static_cast<std::size_t>(AgentKind::unknown);
  return kinds[clientIndex < unknownIndex ? clientIndex : clientIndex + 1];
}

}  // namespace

const std::array<ClientKind, kClientKindCount>& allClientKinds() {
  return kAllClients;
}

AgentKind agentKindOf(ClientKind kind) {
  return agentKindAt(static_cast<std::size_t>(kind));
}

std::string_view toString(ClientKind kind) {
  return toString(agentKindOf(kind));
}

// The inverse of agentKindAt: positions after `unknown` move down by one.
std::optional<ClientKind> clientKindOf(AgentKind kind) {
  auto index = static_cast<std::size_t>(kind);
  auto unknownIndex = static_cast<std::size_t>(AgentKind::unknown);
  if (index == unknownIndex) return std::nullopt;
  return static_cast<ClientKind>(index < unknownIndex ? index : index - 1);
}

// Text that names no agent kind and the kind `unknown` both end as nullopt.
std::optional<ClientKind> parseClientKind(std::string_view text) {
  auto kind = parseAgentKind(text);
  if (!kind) return std::nullopt;
  return clientKindOf(*kind);
}

Json toJson(ClientKind kind) {
  return Json(std::string(toString(kind)));
}

void fromJson(const Json& j, ClientKind& out) {
  // Checked first because get_ref on another JSON type raises the JSON library's own error.
  if (!j.is_string()) base::throwWrongType("a client kind", j);
  const auto& text = j.get_ref<const std::string&>();
  auto kind = parseClientKind(text);
  if (!kind) base::throwDecode("\"" + text + "\" is not a client kind");
  out = *kind;
}

std::string_view toString(EvidenceKind kind) {
  return base::enumToText(kind, kEvidenceTexts);
}
std::optional<EvidenceKind> parseEvidenceKind(std::string_view text) {
  return base::enumFromText(text, kEvidenceTexts);
}
Json toJson(EvidenceKind kind) {
  return Json(std::string(toString(kind)));
}
void fromJson(const Json& j, EvidenceKind& out) {
  out = base::enumFromJson(j, kEvidenceTexts, "evidence kind");
}

// An absent recordID leaves no key in the output.
Json toJson(const Evidence& v) {
  return JsonObjectWriter()
      .field("kind", v.kind)
      .field("sourceID", v.sourceID)
      .optional("recordID", v.recordID)
      .field("observedAt", v.observedAt)
      .take();
}

// Reads straight into `out`, so a refused document can leave it partly filled.
void fromJson(const Json& j, Evidence& out) {
  JsonObjectReader r(j, "evidence");
  r.required("kind", out.kind);
  r.required("sourceID", out.sourceID);
  r.optional("recordID", out.recordID);
  r.required("observedAt", out.observedAt);
}

}  // namespace oskel::engine
