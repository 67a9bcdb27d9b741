/*
 * Checks that the rule book resolves duplicate and null entries, and that a kind without an entry
 * gets the neutral defaults. The departure reason serves as the mark that tells two rule objects
 * of the same kind apart.
 */
#include "engine/core/monitor/agent_task_rules.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

class ApproximatedRules final : public AgentTaskRules {
 public:
  explicit ApproximatedRules(AgentKind kind, RunEndReason departure)
      : kind_(kind), departure_(departure) {}
  AgentKind kind() const override { return kind_; }
  RunEndReason departureEndReason() const override { return departure_; }
  bool approximatedWhenUnreported() const override { return true; }

 private:
  AgentKind kind_;
  RunEndReason departure_;
};

TEST(TaskRuleBookTest, AKindWithoutRulesGetsTheGenericOnesAndALaterEntryWins) {
  // The null between the two entries must be skipped without disturbing the replacement of the
  // first by the second.
  const TaskRuleBook book(
      {std::make_shared<ApproximatedRules>(AgentKind::qwen, RunEndReason::failed), nullptr,
       std::make_shared<ApproximatedRules>(AgentKind::qwen, RunEndReason::stopped)});
  EXPECT_EQ(book.of(AgentKind::qwen).departureEndReason(), RunEndReason::stopped);
  // Two entries for one kind still yield a single approximated kind.
  EXPECT_EQ(book.approximatedKinds(), std::set<AgentKind>{AgentKind::qwen});

  const AgentTaskRules& generic = book.of(AgentKind::kimi);
  TrackedTask task;
  AgentExecution e;
  // An end time is set to show that the generic answers stay the same for an execution that has
  // ended.
  e.endedAt = Instant{1};
  EXPECT_EQ(generic.receiptOrder(e, task), std::nullopt);
  EXPECT_EQ(generic.historyKeySuffix(e), "");
  EXPECT_EQ(generic.continuationKey(task), std::nullopt);
  EXPECT_FALSE(generic.idleEndTakesExecution(e));
  EXPECT_EQ(generic.idleClosing(e), ClosingSituation::idleOther);
  EXPECT_EQ(generic.departureEndReason(), RunEndReason::unknown);
  // Even a record with arguments beyond its program name is not taken for a server by the generic
  // rules.
  EXPECT_FALSE(generic.servesWrappedWork(ProcessRecord({}, 0, "x", "", {"x", "acp"}, {}, 0)));
  EXPECT_FALSE(generic.rekeysByInvocationStart());
  EXPECT_TRUE(TaskRuleBook().approximatedKinds().empty());
}

}  // namespace
}  // namespace oskel::engine
