#pragma once
// Small helpers every task detail test uses.

#include "base/internet_date_time.h"
#include "base/time.h"
#include "engine/core/sources_api/execution_budget.h"

namespace oskel::engine::testing {

inline base::Instant at(const char* text) {
  return *base::parseInternetDateTimeEither(text);
}

// A budget no test run spends.
inline ExecutionBudget roomyBudget() {
  ExecutionBudget b;
  b.deadline = base::now() + 3600;
  b.bytesLeft = 64 << 20;
  b.filesLeft = 1000;
  b.entriesLeft = 20000;
  b.parsesLeft = 100000;
  return b;
}

}  // namespace oskel::engine::testing
