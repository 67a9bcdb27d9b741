#pragma once
// Placeholders for the sources, collectors and task-detail service that
// the engine program runs, until their own code lands. They carry only what
// the wiring fixes (kind, order, construction arguments) and observe
// nothing: every source answers an empty snapshot, every collector no
// details. Kept in their own namespace so the real types can take the plain
// names.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/access/open_file_inventory.h"
#include "engine/core/model/process.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/core/sources_api/task_detail_collecting.h"

namespace oskel::engine::standin {

// Lists a process's open files (the shape of OpenFileInventory::vnodePaths).
using OpenFileLister = std::function<OpenFileInventory::Result(std::int32_t)>;

class ClaudeTaskDetailCollector : public TaskDetailCollecting {
 public:
  explicit ClaudeTaskDetailCollector(OpenFileLister openFiles) : openFiles(std::move(openFiles)) {}
  AgentKind kind() const override { return AgentKind::claude; }
  Results collect(const std::vector<TaskDetailTarget>&, const TaskDetailContext&, ExecutionBudget&) override {
    return {};
  }
  OpenFileLister openFiles;
};

class CodexTaskDetailCollector : public TaskDetailCollecting {
 public:
  CodexTaskDetailCollector(OpenFileLister openFiles, std::string codexDirectory, bool collectHelpers)
      : openFiles(std::move(openFiles)), codexDirectory(std::move(codexDirectory)), collectHelpers(collectHelpers) {}
  AgentKind kind() const override { return AgentKind::codex; }
  Results collect(const std::vector<TaskDetailTarget>&, const TaskDetailContext&, ExecutionBudget&) override {
    return {};
  }
  OpenFileLister openFiles;
  std::string codexDirectory;
  bool collectHelpers = false;
};

class TaskDetailService {
 public:
  // The refresh interval is raised to 0.25 s when smaller.
  TaskDetailService(std::vector<std::shared_ptr<TaskDetailCollecting>> collectors, double refreshInterval);
  const std::vector<std::shared_ptr<TaskDetailCollecting>>& collectors() const { return collectors_; }
  double refreshInterval() const { return refreshInterval_; }

 private:
  std::vector<std::shared_ptr<TaskDetailCollecting>> collectors_;
  double refreshInterval_;
};

}  // namespace oskel::engine::standin
