/*
 * Returns the given snapshot untouched when the history has nothing to add, and otherwise a
 * changed copy with its reportingFrame reset, so the copy does not keep a frame set before the
 * change.
 */
#include "engine/core/history/fleet_history.h"

namespace oskel::engine {

FleetSnapshot withProjectHistory(const FleetSnapshot& snapshot,
                                 const std::map<std::string, ProjectHistoryActivity>& activities) {
  if (activities.empty()) return snapshot;
  FleetSnapshot copy = snapshot;
  for (auto& project : copy.projects) {
    auto it = activities.find(project.id.rawValue);
    // A project without an entry loses the activity it had.
    project.historyActivity = it == activities.end() ? std::nullopt : std::optional(it->second);
  }
  copy.reportingFrame.reset();
  return copy;
}

FleetSnapshot withHistoryPersistence(
    const FleetSnapshot& snapshot,
    const std::optional<EngineHistoryStore::Persistence>& persistence) {
  using Kind = EngineHistoryStore::Persistence::Kind;
  if (!persistence || persistence->kind == Kind::disabled) return snapshot;
  SourceHealth health;
  health.sourceID = "engine-history";
  switch (persistence->kind) {
    case Kind::pending:
      health.reason = "History persistence pending";
      break;
    case Kind::persisted:
      // Uses the snapshot's own time, not the clock, so equal inputs give equal snapshots.
      health.lastVerifiedAt = snapshot.changedAt;
      break;
    // notPersisted and unavailable bring their own reason.
    default:
      health.reason = persistence->reason;
  }
  FleetSnapshot copy = snapshot;
  copy.health.push_back(std::move(health));
  copy.reportingFrame.reset();
  return copy;
}

}  // namespace oskel::engine
