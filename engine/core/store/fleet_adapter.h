#pragma once
// Turns one panel snapshot of the agent monitor into the fleet model: the
// projects agents work in, the batch groups, one agent per live run with the
// evidence of every fact, presence per project and per agent process, the
// day's totals and the health of the sources. Pure: every table lives for one
// call, so equal arguments give equal snapshots.

#include <optional>
#include <vector>

#include "engine/core/model/fleet_snapshot.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/token_records.h"
#include "engine/core/registry/project_registry.h"
#include "engine/core/store/fleet_calendar.h"

namespace oskel::engine {

using TokenSnapshots = std::optional<std::vector<TokenRecordSnapshot>>;

class FleetAdapter {
 public:
  static constexpr std::int64_t schemaVersion = 1;
  // Token snapshots older than this before the panel pair with no row.
  static constexpr double tokenFreshness = 15.0;

  static FleetSnapshot snapshot(const PanelSnapshot& from, const TokenSnapshots& tokens,
                                const FleetCalendar& calendar, const ProjectIdentityEnvironment& projectEnvironment,
                                const ProjectPathFacts& pathFacts,
                                const std::optional<ProjectRegistryProjection>& registry,
                                bool outputActivityEnabled = outputActivityDefault());

  // The snapshot the frame builder reads: no token snapshots, no path facts,
  // no output activity, and without a copy of the panel in `legacyPanel`,
  // which the builder never reads. Every other field is as `snapshot` gives.
  static FleetSnapshot frameView(const PanelSnapshot& from, const FleetCalendar& calendar,
                                 const ProjectIdentityEnvironment& projectEnvironment,
                                 const std::optional<ProjectRegistryProjection>& registry);

  // True when ORMLET_ENGINE_STORE is "1".
  static bool outputActivityDefault();

  // The run a row stands for; the same run gets the same id in every scan and
  // across engine restarts.
  static RunID runID(const AgentRow& row);
  static ProjectAdmissionRequest projectRequest(const AgentRow& row, const TokenSnapshots& tokens, Instant at);
  // The requests of the rows, needs-you rows and finished tasks, each key once.
  static std::vector<ProjectAdmissionRequest> projectRequests(const PanelSnapshot& panel,
                                                              const TokenSnapshots& tokens);
  static SessionID sessionID(const TokenSessionKey& key);
};

}  // namespace oskel::engine
