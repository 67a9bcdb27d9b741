/*
 * Checks one execution before and after it is given an end time, which is what switches the rules
 * between the two idle outcomes; the departure reason is the same for every run.
 */
#include "engine/sources/codex/codex_task_rules.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(CodexTaskRulesTest, AnIdleVerdictWithAnEndClosesAtItAndADepartedRunWasStopped) {
  const CodexTaskRules rules;
  AgentExecution idle;
  EXPECT_FALSE(rules.idleEndTakesExecution(idle));
  EXPECT_EQ(rules.idleClosing(idle), ClosingSituation::idleOther);
  idle.endedAt = Instant{5};
  EXPECT_TRUE(rules.idleEndTakesExecution(idle));
  EXPECT_EQ(rules.idleClosing(idle), ClosingSituation::idleCodexWithEnd);
  EXPECT_EQ(rules.departureEndReason(), RunEndReason::stopped);
}

}  // namespace
}  // namespace oskel::engine
