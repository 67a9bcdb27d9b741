#include "engine/core/sources_api/windows_engine_sources.h"

#include <unordered_set>

#include "engine/core/access/state_location.h"
#include "engine/core/model/task_binding.h"
#include "engine/core/model/token_records.h"

namespace oskel::engine {

TaskDetailContext WindowsEngineSources::detailContext(const PanelSnapshot& snapshot,
                                                      const std::string& home) {
  PanelSnapshot exact = snapshot;
  std::erase_if(exact.rows, [](const AgentRow& row) { return row.approximate.value_or(false); });
  return TaskDetailContext::fromSnapshot(snapshot.capturedAt, home, exact, {}, 15.0);
}

}  // namespace oskel::engine
