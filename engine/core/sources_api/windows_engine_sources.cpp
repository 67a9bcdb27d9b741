#include "engine/core/sources_api/windows_engine_sources.h"

#include <unordered_set>

#include "engine/core/access/state_location.h"
#include "engine/core/model/task_binding.h"
#include "engine/core/model/token_records.h"

namespace oskel::engine {

std::unique_ptr<standin::TaskDetailService> WindowsEngineSources::taskDetails() {
  // The listers answer from the platform's open-file inventory (always
  // unavailable where the platform cannot tell).
  standin::OpenFileLister openFiles = [](std::int32_t pid) { return OpenFileInventory::vnodePaths(pid); };
  std::vector<std::shared_ptr<TaskDetailCollecting>> collectors{
      std::make_shared<standin::ClaudeTaskDetailCollector>(openFiles),
      std::make_shared<standin::CodexTaskDetailCollector>(
          openFiles, appendPathComponent(WindowsStateLocation::home(), ".codex"), true),
  };
  return std::make_unique<standin::TaskDetailService>(std::move(collectors), 4.0);
}


TaskDetailContext WindowsEngineSources::detailContext(const PanelSnapshot& snapshot, const std::string& home) {
  PanelSnapshot exact = snapshot;
  std::erase_if(exact.rows, [](const AgentRow& row) { return row.approximate.value_or(false); });
  return TaskDetailContext::fromSnapshot(snapshot.capturedAt, home, exact, {}, 15.0);
}

}  // namespace oskel::engine
