#pragma once
// What one task-detail refresh hands to the collectors: the rows to collect
// for (targets), the time and home folder, and the token records that token
// sources published.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/task_binding.h"
#include "engine/core/model/token_records.h"
#include "engine/core/sources_api/execution_budget.h"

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

  // The context of a snapshot: one target per task binding of its rows, the
  // rows that need the user, then its tasks finished today (the first
  // occurrence of a binding wins, so a live row beats its finished task).
  static TaskDetailContext fromSnapshot(base::Instant now, std::string homeDirectory,
                                        const PanelSnapshot& snapshot,
                                        std::vector<TokenRecordSnapshot> tokenSnapshots,
                                        double tokenSnapshotFreshness);

  // The tokens a token source published for this binding's session: only
  // complete records of fresh snapshots of `kind` that name the binding's
  // row and process. Two different sessions claiming the row make the
  // answer unknown.
  std::optional<RecordedTokens> publishedTokens(const AgentTaskBinding& binding,
                                                AgentKind kind) const;
};

// The targets of a snapshot in context order (see TaskDetailContext::fromSnapshot);
// with `withoutApproximateRows`, its rows marked approximate give none (its
// rows that need the user and its finished tasks are all taken).
std::vector<TaskDetailTarget> taskDetailTargets(const PanelSnapshot& snapshot,
                                                bool withoutApproximateRows = false);

// Where a collector that visits its targets one by one starts its next run,
// so that a budget too small for all of them serves each in turn.
struct TargetRotation {
  std::int64_t next = 0;

  // Visits up to all `count` targets from `next` on, wrapping around; stops
  // before a target once the budget's deadline has come or an allowance is
  // spent. Before each visit the budget's step deadline is an equal share of
  // the time left. Afterwards the step deadline is cleared and `next` is the
  // first target not reached. `wallClock` is the clock the budget is
  // charged against.
  void walk(std::size_t count, ExecutionBudget& budget,
            const std::function<void(std::size_t index)>& visit,
            const std::function<base::Instant()>& wallClock = base::now);
};

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::TaskDetailTarget> {
  std::size_t operator()(const oskel::engine::TaskDetailTarget& v) const noexcept;
};
