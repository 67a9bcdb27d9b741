/*
 * Records turns in a local `TurnFacts` and checks which targets the collector answers from it.
 * Recording goes to the local memory alone, so the process-wide ones gain no entries.
 */
#include "engine/sources/kimi/turn_facts.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

// Passing no `task` models a row that has no current task.
TaskDetailTarget target(AgentKind kind, const std::string& row, std::optional<std::string> task) {
  TaskDetailTarget t;
  t.kind = kind;
  t.binding.rowID = row;
  t.binding.taskID = std::move(task);
  return t;
}

TEST(TurnFactsTest, CollectorAnswersOnlyItsOwnRowsWithAModel) {
  TurnFacts facts;
  KimiTaskDetailCollector collector(facts);
  facts.record("kimi:code:s", "s#1", "s", std::nullopt);
  facts.record("kimi:code:s", "s#2", "s", "kimi-k2");
  // Each unanswered target differs from the answered one in a single respect, so a dropped check
  // shows up as an extra result.
  const std::vector<TaskDetailTarget> targets{
      target(AgentKind::kimi, "kimi:code:s", "s#1"),     // no model
      target(AgentKind::kimi, "kimi:code:s", "s#2"),     // answered
      target(AgentKind::minimax, "kimi:code:s", "s#2"),  // another kind
      target(AgentKind::kimi, "minimax:s", "s#2"),       // another prefix
      target(AgentKind::kimi, "kimi:code:s", std::nullopt),
  };
  TaskDetailContext context;
  context.now = base::Instant::fromUnixSeconds(1700000000);
  ExecutionBudget budget = ExecutionBudget::standardScan(context.now);
  const ExecutionBudget before = budget;
  const auto results = collector.collect(targets, context, budget);
  // Answers come from memory, so collecting must spend nothing.
  EXPECT_EQ(budget, before);
  ASSERT_EQ(results.size(), 1u);
  AgentTaskDetails expected;
  expected.sessionID = "s";
  expected.modelID = "kimi-k2";
  expected.collectedAt = context.now;
  EXPECT_EQ(results.at(targets[1].binding), expected);

  // Recording the same row and task again, now with a model, makes the first target answerable
  // too: two results instead of one.
  facts.record("kimi:code:s", "s#1", "s", "kimi-k2");
  EXPECT_EQ(collector.collect(targets, context, budget).size(), 2u);
  EXPECT_EQ(collector.kind(), AgentKind::kimi);
  EXPECT_EQ(MiniMaxTaskDetailCollector().kind(), AgentKind::minimax);
  EXPECT_EQ(DeepSeekTaskDetailCollector().kind(), AgentKind::deepseek);
}

}  // namespace
}  // namespace oskel::engine
