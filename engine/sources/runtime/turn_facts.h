#pragma once
// What a source learns of a reported turn that an observation does not carry
// (its chat session and model), remembered for the last 256 turns and turned
// into task details by that source's collector. The Qoder sources share one
// memory, the Qwen source has its own.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/core/sources_api/task_detail_collecting.h"

namespace oskel::engine {

class TurnFacts {
 public:
  struct Entry {
    std::string sessionID;
    std::optional<std::string> model;
    bool operator==(const Entry&) const = default;
  };
  static constexpr std::size_t kMaxEntries = 256;

  // Keyed by row and task; a key recorded again keeps its age.
  void record(const std::string& rowID, const std::string& taskID, const std::string& sessionID,
              const std::optional<std::string>& model);
  std::optional<Entry> lookup(const std::string& rowID, const std::string& taskID) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
  std::deque<std::string> order_;
};

struct QoderTurnFacts {
  static TurnFacts& shared();
};

struct QwenTurnFacts {
  static TurnFacts& shared();
};

// Details (session and model) for the targets of one kind whose rows a
// source of that kind built (their ids begin with `rowPrefix`).
class TurnFactsTaskDetailCollector : public TaskDetailCollecting {
 public:
  TurnFactsTaskDetailCollector(AgentKind kind, std::string rowPrefix, TurnFacts& facts)
      : kind_(kind), rowPrefix_(std::move(rowPrefix)), facts_(facts) {}
  AgentKind kind() const override { return kind_; }
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
                  ExecutionBudget& budget) override;

 private:
  AgentKind kind_;
  std::string rowPrefix_;
  TurnFacts& facts_;
};

// One per Qoder kind; rows "<kind>:qoder:…".
class QoderTaskDetailCollector final : public TurnFactsTaskDetailCollector {
 public:
  QoderTaskDetailCollector(AgentKind kind, TurnFacts& facts)
      : TurnFactsTaskDetailCollector(kind, std::string(toString(kind)) + ":qoder:", facts) {}
};

// Kind qwen; rows "qwen:acp:…".
class QwenTaskDetailCollector final : public TurnFactsTaskDetailCollector {
 public:
  explicit QwenTaskDetailCollector(TurnFacts& facts)
      : TurnFactsTaskDetailCollector(AgentKind::qwen, "qwen:acp:", facts) {}
};

}  // namespace oskel::engine
