#pragma once
// What one MiniMax scan may spend (wall time, bytes, lease reads, database
// opens, SQL statements), and the fairness record that orders the next
// scan's work so that the roots and keys that waited longest come first.
// A refused step is skipped for the scan and counted, never waited for.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/access/scan_work.h"

namespace oskel::engine {

struct MiniMaxScanLimits {
  double deadline = 0.25;        // seconds of monotonic time
  std::int64_t bytes = 4194304;  // read or written
  std::int64_t leaseReads = 64;
  std::int64_t databaseOpens = 2;
  std::int64_t statements = 48;
  bool operator==(const MiniMaxScanLimits&) const = default;
};

class MiniMaxScanBudget {
 public:
  using Uptime = std::function<std::uint64_t()>;  // monotonic nanoseconds

  static constexpr std::int64_t kDesktopReadBytes = 262144;
  static constexpr std::int64_t kLeaseReadBytes = 4096;

  MiniMaxScanBudget(MiniMaxScanLimits limits, Uptime uptime);

  bool inTime() const;
  bool allowsStatements(std::int64_t count);
  // Keeps room for the schema gate and the first liveness query.
  bool allowsOpen();
  bool allowsDesktopRead();
  // Grants one owner-lease read and counts it.
  bool grantLeaseRead();

  // Runs `body`, charging the bytes and statements it caused.
  template <class Body>
  auto measure(Body&& body) {
    ScanWork::Span span("minimax", false);
    struct Charge {
      MiniMaxScanBudget& budget;
      ScanWork::Span& span;
      ~Charge() {
        const auto c = span.counters();
        budget.bytes += c.bytesRead + c.logBytesRead + c.snapshotBytesWritten + c.resultBytes;
        budget.statements += c.statements;
        span.end();
      }
    } charge{*this, span};
    return body();
  }

  MiniMaxScanLimits limits;
  Uptime uptime;
  std::uint64_t started = 0;
  std::int64_t bytes = 0;
  std::int64_t leaseReads = 0;
  std::int64_t opens = 0;
  std::int64_t statements = 0;
  std::int64_t refusals = 0;
  std::map<std::int32_t, bool> hostVerdicts;  // desktop admission per pid, this scan
  std::int64_t verdictExceptions = 0;

 private:
  bool refuse() {
    ++refusals;
    return false;
  }
};

// The system's monotonic clock in nanoseconds.
std::uint64_t monotonicNanoseconds();

struct MiniMaxFairness {
  enum class WorkClass { leases, liveness, ends, foldedEnds, usage };

  void served(WorkClass work, const std::string& root, std::int64_t scan) {
    rootServed[work][root] = scan;
  }
  void served(WorkClass work, const std::string& root, const std::string& key) {
    lastKey[work][root] = key;
  }
  // Never-served roots first, then the one served longest ago; ties by path.
  std::vector<std::string> order(WorkClass work, std::vector<std::string> roots) const;
  // Ascending, starting after the last key served, wrapping around.
  std::vector<std::string> order(WorkClass work, const std::string& root,
                                 std::vector<std::string> keys) const;

  std::map<WorkClass, std::map<std::string, std::int64_t>> rootServed;
  std::map<WorkClass, std::map<std::string, std::string>> lastKey;
};

}  // namespace oskel::engine
