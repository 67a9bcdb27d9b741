#pragma once
// The hand-over between a runtime source that folds an agent's session log
// and the task detail collector of that agent: the source records, per
// (row, task), which session and model the turn belongs to; the collector
// answers from these facts alone, without touching a file. Kimi, MiniMax and
// DeepSeek each have one process-wide instance; the source writes it on its
// scanning thread while the collector reads it on its own lane, so it
// guards itself.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/core/model/agent_kind.h"
#include "engine/core/sources_api/task_detail_collecting.h"

namespace oskel::engine {

class TurnFacts {
 public:
  static constexpr std::size_t kCapacity = 256;

  struct Entry {
    std::string sessionID;
    std::optional<std::string> model;
    bool operator==(const Entry&) const = default;
  };

  // The process-wide instances, created on first use and never destroyed.
  static TurnFacts& kimi();
  static TurnFacts& minimax();
  static TurnFacts& deepseek();

  // Replaces the key's entry as a whole; a new key past the capacity evicts
  // the oldest ones.
  void record(const std::string& rowID, const std::string& taskID, const std::string& sessionID,
              const std::optional<std::string>& model);
  std::optional<Entry> entry(const std::string& rowID, const std::string& taskID) const;
  // Keys, oldest first.
  std::deque<std::string> order() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
  std::deque<std::string> order_;
};

// Answers session and model of an agent's turns from its facts.
class TurnFactsCollector : public TaskDetailCollecting {
 public:
  TurnFactsCollector(AgentKind kind, std::string rowPrefix, TurnFacts& facts)
      : kind_(kind), rowPrefix_(std::move(rowPrefix)), facts_(facts) {}

  AgentKind kind() const override { return kind_; }
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
                  ExecutionBudget& budget) override;

 private:
  AgentKind kind_;
  std::string rowPrefix_;
  TurnFacts& facts_;
};

class KimiTaskDetailCollector : public TurnFactsCollector {
 public:
  explicit KimiTaskDetailCollector(TurnFacts& facts = TurnFacts::kimi())
      : TurnFactsCollector(AgentKind::kimi, "kimi:code:", facts) {}
};

class MiniMaxTaskDetailCollector : public TurnFactsCollector {
 public:
  explicit MiniMaxTaskDetailCollector(TurnFacts& facts = TurnFacts::minimax())
      : TurnFactsCollector(AgentKind::minimax, "minimax:", facts) {}
};

class DeepSeekTaskDetailCollector : public TurnFactsCollector {
 public:
  explicit DeepSeekTaskDetailCollector(TurnFacts& facts = TurnFacts::deepseek())
      : TurnFactsCollector(AgentKind::deepseek, "deepseek:dsh:", facts) {}
};

}  // namespace oskel::engine
