#include "engine/core/sources_api/windows_engine_sources.h"

#include <unordered_set>

#include "engine/core/access/state_location.h"
#include "engine/core/model/task_binding.h"
#include "engine/core/model/token_records.h"

namespace oskel::engine {

TaskDetailContext WindowsEngineSources::detailContext(const PanelSnapshot& snapshot,
                                                      const std::string& home) {
  // The targets straight from the snapshot: a copy of it without the
  // approximate rows would copy every row of every pass.
  return TaskDetailContext{snapshot.capturedAt, home, taskDetailTargets(snapshot, true), {}, 15.0};
}

}  // namespace oskel::engine
