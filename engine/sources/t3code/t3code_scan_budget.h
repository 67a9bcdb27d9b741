#pragma once
// The allowance of one T3Code scanner pass: a deadline from the start of the
// pass, and limits on bytes, database opens and SQL statements. The scanner
// asks before each costly step and charges what the step really did.

#include <cstdint>
#include <functional>
#include <utility>

#include "engine/core/access/scan_work.h"

namespace oskel::engine {

struct T3CodeScanLimits {
  double deadline = 0.25;
  std::int64_t bytes = 4'194'304;
  std::int64_t databaseOpens = 1;
  std::int64_t statements = 24;
  bool operator==(const T3CodeScanLimits&) const = default;
};

class T3CodeScanBudget {
 public:
  using Uptime = std::function<std::uint64_t()>;  // monotonic nanoseconds
  static std::uint64_t systemUptime();

  T3CodeScanBudget(T3CodeScanLimits limits, Uptime uptime);

  bool allowsRead(std::int64_t bytes);
  bool allowsOpen();
  bool allowsStatements(std::int64_t count);

  // Charges the work a step caused (bytes read, log bytes, snapshot bytes
  // written, result bytes; statements), whatever its outcome.
  void charge(const ScanWorkCounters& work);
  template <class Body>
  auto measure(Body&& body) {
    auto [result, work] = ScanWork::capture(std::forward<Body>(body));
    charge(work);
    return std::move(result);
  }

  const T3CodeScanLimits limits;
  std::int64_t bytes = 0;
  std::int64_t opens = 0;
  std::int64_t statements = 0;
  std::int64_t refusals = 0;
  std::int64_t verdictExceptions = 0;

 private:
  bool pastDeadline() const;
  bool answer(bool yes);
  Uptime uptime_;
  std::uint64_t started_;
};

}  // namespace oskel::engine
