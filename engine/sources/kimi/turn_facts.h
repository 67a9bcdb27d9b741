#pragma once
// The turn facts of Kimi, MiniMax and DeepSeek: each source records, per
// (row, task), which session and model the turn belongs to, and its task
// detail collector answers from these facts alone, without touching a file.
// Each agent has one process-wide memory; the source writes it on its
// scanning thread while the collector reads it on its own lane.

#include "engine/sources/runtime/turn_facts.h"

namespace oskel::engine {

// The process-wide memories, created on first use and never destroyed.
struct KimiTurnFacts {
  static TurnFacts& shared();
};
struct MiniMaxTurnFacts {
  static TurnFacts& shared();
};
struct DeepSeekTurnFacts {
  static TurnFacts& shared();
};

class KimiTaskDetailCollector final : public TurnFactsTaskDetailCollector {
 public:
  explicit KimiTaskDetailCollector(TurnFacts& facts = KimiTurnFacts::shared())
      : TurnFactsTaskDetailCollector(AgentKind::kimi, "kimi:code:", facts) {}
};

class MiniMaxTaskDetailCollector final : public TurnFactsTaskDetailCollector {
 public:
  explicit MiniMaxTaskDetailCollector(TurnFacts& facts = MiniMaxTurnFacts::shared())
      : TurnFactsTaskDetailCollector(AgentKind::minimax, "minimax:", facts) {}
};

class DeepSeekTaskDetailCollector final : public TurnFactsTaskDetailCollector {
 public:
  explicit DeepSeekTaskDetailCollector(TurnFacts& facts = DeepSeekTurnFacts::shared())
      : TurnFactsTaskDetailCollector(AgentKind::deepseek, "deepseek:dsh:", facts) {}
};

}  // namespace oskel::engine
