#pragma once
// The allowance of wall-clock time, bytes, files, directory entries and
// parses that one unit of engine work (one source scan, one task-detail
// collection call) may spend. The owner of the unit creates it and every
// reader of that unit charges the same one, passed by reference.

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
};

}  // namespace oskel::engine
