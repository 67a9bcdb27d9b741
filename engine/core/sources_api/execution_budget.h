#pragma once
// The allowance of wall-clock time, bytes, files, directory entries and
// parses that one unit of engine work (one source scan, one task-detail
// collection call) may spend. The owner of the unit creates it and every
// reader of that unit charges the same one, passed by reference. A refused
// charge tells the reader to stop and return what it has.

#include <cstdint>
#include <optional>

#include "base/time.h"

namespace oskel::engine {

struct ExecutionBudget {
  base::Instant deadline;  // no charge succeeds at or after this instant
  std::int64_t bytesLeft = 0;
  std::int64_t filesLeft = 0;
  std::int64_t entriesLeft = 0;
  std::int64_t parsesLeft = 0;
  // A tighter deadline for the current item of a unit shared among several.
  std::optional<base::Instant> stepDeadline;
  std::int64_t refusedCount = 0;  // charges refused so far
  bool operator==(const ExecutionBudget&) const = default;

  // The allowance every scan and collection starts from: 0.4 s, 16 MiB,
  // 96 files, 20,000 entries and 24,000 parses.
  static ExecutionBudget standardScan(base::Instant now);

  // Each charge checks the deadline, then the step deadline, then the
  // allowance; a refusal subtracts nothing, counts once and answers false.
  bool chargeParse();
  bool chargeEntries(std::int64_t count);
  bool chargeFile();
  bool chargeBytes(std::int64_t count);

 private:
  bool charge(std::int64_t& allowance, std::int64_t amount);
};

}  // namespace oskel::engine
