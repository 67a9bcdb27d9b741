/*
 * Each allows call compares the charges so far with the limits and the deadline, and counts a
 * refusal when the answer is no. It reserves nothing: callers charge the real work afterwards and
 * raise opens themselves, so an allowance holds only until the next charge.
 */
#include "engine/sources/t3code/t3code_scan_budget.h"

#include <chrono>

#include "engine/sources/t3code/t3code_schema_gate.h"

namespace oskel::engine {

std::uint64_t T3CodeScanBudget::systemUptime() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

T3CodeScanBudget::T3CodeScanBudget(T3CodeScanLimits limits, Uptime uptime)
    : limits(limits),
      uptime_(uptime ? std::move(uptime) : Uptime(systemUptime)),
      started_(uptime_()) {}

bool T3CodeScanBudget::pastDeadline() const {
  const std::uint64_t now = uptime_();
  if (now < started_) return false;  // a clock that went back never ends a pass
  return static_cast<double>(now - started_) / 1e9 >= limits.deadline;
}

bool T3CodeScanBudget::answer(bool yes) {
  if (!yes) ++refusals;
  return yes;
}

bool T3CodeScanBudget::allowsRead(std::int64_t n) {
  return answer(!pastDeadline() && bytes + n <= limits.bytes);
}

bool T3CodeScanBudget::allowsOpen() {
  // An open is useful only if the schema gate and one query can follow, so their statements must
  // fit too: with a limit of 24 and a gate of 9, 14 spent statements still pass and 15 do not.
  return answer(!pastDeadline() && opens < limits.databaseOpens && bytes < limits.bytes &&
                statements + T3CodeSchemaGate::statements + 1 <= limits.statements);
}

bool T3CodeScanBudget::allowsStatements(std::int64_t n) {
  return answer(!pastDeadline() && bytes < limits.bytes && statements + n <= limits.statements);
}

void T3CodeScanBudget::charge(const ScanWorkCounters& work) {
  bytes += work.bytesRead + work.logBytesRead + work.snapshotBytesWritten + work.resultBytes;
  statements += work.statements;
}

}  // namespace oskel::engine
