/*
 * Checks the monitor's transition table and the closing rules against expected values written out
 * by hand. The first test proves the table has one rule per cell, the second pins the action of
 * each cell, and the third pins the completion reason and end time that a closing situation
 * yields. The second reads cells through transitionFor, while the first walks transitionTable
 * itself, since a lookup alone would not reveal two rules claiming one cell.
 */
#include "engine/core/monitor/tracked_task.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using V = FreshVerdict;
using C = TaskColumn;
using A = TransitionAction;
using O = InvocationOrder;

// The position in this array is also the index into Row::actions in the second test, so reordering
// it without reordering the expected rows makes the two disagree.
constexpr O kOrders[] = {O::same, O::newer, O::older, O::different, O::unknown};

TEST(MonitorTransitionTableTest, EveryCellIsCoveredExactlyOnce) {
  for (V v : {V::running, V::waiting, V::idle, V::finished, V::none}) {
    for (C c : {C::untracked, C::active, C::ended}) {
      for (O o : kOrders) {
        // 5 verdicts, 3 columns and 5 orders make 75 cells. A count of 0 means a gap, 2 or more an
        // overlap.
        int rules = 0;
        for (const auto& rule : transitionTable()) {
          // A rule names one verdict and one column but may cover several orders at once, held as
          // a bit mask, hence the bit test instead of a comparison.
          if (rule.verdict == v && rule.column == c && (rule.orders & orderBit(o))) ++rules;
        }
        EXPECT_EQ(rules, 1) << toString(v) << " " << static_cast<int>(c) << " " << toString(o);
      }
    }
  }
}

TEST(MonitorTransitionTableTest, ActionsPerVerdictColumnAndOrder) {
  // One line per verdict and column: the actions for same, newer, older, different, unknown.
  struct Row {
    V verdict;
    C column;
    A actions[5];
  };
  // Running and waiting expect the same actions throughout. Idle and finished differ when nothing
  // is tracked, and in how an active task ends for the same or an unknown order.
  const Row rows[] = {
      {V::running, C::untracked, {A::start, A::start, A::start, A::start, A::start}},
      {V::running,
       C::active,
       {A::update, A::finishThenStart, A::foreignGap, A::foreignGap, A::update}},
      {V::running,
       C::ended,
       {A::suppress, A::supersedeThenStart, A::suppress, A::suppressOrSupersede,
        A::supersedeThenStart}},
      {V::waiting, C::untracked, {A::start, A::start, A::start, A::start, A::start}},
      {V::waiting,
       C::active,
       {A::update, A::finishThenStart, A::foreignGap, A::foreignGap, A::update}},
      {V::waiting,
       C::ended,
       {A::suppress, A::supersedeThenStart, A::suppress, A::suppressOrSupersede,
        A::supersedeThenStart}},
      {V::idle, C::untracked, {A::nothing, A::nothing, A::nothing, A::nothing, A::nothing}},
      {V::idle,
       C::active,
       {A::idleEnd, A::finishAndKeepEnded, A::foreignGap, A::foreignGap, A::idleEnd}},
      {V::idle,
       C::ended,
       {A::correctThenSuppress, A::correctThenSuppress, A::correctThenSuppress,
        A::correctThenSuppress, A::correctThenSuppress}},
      {V::finished,
       C::untracked,
       {A::reconcileOrIgnore, A::reconcileOrIgnore, A::reconcileOrIgnore, A::reconcileOrIgnore,
        A::reconcileOrIgnore}},
      {V::finished,
       C::active,
       {A::finishedEnd, A::finishAndKeepEnded, A::foreignGap, A::foreignGap, A::finishedEnd}},
      {V::finished,
       C::ended,
       {A::correctThenSuppress, A::correctThenSuppress, A::correctThenSuppress,
        A::correctThenSuppress, A::correctThenSuppress}},
      {V::none, C::untracked, {A::nothing, A::nothing, A::nothing, A::nothing, A::nothing}},
      {V::none,
       C::active,
       {A::evaluationGap, A::evaluationGap, A::evaluationGap, A::evaluationGap, A::evaluationGap}},
      {V::none, C::ended, {A::nothing, A::nothing, A::nothing, A::nothing, A::nothing}},
  };
  for (const auto& row : rows) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(transitionFor(row.verdict, row.column, kOrders[i]), row.actions[i])
          << toString(row.verdict) << " col " << static_cast<int>(row.column) << " "
          << toString(kOrders[i]);
    }
  }
}

TEST(MonitorTransitionTableTest, ClosingCallersPassReasonAndEnd) {
  // The execution carries both an end time and a reason, so a row with no end or with another
  // reason shows that the situation does not pass on what was available.
  AgentExecution e;
  e.endedAt = Instant{42};
  e.waitingReason = "cancelled";
  struct Row {
    ClosingSituation situation;
    AgentCompletionReason reason;
    bool hasEnd;
  };
  const Row rows[] = {
      {ClosingSituation::processGone, AgentCompletionReason::processExited, false},
      {ClosingSituation::movedProcessGone, AgentCompletionReason::processExited, false},
      {ClosingSituation::movedProcessLive, AgentCompletionReason::finished, false},
      {ClosingSituation::newerInvocation, AgentCompletionReason::finished, false},
      {ClosingSituation::idleCodexWithEnd, AgentCompletionReason::cancelled, true},
      {ClosingSituation::idleOther, AgentCompletionReason::finished, true},
      {ClosingSituation::finishedSameInvocation, AgentCompletionReason::cancelled, true},
  };
  for (const auto& row : rows) {
    const Closing c = closingFor(row.situation, &e);
    EXPECT_EQ(c.reason, row.reason);
    // Presence alone is compared, not the value 42.
    EXPECT_EQ(c.endedAt.has_value(), row.hasEnd);
  }
  e.waitingReason = "input";  // names no completion reason
  EXPECT_EQ(closingFor(ClosingSituation::finishedSameInvocation, &e).reason,
            AgentCompletionReason::finished);
  // Matching is case-sensitive: the lower-case spelling gave cancelled above, while the capital C
  // falls back to finished.
  EXPECT_EQ(completionReasonNamedBy(std::string("Cancelled")), AgentCompletionReason::finished);
}

}  // namespace
}  // namespace oskel::engine
