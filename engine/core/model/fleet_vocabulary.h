#pragma once
// The small vocabulary of the fleet model: typed identifiers, client kinds,
// evidence of where a fact was read, and observed values.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

// Identifier domains: tags that keep identifiers of different kinds apart.
struct ProjectDomain {};
struct GroupDomain {};
struct SessionDomain {};
struct RunDomain {};
struct HelperDomain {};
struct AccountDomain {};
struct WindowDomain {};

template <class Domain>
struct StableID {
  std::string rawValue;

  StableID() = default;
  explicit StableID(std::string raw) : rawValue(std::move(raw)) {}

  bool operator==(const StableID&) const = default;
  auto operator<=>(const StableID&) const = default;
};

using ProjectID = StableID<ProjectDomain>;
using GroupID = StableID<GroupDomain>;
using SessionID = StableID<SessionDomain>;
using RunID = StableID<RunDomain>;
using HelperID = StableID<HelperDomain>;
using AccountID = StableID<AccountDomain>;
using WindowID = StableID<WindowDomain>;

// Written as {"rawValue": text}, never as a bare string.
template <class Domain>
Json toJson(const StableID<Domain>& v) {
  return JsonObjectWriter().field("rawValue", v.rawValue).take();
}

template <class Domain>
void fromJson(const Json& j, StableID<Domain>& out) {
  JsonObjectReader r(j, "an identifier object");
  r.required("rawValue", out.rawValue);
}

// The agent products as the fleet model names them: the agent kinds less `unknown`.
enum class ClientKind {
  OSKEL_AGENT_PRODUCTS_BEFORE_UNKNOWN(OSKEL_AGENT_KIND_ENUMERATOR)
      OSKEL_AGENT_PRODUCTS_AFTER_UNKNOWN(OSKEL_AGENT_KIND_ENUMERATOR)
};
inline constexpr std::size_t kClientKindCount = 49;

const std::array<ClientKind, kClientKindCount>& allClientKinds();
std::string_view toString(ClientKind kind);
std::optional<ClientKind> parseClientKind(std::string_view text);
// Through the text; `unknown` has no client kind.
std::optional<ClientKind> clientKindOf(AgentKind kind);
AgentKind agentKindOf(ClientKind kind);
Json toJson(ClientKind kind);
void fromJson(const Json& j, ClientKind& out);

enum class EvidenceKind {
  process,
  registration,
  heldLock,
  executionLog,
  observedRun,
  usageLog,
  database,
  sourceMetadata,
  importedArchive,
  derived,
  nativeLimitCache,
  hostLimitCache,
};

std::string_view toString(EvidenceKind kind);
std::optional<EvidenceKind> parseEvidenceKind(std::string_view text);
Json toJson(EvidenceKind kind);
void fromJson(const Json& j, EvidenceKind& out);

// Where and when a fact was read.
struct Evidence {
  EvidenceKind kind = EvidenceKind::derived;
  std::string sourceID;
  std::optional<std::string> recordID;
  Instant observedAt;
  bool operator==(const Evidence&) const = default;
};

Json toJson(const Evidence& v);
void fromJson(const Json& j, Evidence& out);

// A value together with where it was observed. A fact that was not observed
// is an absent `Observed`, never a placeholder value.
template <class T>
struct Observed {
  T value{};
  Evidence evidence;
  bool operator==(const Observed&) const = default;
};

template <class T>
Json toJson(const Observed<T>& v) {
  return JsonObjectWriter().field("value", v.value).field("evidence", v.evidence).take();
}

template <class T>
void fromJson(const Json& j, Observed<T>& out) {
  JsonObjectReader r(j, "an observed value");
  r.required("value", out.value);
  r.required("evidence", out.evidence);
}

}  // namespace oskel::engine

template <class Domain>
struct std::hash<oskel::engine::StableID<Domain>> {
  std::size_t operator()(const oskel::engine::StableID<Domain>& v) const noexcept {
    return std::hash<std::string>{}(v.rawValue);
  }
};
