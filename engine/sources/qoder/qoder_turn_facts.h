#pragma once
// What the Qoder sources learn of a validated turn that an observation does
// not carry (its Qoder session and model), remembered for the last 256 turns
// and turned into task details by the Qoder collectors.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/core/sources_api/task_detail_collecting.h"

namespace oskel::engine {

class QoderTurnFacts {
 public:
  struct Entry {
    std::string sessionID;
    std::optional<std::string> model;
    bool operator==(const Entry&) const = default;
  };
  static constexpr std::size_t kMaxEntries = 256;
  static QoderTurnFacts& shared();

  void record(const std::string& rowID, const std::string& taskID, const std::string& sessionID,
              const std::optional<std::string>& model);
  std::optional<Entry> lookup(const std::string& rowID, const std::string& taskID) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
  std::deque<std::string> order_;
};

class QoderTaskDetailCollector final : public TaskDetailCollecting {
 public:
  QoderTaskDetailCollector(AgentKind kind, QoderTurnFacts& facts) : kind_(kind), facts_(facts) {}
  AgentKind kind() const override { return kind_; }
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
                  ExecutionBudget& budget) override;

 private:
  AgentKind kind_;
  QoderTurnFacts& facts_;
};

}  // namespace oskel::engine
