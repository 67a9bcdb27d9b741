#pragma once
// What one task-detail refresh hands to the collectors: the rows to collect
// for (targets), the time and home folder, and the token records that token
// sources published.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/task_binding.h"
#include "engine/core/model/token_records.h"

namespace oskel::engine {

struct TaskDetailTarget {
  AgentTaskBinding binding;  // the key of every result
  AgentKind kind = AgentKind::unknown;
  bool completed = false;  // the task has already finished
  bool operator==(const TaskDetailTarget&) const = default;
};

struct TaskDetailContext {
  base::Instant now;
  std::string homeDirectory;
  std::vector<TaskDetailTarget> targets;
  std::vector<TokenRecordSnapshot> tokenSnapshots;
  double tokenSnapshotFreshness = 0;  // seconds a token snapshot stays usable
};

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::TaskDetailTarget> {
  std::size_t operator()(const oskel::engine::TaskDetailTarget& v) const noexcept;
};
