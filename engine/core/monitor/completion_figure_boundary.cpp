/*
 * Decides whether a finished task's row id now belongs to another run. The constructor feeds rows
 * into registerStart, which keeps a short newest-first list of starts per row id, and isFrozen
 * later searches that list for a start under a different binding.
 */
#include "engine/core/monitor/completion_figure_boundary.h"

#include <algorithm>

#include "engine/core/store/engine_panel_arbitration.h"

namespace oskel::engine {

CompletionFigureBoundary::CompletionFigureBoundary(const std::vector<AgentRow>& rows,
                                                   bool includeUnique) {
  std::map<std::string, int> counts;
  for (const AgentRow& r : rows) ++counts[r.id];
  // Needs its own pass, because an id's count is final only after every row has been seen.
  for (const AgentRow& r : rows) {
    if (!includeUnique && counts[r.id] < 2) continue;
    std::optional<Instant> started = r.execution ? r.execution->startedAt : std::nullopt;
    registerStart(r.id, EnginePanelArbitration::bindingKey(r), started);
  }
}

void CompletionFigureBoundary::registerStart(const std::string& rowID, const std::string& binding,
                                             std::optional<Instant> startedAt) {
  if (!startedAt) return;
  std::vector<Start> list = newest_[rowID];
  std::erase_if(list, [&](const Start& s) { return s.binding == binding; });
  list.push_back(Start{binding, *startedAt});
  // Stable: among equal times the entries already there stay first.
  std::stable_sort(list.begin(), list.end(),
                   [](const Start& a, const Start& b) { return a.at > b.at; });
  // Bindings in a list are distinct, so at most one of the two kept starts is the task's own and
  // another run's start survives the cut.
  if (list.size() > keptStarts) list.resize(keptStarts);
  newest_[rowID] = std::move(list);
}

bool CompletionFigureBoundary::isFrozen(const CompletedAgentTask& task) const {
  auto it = newest_.find(task.row.id);
  if (it == newest_.end()) return false;
  std::string own = EnginePanelArbitration::bindingKey(task.row);
  // A task ended at 10 gives cutoff 9: another run started at 9 freezes it, one at 8.5 does not.
  Instant cutoff = task.endedAt.value_or(task.observedAt) - 1.0;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Start& s) { return s.binding != own && s.at >= cutoff; });
}

}  // namespace oskel::engine
