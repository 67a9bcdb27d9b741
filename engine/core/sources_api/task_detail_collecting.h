#pragma once
// The interface of a task detail collector: one per agent product, called by
// the task detail service from that collector's own serial lane, with the
// targets of its kind. Collectors are objects held by reference and keep
// cursors between calls.

#include <unordered_map>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/task_binding.h"
#include "engine/core/model/task_details.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/core/sources_api/task_detail_context.h"

namespace oskel::engine {

class TaskDetailCollecting {
 public:
  using Results = std::unordered_map<AgentTaskBinding, AgentTaskDetails>;

  virtual ~TaskDetailCollecting() = default;

  // The agent kind whose tasks this collector reads.
  virtual AgentKind kind() const = 0;
  // Details for each target it could serve; a target without an entry got
  // nothing this time. The collector charges its reading to `budget` and
  // stops when the budget refuses.
  virtual Results collect(const std::vector<TaskDetailTarget>& targets,
                          const TaskDetailContext& context, ExecutionBudget& budget) = 0;

  // A lane collects once per refresh interval, all its work at once. A
  // collector that can do part of the next collection's work ahead of it
  // (reads whose answer may be taken a little early) says so here; the
  // service then calls `prepare` on the collector's lane halfway between two
  // starts, with the targets of its kind from the newest context, so that the
  // frames between collections carry that part. Preparing changes no
  // result, only when the work is done.
  virtual bool prepares() const { return false; }
  virtual void prepare(const std::vector<TaskDetailTarget>& /*targets*/,
                       const TaskDetailContext& /*context*/) {}

 protected:
  TaskDetailCollecting() = default;
  TaskDetailCollecting(const TaskDetailCollecting&) = delete;
  TaskDetailCollecting& operator=(const TaskDetailCollecting&) = delete;
};

}  // namespace oskel::engine
