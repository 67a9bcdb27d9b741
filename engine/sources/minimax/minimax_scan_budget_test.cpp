/*
 * Checks the budget at the exact edges of its limits with a clock moved by hand, then the charging
 * in measure() and the orders of MiniMaxFairness. The allowance test sets the public counters
 * directly instead of doing the work.
 */
#include "engine/sources/minimax/minimax_scan_budget.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace oskel::engine {
namespace {

using Work = MiniMaxFairness::WorkClass;

struct Clock {
  std::uint64_t now = 1000;
  MiniMaxScanBudget::Uptime fn() {
    // The function captures this, so the Clock must outlive the budget and stay where it is.
    return [this] { return now; };
  }
};

TEST(MiniMaxScanBudgetTest, Allowances) {
  Clock clock;
  MiniMaxScanBudget budget({}, clock.fn());
  budget.statements = 47;
  EXPECT_TRUE(budget.allowsStatements(1));
  EXPECT_FALSE(budget.allowsStatements(2));
  EXPECT_EQ(budget.refusals, 1);
  // 42 + 6 + 1 = 49, one more than the limit.
  budget.statements = 48 - 6;
  EXPECT_FALSE(budget.allowsOpen());  // no room for the gate and a first query
  budget.statements = 0;
  EXPECT_TRUE(budget.allowsOpen());

  budget.bytes = 4194304 - 262144;
  EXPECT_TRUE(budget.allowsDesktopRead());
  budget.bytes += 1;
  EXPECT_FALSE(budget.allowsDesktopRead());

  // 4190207 + 4096 is one byte under the limit. One byte more reaches it exactly, which this check
  // refuses and the desktop read check accepts.
  budget.bytes = 4190207;
  EXPECT_TRUE(budget.grantLeaseRead());
  EXPECT_EQ(budget.leaseReads, 1);
  budget.bytes = 4190208;
  EXPECT_FALSE(budget.grantLeaseRead());

  budget.bytes = 0;
  // Exactly 0.25 seconds have passed, and the deadline itself already counts as late.
  clock.now = 1000 + 250'000'000;  // the deadline has passed
  EXPECT_FALSE(budget.allowsStatements(1));
  clock.now = 10;  // the clock went back: in time
  EXPECT_TRUE(budget.allowsStatements(1));
}

TEST(MiniMaxScanBudgetTest, MeasureChargesEvenWhenTheBodyThrows) {
  Clock clock;
  MiniMaxScanBudget budget({}, clock.fn());
  // The charge is made in a destructor, which also runs while the exception unwinds.
  EXPECT_THROW(budget.measure([]() -> int {
    ScanWork::add(ScanWork::Counter::bytesRead, 100);
    ScanWork::add(ScanWork::Counter::statements, 2);
    throw std::runtime_error("x");
  }),
               std::runtime_error);
  EXPECT_EQ(budget.bytes, 100);
  EXPECT_EQ(budget.statements, 2);
  EXPECT_EQ(budget.measure([] { return 7; }), 7);
}

TEST(MiniMaxFairnessTest, Orders) {
  MiniMaxFairness fairness;
  using V = std::vector<std::string>;
  EXPECT_EQ(fairness.order(Work::leases, V{"b", "a", "c"}), (V{"a", "b", "c"}));
  fairness.served(Work::leases, "a", 5);
  EXPECT_EQ(fairness.order(Work::leases, V{"b", "a", "c"}), (V{"b", "c", "a"}));
  // Records are kept per work class, so serving "a" for leases does not move it here.
  EXPECT_EQ(fairness.order(Work::usage, V{"b", "a", "c"}), (V{"a", "b", "c"}));

  fairness.served(Work::ends, "db", std::string("k2"));
  EXPECT_EQ(fairness.order(Work::ends, "db", V{"k1", "k2", "k3"}), (V{"k3", "k1", "k2"}));
  fairness.served(Work::ends, "db", std::string("k3"));
  EXPECT_EQ(fairness.order(Work::ends, "db", V{"k1", "k2", "k3"}), (V{"k1", "k2", "k3"}));
  // "z" is not among the keys and sorts after them, so the order wraps to the start.
  fairness.served(Work::ends, "db", std::string("z"));
  EXPECT_EQ(fairness.order(Work::ends, "db", V{"k1", "k2", "k3"}), (V{"k1", "k2", "k3"}));
}

}  // namespace
}  // namespace oskel::engine
