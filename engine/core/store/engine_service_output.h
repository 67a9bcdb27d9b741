#pragma once
// One tick of the engine's services as the engine store receives it: the
// panel, the token snapshots, the path facts the projects were admitted with
// and, when the registry moved, its projection.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/token_records.h"
#include "engine/core/registry/project_registry.h"

namespace oskel::engine {

struct EngineServiceOutput {
  std::uint64_t sequence = 0;
  PanelSnapshot panel;
  std::optional<std::vector<TokenRecordSnapshot>> tokens;
  ProjectPathFacts pathFacts;
  std::optional<ProjectRegistryProjection> registry;
};

}  // namespace oskel::engine
