/*
 * Builds the panel input by passing the snapshot through each given service in turn, so the
 * details enrich the copy the tokens have already changed.
 */
#include "engine/sources/taskdetail/engine_service_feed.h"

namespace oskel::engine::EngineServiceFeed {

LegacyPanelInput capture(const PanelSnapshot& panel, TokenRecordService* tokens,
                         const TaskDetailService* details) {
  LegacyPanelInput input;
  input.snapshot = tokens ? tokens->enrich(panel) : panel;
  if (details) input.snapshot = details->enrich(input.snapshot);
  if (tokens) input.tokenSnapshots = tokens->latestSnapshots();
  return input;
}

}  // namespace oskel::engine::EngineServiceFeed
