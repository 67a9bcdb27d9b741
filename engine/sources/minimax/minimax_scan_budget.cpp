/*
 * Decides whether a scan may take its next step and in which order roots and keys are served. The
 * checks compare the counters with the limits and count refusals, but charge nothing, except that
 * grantLeaseRead() counts the read it grants. measure() charges bytes and statements once the work
 * is done, so a caller asks first and measures after. The order() methods only read what earlier
 * served() calls recorded.
 */
#include "engine/sources/minimax/minimax_scan_budget.h"

#include <algorithm>
#include <chrono>

#include "engine/sources/kimi/kimi_shared.h"
#include "engine/sources/minimax/minimax_runtime_store.h"

namespace oskel::engine {

std::uint64_t monotonicNanoseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// uptime is declared before started, so the call here uses the member, already set, and not the
// moved-from parameter.
MiniMaxScanBudget::MiniMaxScanBudget(MiniMaxScanLimits limitsIn, Uptime uptimeIn)
    : limits(limitsIn), uptime(std::move(uptimeIn)), started(uptime()) {}

bool MiniMaxScanBudget::inTime() const {
  const std::uint64_t now = uptime();
  // Without this the unsigned subtraction would wrap to a huge elapsed time and end the scan.
  if (now < started) return true;  // the clock went back
  return static_cast<double>(now - started) / 1e9 < limits.deadline;
}

bool MiniMaxScanBudget::allowsStatements(std::int64_t count) {
  if (inTime() && bytes < limits.bytes && statements + count <= limits.statements) return true;
  return refuse();
}

bool MiniMaxScanBudget::allowsOpen() {
  // The gate's 6 statements and one query must still fit: with a limit of 48, an open is allowed
  // up to 41 statements spent.
  if (inTime() && opens < limits.databaseOpens && bytes < limits.bytes &&
      statements + MiniMaxRuntimeStore::kGateStatements + 1 <= limits.statements) {
    return true;
  }
  return refuse();
}

bool MiniMaxScanBudget::allowsDesktopRead() {
  if (inTime() && leaseReads < limits.leaseReads && bytes + kDesktopReadBytes <= limits.bytes)
    return true;
  return refuse();
}

bool MiniMaxScanBudget::grantLeaseRead() {
  if (inTime() && leaseReads < limits.leaseReads && bytes + kLeaseReadBytes < limits.bytes) {
    ++leaseReads;
    return true;
  }
  return refuse();
}

std::vector<std::string> MiniMaxFairness::order(WorkClass work,
                                                std::vector<std::string> roots) const {
  const auto served = rootServed.find(work);
  // -1 marks a root never served, which sorts first as long as scan numbers are not negative.
  const auto scanOf = [&](const std::string& root) -> std::int64_t {
    if (served == rootServed.end()) return -1;
    const auto it = served->second.find(root);
    return it == served->second.end() ? -1 : it->second;
  };
  std::stable_sort(roots.begin(), roots.end(), [&](const std::string& a, const std::string& b) {
    const auto sa = scanOf(a);
    const auto sb = scanOf(b);
    return sa != sb ? sa < sb : a < b;
  });
  return roots;
}

std::vector<std::string> MiniMaxFairness::order(WorkClass work, const std::string& root,
                                                std::vector<std::string> keys) const {
  std::sort(keys.begin(), keys.end());
  std::optional<std::string> last;
  if (const auto byClass = lastKey.find(work); byClass != lastKey.end()) {
    if (const auto it = byClass->second.find(root); it != byClass->second.end()) last = it->second;
  }
  return rotated(std::move(keys), last);
}

}  // namespace oskel::engine
