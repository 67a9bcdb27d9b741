/*
 * Keeps a bounded map from row and task to session and model, and turns its entries into task
 * details. Facts go in through record and come out through lookup, both under one mutex, so a
 * collector finds a turn only if it was built over the same instance that recorded it.
 */
#include "engine/sources/runtime/turn_facts.h"

#include "base/never_destroyed.h"

namespace oskel::engine {

TurnFacts& QoderTurnFacts::shared() {
  static base::NeverDestroyed<TurnFacts> facts;
  return *facts;
}

TurnFacts& QwenTurnFacts::shared() {
  static base::NeverDestroyed<TurnFacts> facts;
  return *facts;
}

void TurnFacts::record(const std::string& rowID, const std::string& taskID,
                       const std::string& sessionID, const std::optional<std::string>& model) {
  const std::string key = rowID + "|" + taskID;
  std::lock_guard guard(lock_);
  // order_ takes a key only when the map lacks it, so it lists each stored key once, oldest first.
  // A second copy would let a later eviction erase an entry that is still current.
  if (!entries_.contains(key)) {
    order_.push_back(key);
    while (order_.size() > kMaxEntries) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
  }
  entries_[key] = Entry{sessionID, model};
}

std::optional<TurnFacts::Entry> TurnFacts::lookup(const std::string& rowID,
                                                  const std::string& taskID) const {
  std::lock_guard guard(lock_);
  auto it = entries_.find(rowID + "|" + taskID);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

TurnFactsTaskDetailCollector::Results TurnFactsTaskDetailCollector::collect(
    const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
    ExecutionBudget&) {
  Results results;
  for (const auto& target : targets) {
    if (target.kind != kind_ || !target.binding.rowID.starts_with(rowPrefix_) ||
        !target.binding.taskID)
      continue;
    auto entry = facts_.lookup(target.binding.rowID, *target.binding.taskID);
    // A turn recorded without a model gives no details at all, not even its session.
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
