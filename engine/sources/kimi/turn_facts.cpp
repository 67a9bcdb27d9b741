#include "engine/sources/kimi/turn_facts.h"

#include "base/never_destroyed.h"

namespace oskel::engine {
namespace {

std::string keyOf(const std::string& rowID, const std::string& taskID) { return rowID + "|" + taskID; }

}  // namespace

TurnFacts& TurnFacts::kimi() {
  static base::NeverDestroyed<TurnFacts> facts;
  return *facts;
}

TurnFacts& TurnFacts::minimax() {
  static base::NeverDestroyed<TurnFacts> facts;
  return *facts;
}

TurnFacts& TurnFacts::deepseek() {
  static base::NeverDestroyed<TurnFacts> facts;
  return *facts;
}

void TurnFacts::record(const std::string& rowID, const std::string& taskID, const std::string& sessionID,
                       const std::optional<std::string>& model) {
  std::string key = keyOf(rowID, taskID);
  const std::lock_guard guard(lock_);
  if (!entries_.contains(key)) {
    order_.push_back(key);
    while (order_.size() > kCapacity) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
  }
  entries_.insert_or_assign(std::move(key), Entry{sessionID, model});
}

std::optional<TurnFacts::Entry> TurnFacts::entry(const std::string& rowID, const std::string& taskID) const {
  const std::string key = keyOf(rowID, taskID);
  const std::lock_guard guard(lock_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::deque<std::string> TurnFacts::order() const {
  const std::lock_guard guard(lock_);
  return order_;
}

TaskDetailCollecting::Results TurnFactsCollector::collect(const std::vector<TaskDetailTarget>& targets,
                                                          const TaskDetailContext& context, ExecutionBudget&) {
  Results results;
  for (const auto& target : targets) {
    if (target.kind != kind_ || !target.binding.rowID.starts_with(rowPrefix_) || !target.binding.taskID) continue;
    const auto entry = facts_.entry(target.binding.rowID, *target.binding.taskID);
    if (!entry || !entry->model) continue;
    AgentTaskDetails details;
    details.sessionID = entry->sessionID;
    details.modelID = entry->model;
    details.collectedAt = context.now;
    results.insert_or_assign(target.binding, std::move(details));
  }
  return results;
}

}  // namespace oskel::engine
