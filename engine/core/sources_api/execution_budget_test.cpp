/*
 * Checks the budget against the real clock: its starting values, spending down to exactly zero,
 * unusual counts and both deadlines. Tests that spend start from a budget with an hour to run,
 * then shrink an allowance or move a deadline to provoke the refusal they want. Refusals of
 * different kinds of charge add up in one counter, so the expected counts are running totals.
 */
#include "engine/core/sources_api/execution_budget.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

// The standard 0.4 s could pass on a slow machine and turn an expected success into a refusal.
ExecutionBudget roomy() {
  auto b = ExecutionBudget::standardScan(base::now());
  b.deadline = base::now() + 3600;
  return b;
}

TEST(ExecutionBudgetTest, StandardAllowance) {
  auto t = base::now();
  auto b = ExecutionBudget::standardScan(t);
  EXPECT_EQ(b.deadline, t + 0.4);
  EXPECT_EQ(b.bytesLeft, 16777216);
  EXPECT_EQ(b.filesLeft, 96);
  EXPECT_EQ(b.entriesLeft, 20000);
  EXPECT_EQ(b.parsesLeft, 24000);
  EXPECT_FALSE(b.stepDeadline);
  EXPECT_EQ(b.refusedCount, 0);
}

TEST(ExecutionBudgetTest, ExactAllowanceThenRefusal) {
  auto b = roomy();
  b.parsesLeft = 2;
  b.filesLeft = 1;
  EXPECT_TRUE(b.chargeParse());
  EXPECT_TRUE(b.chargeParse());
  EXPECT_EQ(b.parsesLeft, 0);
  EXPECT_FALSE(b.chargeParse());
  EXPECT_EQ(b.refusedCount, 1);
  EXPECT_TRUE(b.chargeFile());
  EXPECT_FALSE(b.chargeFile());
  EXPECT_EQ(b.refusedCount, 2);
}

TEST(ExecutionBudgetTest, CountsZeroNegativeAndTooMany) {
  auto b = roomy();
  b.bytesLeft = 100;
  // Zero is neither negative nor above what is left, so it is granted and costs nothing.
  EXPECT_TRUE(b.chargeBytes(0));
  EXPECT_TRUE(b.chargeEntries(0));
  EXPECT_EQ(b.bytesLeft, 100);
  EXPECT_FALSE(b.chargeBytes(-1));
  EXPECT_FALSE(b.chargeEntries(-1));
  EXPECT_EQ(b.refusedCount, 2);
  EXPECT_FALSE(b.chargeBytes(200));  // refused whole, nothing subtracted
  EXPECT_EQ(b.bytesLeft, 100);
  EXPECT_EQ(b.refusedCount, 3);
  EXPECT_TRUE(b.chargeBytes(100));
  EXPECT_EQ(b.bytesLeft, 0);
}

TEST(ExecutionBudgetTest, DeadlinesRefuseWhateverIsLeft) {
  auto b = roomy();
  b.deadline = base::now() - 1;
  EXPECT_FALSE(b.chargeParse());
  EXPECT_FALSE(b.chargeBytes(1));
  EXPECT_EQ(b.refusedCount, 2);
  EXPECT_EQ(b.parsesLeft, 24000);

  auto s = roomy();
  s.stepDeadline = base::now() - 0.001;
  EXPECT_FALSE(s.chargeFile());
  EXPECT_FALSE(s.chargeEntries(1));
  s.stepDeadline = base::now() + 60;
  EXPECT_TRUE(s.chargeFile());
  // With the step deadline cleared, only the overall one applies, still about an hour away.
  s.stepDeadline.reset();
  EXPECT_TRUE(s.chargeEntries(1));
  EXPECT_EQ(s.refusedCount, 2);
}

}  // namespace
}  // namespace oskel::engine
