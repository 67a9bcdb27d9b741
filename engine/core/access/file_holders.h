#pragma once
// Which other processes hold a file open right now (a Codex thread lock, for
// example). The system question can hang on a stalled file system, so the
// scan asks it through one worker thread and waits at most 0.25 s.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/core/access/bounded_worker.h"

namespace oskel::engine {

class WindowsFileHolders {
 public:
  struct Answer {
    enum class Case { open, missing, unknown };
    Case kind = Case::unknown;
    std::vector<std::int32_t> pids;  // other processes holding the file
    std::optional<base::Instant> created;
    std::optional<base::Instant> modified;

    static Answer open(std::vector<std::int32_t> pids, std::optional<base::Instant> created,
                       std::optional<base::Instant> modified) {
      return Answer{Case::open, std::move(pids), created, modified};
    }
    static Answer missing() { return Answer{Case::missing, {}, {}, {}}; }
    static Answer unknown() { return Answer{Case::unknown, {}, {}, {}}; }
    bool operator==(const Answer&) const = default;
  };

  // The holder entry's shape, for tests to replace.
  using HolderProbe =
      std::function<std::int32_t(const char*, std::int32_t*, std::int32_t, std::int32_t*,
                                 std::int64_t*, std::int64_t*, std::uint32_t*)>;

  static constexpr double timeout = 0.25;

  // Asks on the calling thread.
  static Answer query(const std::string& path);
  static Answer query(const std::string& path, const HolderProbe& probe, std::int32_t selfPID);
  // Asks on the shared worker, waiting at most `timeout`.
  static Answer queryBounded(const std::string& path);
  static BoundedWorker& worker();
};

}  // namespace oskel::engine
