/*
 * Checks the turn memory's size limit and age order, then runs collectors for three kinds over
 * that same memory. Facts are recorded first and looked up through targets that each break one
 * condition.
 */
#include "engine/sources/runtime/turn_facts.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TaskDetailTarget target(AgentKind kind, std::string row, std::optional<std::string> task) {
  TaskDetailTarget t;
  t.kind = kind;
  t.binding.rowID = std::move(row);
  t.binding.taskID = std::move(task);
  return t;
}

TEST(TurnFacts, BoundedMemoryAndCollectors) {
  TurnFacts facts;
  // Keys row0 to row256 are 257 entries, one over the limit, so the last insert drops row0.
  for (int i = 0; i < 257; ++i) facts.record("row" + std::to_string(i), "t", "s", "m");
  EXPECT_FALSE(facts.lookup("row0", "t"));
  EXPECT_TRUE(facts.lookup("row256", "t"));
  // With row0 gone, row1 is the oldest. Its new values do not move it in the order, so adding
  // row257 evicts it.
  facts.record("row1", "t", "s2", "m2");  // rewritten, not younger
  for (int i = 257; i < 258; ++i) facts.record("row" + std::to_string(i), "t", "s", "m");
  EXPECT_FALSE(facts.lookup("row1", "t"));

  facts.record("qwenwork:qoder:/r:p:s:run", "run#t1", "ses", "qwen3");
  facts.record("qwenwork:qoder:/r:p:s:run2", "run2#t1", "ses", std::nullopt);
  // The last target pairs kind qoder with a qwenwork row: the first collector drops it by kind,
  // the second by row prefix.
  QoderTaskDetailCollector qwenwork(AgentKind::qwenwork, facts), qoder(AgentKind::qoder, facts);
  ExecutionBudget budget;
  TaskDetailContext context;
  context.now = base::Instant::fromUnixSeconds(5);
  const std::vector<TaskDetailTarget> targets = {
      target(AgentKind::qwenwork, "qwenwork:qoder:/r:p:s:run", "run#t1"),
      target(AgentKind::qwenwork, "qwenwork:qoder:/r:p:s:run2", "run2#t1"),  // no model yet
      target(AgentKind::qwenwork, "qwenwork:qoder:/r:p:s:run", std::nullopt),
      target(AgentKind::qoder, "qwenwork:qoder:/r:p:s:run", "run#t1"),
  };
  auto got = qwenwork.collect(targets, context, budget);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->second.modelID, "qwen3");
  EXPECT_EQ(got.begin()->second.sessionID, "ses");
  EXPECT_TRUE(qoder.collect(targets, context, budget).empty());

  facts.record("qwen:acp:1:2:session:s", "s#p", "s", "qwen3");
  QwenTaskDetailCollector qwen(facts);
  // The second target has the right kind but is dropped by its row prefix before any lookup.
  EXPECT_EQ(qwen.collect({target(AgentKind::qwen, "qwen:acp:1:2:session:s", "s#p"),
                          target(AgentKind::qwen, "other:1:2:session:s", "s#p")},
                         context, budget)
                .size(),
            1u);
}

}  // namespace
}  // namespace oskel::engine
