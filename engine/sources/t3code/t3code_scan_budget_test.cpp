/*
 * Drives the budget with a clock the test moves by hand, so that limits and deadline are met
 * exactly, then checks that measured work reaches the totals.
 */
#include "engine/sources/t3code/t3code_scan_budget.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(T3CodeScanBudget, LimitsAndDeadline) {
  std::uint64_t clock = 5'000'000'000ULL;
  T3CodeScanBudget budget({}, [&] { return clock; });
  EXPECT_TRUE(budget.allowsRead(4097));
  EXPECT_TRUE(budget.allowsOpen());  // 9 + 1 statements fit into 24
  budget.opens = 1;
  EXPECT_FALSE(budget.allowsOpen());
  EXPECT_EQ(budget.refusals, 1);
  budget.bytes = budget.limits.bytes;
  EXPECT_FALSE(budget.allowsStatements(1));
  // A read may fill the limit exactly, so zero more bytes pass at the limit, while statements need
  // bytes to be strictly below it.
  EXPECT_TRUE(budget.allowsRead(0));
  budget.bytes = 0;
  budget.statements = 23;
  EXPECT_TRUE(budget.allowsStatements(1));
  EXPECT_FALSE(budget.allowsStatements(2));
  clock -= 1'000'000'000ULL;  // a clock that went back does not end the pass
  EXPECT_TRUE(budget.allowsRead(1));
  // The clock now reads 5 - 1 + 1.25 = 5.25 s, and reaching the deadline already refuses.
  clock += 1'250'000'000ULL;  // 0.25 s after the start
  EXPECT_FALSE(budget.allowsRead(1));
}

TEST(T3CodeScanBudget, StepsAreChargedWhateverTheirOutcome) {
  T3CodeScanBudget budget({}, [] { return std::uint64_t{0}; });
  auto result = budget.measure([] {
    ScanWork::add(ScanWork::Counter::bytesRead, 100);
    ScanWork::add(ScanWork::Counter::statements, 2);
    return false;
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(budget.bytes, 100);
  EXPECT_EQ(budget.statements, 2);
}

}  // namespace
}  // namespace oskel::engine
