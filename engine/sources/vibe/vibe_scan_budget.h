#pragma once
// The allowance of one Vibe scan: wall time, bytes, lease reads and session
// refreshes, shared by reference with every reader of that scan. Two
// one-time excesses let a scan that just ran out of bytes finish one small
// piece of work. Also the bounded whole-file read the small record files use.

#include <cstdint>
#include <functional>
#include <string>

namespace oskel::engine {

struct VibeScanLimits {
  std::int64_t bytes = 8 * 1024 * 1024;
  std::int64_t leaseReads = 64;
  std::int64_t sessions = 32;
  double deadline = 0.25;  // seconds
  bool operator==(const VibeScanLimits&) const = default;
};

// A monotonic clock in nanoseconds.
using VibeUptime = std::function<std::uint64_t()>;
std::uint64_t vibeSystemUptime();

class VibeScanBudget {
 public:
  static constexpr std::int64_t kExcessBytes = 65536;

  VibeScanBudget(VibeScanLimits limits, VibeUptime uptime);

  // How many of `wanted` bytes a streaming reader may read next (0: none).
  std::int64_t grantChunk(std::int64_t wanted);
  bool allowsLeaseRead();
  // Counts the session when it answers true.
  bool allowsSession();
  // Whether a whole file of `size` bytes may be read (one byte more is asked).
  bool allowsWhole(std::int64_t size);
  // Whether the wall-time allowance is spent; counts a refusal when it is.
  bool deadlinePassed();
  // Adds what a reader really read (a negative result counts as nothing).
  void charge(std::int64_t read) {
    if (read > 0) bytes += read;
  }

  VibeScanLimits limits;
  VibeUptime uptime;
  std::uint64_t started = 0;
  std::int64_t bytes = 0;
  std::int64_t leaseReads = 0;
  std::int64_t sessions = 0;
  std::int64_t refusals = 0;
  bool exceptionUsed = false;
  bool completionUsed = false;  // the journal reader's one line completion beyond the limit
};

// The result of a bounded whole-file read.
struct VibeFixedRead {
  enum class Kind { bytes, refused, absent, tooLarge, unreadable };
  Kind kind = Kind::absent;
  std::string data;  // with `bytes`
  bool operator==(const VibeFixedRead&) const = default;
};

// Reads a whole file of at most `cap` bytes under the budget: never through
// a final link, never blocking on a pipe, only a regular file, charged to the
// budget. A file that grows past the cap while read, or reads empty, is
// `absent`.
VibeFixedRead vibeReadFile(const std::string& path, std::int64_t cap, VibeScanBudget& budget);

}  // namespace oskel::engine
