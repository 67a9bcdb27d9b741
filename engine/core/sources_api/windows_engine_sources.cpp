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


std::vector<TaskDetailTarget> taskDetailTargets(const PanelSnapshot& snapshot) {
  std::vector<TaskDetailTarget> targets;
  std::unordered_set<AgentTaskBinding> taken;
  auto add = [&](const AgentRow& row, bool completed) {
    AgentTaskBinding binding(row);
    if (taken.insert(binding).second) targets.push_back(TaskDetailTarget{std::move(binding), row.kind, completed});
  };
  for (const auto& row : snapshot.rows) add(row, false);
  if (snapshot.needsYou) {
    for (const auto& row : *snapshot.needsYou) add(row, false);
  }
  if (snapshot.finishedToday) {
    for (const auto& task : *snapshot.finishedToday) add(task.row, true);
  }
  return targets;
}

TaskDetailContext WindowsEngineSources::detailContext(const PanelSnapshot& snapshot, const std::string& home) {
  PanelSnapshot exact = snapshot;
  std::erase_if(exact.rows, [](const AgentRow& row) { return row.approximate.value_or(false); });
  TaskDetailContext context;
  context.now = snapshot.capturedAt;
  context.homeDirectory = home;
  context.targets = taskDetailTargets(exact);
  context.tokenSnapshotFreshness = 15.0;
  return context;
}

}  // namespace oskel::engine
