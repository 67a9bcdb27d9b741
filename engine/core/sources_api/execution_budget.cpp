/*
 * Charges are spent through one gate that tests both deadlines and the remaining allowance before
 * it subtracts. The gate does not look at the sign of an amount, so the two methods that take a
 * caller's count turn negatives away first.
 */
#include "engine/core/sources_api/execution_budget.h"

namespace oskel::engine {

ExecutionBudget ExecutionBudget::standardScan(base::Instant now) {
  return ExecutionBudget{now + 0.4, 16 * 1024 * 1024, 96, 20'000, 24'000, std::nullopt, 0};
}

bool ExecutionBudget::charge(std::int64_t& allowance, std::int64_t amount) {
  // Time first, so that once the deadline has passed every charge is refused
  // whatever allowance is left.
  if (!(base::now() < deadline) || (stepDeadline && !(base::now() < *stepDeadline)) ||
      allowance < amount) {
    ++refusedCount;
    return false;
  }
  allowance -= amount;
  return true;
}

bool ExecutionBudget::chargeParse() {
  return charge(parsesLeft, 1);
}
bool ExecutionBudget::chargeFile() {
  return charge(filesLeft, 1);
}

bool ExecutionBudget::chargeEntries(std::int64_t count) {
  // Subtracting a negative count would raise the allowance: charging -5 against 10 would leave 15.
  if (count < 0) {
    ++refusedCount;
    return false;
  }
  return charge(entriesLeft, count);
}

bool ExecutionBudget::chargeBytes(std::int64_t count) {
  if (count < 0) {
    ++refusedCount;
    return false;
  }
  return charge(bytesLeft, count);
}

}  // namespace oskel::engine
