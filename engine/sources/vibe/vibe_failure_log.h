#pragma once
// Follows the Vibe agent's own log and remembers, per agent process, the
// time of its latest "Unified turn command failed" error: a turn whose
// command failed may never be marked ended in the session store, and this
// line is then the only trace of it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/sources/vibe/vibe_scan_budget.h"

namespace oskel::engine {

class VibeFailureLog {
 public:
  using HeadRead =
      std::function<std::int64_t(int fd, char* buffer, std::int64_t count, std::int64_t offset)>;

  static constexpr std::string_view message = "Unified turn command failed";
  static constexpr std::int64_t kTakeUpBytes = 1024 * 1024;
  static constexpr std::int64_t kChunkBytes = 256 * 1024;
  static constexpr std::size_t kHeadBytes = 512;
  static constexpr std::size_t kMaxProcesses = 256;

  void refresh(const std::string& path, VibeScanBudget& budget);

  // (process id, milliseconds since 1970) of a failure line; nothing otherwise.
  static std::optional<std::pair<std::int32_t, std::int64_t>> parse(std::string_view line);
  static std::optional<std::int64_t> timestampMs(std::string_view token);

  std::uint32_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t lineStart = 0;
  std::int64_t scanned = 0;
  bool skippingFirst = false;
  bool started = false;
  std::map<std::int32_t, std::int64_t> failures;
  bool caughtUp = false;
  bool lastReadFailed = false;
  HeadRead headReadForTesting;

 private:
  void record(std::string_view head);
};

}  // namespace oskel::engine
