#pragma once
// The panel snapshot a fleet snapshot was made from, with the token snapshots
// and the row figures that went with it. Kept beside the fleet model for the
// consumers that still read rows; never written to JSON.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/token_records.h"
#include "engine/core/store/engine_panel_arbitration.h"

namespace oskel::engine {

struct LegacyPanelInput {
  PanelSnapshot snapshot;
  std::optional<std::vector<TokenRecordSnapshot>> tokenSnapshots;
  // Keyed by "live:" and a binding key, or "done:" and a task id.
  std::optional<std::map<std::string, EngineRowFigures>> figures;

  LegacyPanelInput() = default;
  LegacyPanelInput(PanelSnapshot snapshot, std::optional<std::vector<TokenRecordSnapshot>> tokenSnapshots,
                   std::optional<std::map<std::string, EngineRowFigures>> figures)
      : snapshot(std::move(snapshot)), tokenSnapshots(std::move(tokenSnapshots)), figures(std::move(figures)) {}

  bool operator==(const LegacyPanelInput&) const = default;
};

}  // namespace oskel::engine
