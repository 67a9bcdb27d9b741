#pragma once
// The panel input a fleet snapshot was made from. Carried beside the fleet
// model for comparison; it has no JSON form.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/engine_row_figures.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/token_records.h"

namespace oskel::engine {

struct LegacyPanelInput {
  PanelSnapshot snapshot;
  std::optional<std::vector<TokenRecordSnapshot>> tokenSnapshots;  // absent stays absent
  // Keyed "live:" + binding key or "done:" + task id; absent until the reducer fills it.
  std::optional<std::map<std::string, EngineRowFigures>> figures;
  bool operator==(const LegacyPanelInput&) const = default;
};

}  // namespace oskel::engine
