#pragma once
// Joins what the engine knows about one monitor pass into the panel input
// the fleet adapter reads: the pass's panel snapshot, the token figures of
// the token record service and the task details of the task-detail service.
// It keeps no state and takes no lock; each service guards its own.

#include "engine/core/model/legacy_panel_input.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/tokens/token_record_service.h"
#include "engine/sources/taskdetail/task_detail_service.h"

namespace oskel::engine::EngineServiceFeed {

// Either service may be absent (null). Details are merged after the token
// figures, so they land on rows that already carry them; the token
// snapshots are the service's latest, absent without it; figures are always
// absent. Never fails.
LegacyPanelInput capture(const PanelSnapshot& panel, TokenRecordService* tokens,
                         const TaskDetailService* details);

}  // namespace oskel::engine::EngineServiceFeed
