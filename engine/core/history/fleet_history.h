#pragma once
// What the history adds to a fleet snapshot: each project's history activity,
// and the history's persistence as the health of the source "engine-history".

#include <map>
#include <optional>
#include <string>

#include "engine/core/history/engine_history_store.h"
#include "engine/core/model/fleet_snapshot.h"

namespace oskel::engine {

// Every project's activity from the map (absent when the map has none); an
// empty map leaves the snapshot as it is.
FleetSnapshot withProjectHistory(const FleetSnapshot& snapshot,
                                 const std::map<std::string, ProjectHistoryActivity>& activities);

// Adds one health entry for the history; nothing for no state or a disabled store.
FleetSnapshot withHistoryPersistence(
    const FleetSnapshot& snapshot,
    const std::optional<EngineHistoryStore::Persistence>& persistence);

}  // namespace oskel::engine
