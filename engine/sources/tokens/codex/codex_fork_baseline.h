#pragma once
// The parent's counted totals at the moment of a fork, so that a forked
// rollout counts only what it spent itself. The parent's files are found
// among the file states the source holds, read for their token counts, and
// folded up to the fork time. A parent whose files did not change is not
// read again. Runs inside a scan, under the source's lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/tokens/token_calendar.h"
#include "engine/sources/tokens/codex/codex_rollout_parser.h"

namespace oskel::engine {

class CodexForkBaselines {
 public:
  static constexpr std::size_t kMaxSnapshots = 262'144;
  static constexpr std::size_t kMaxCacheEntries = 1'025;

  using Files = std::map<std::string, CodexRolloutFileState>;
  using Epochs = std::map<std::string, std::uint64_t>;

  // `unresolved` while the parent is unknown, still being read or unreadable.
  CodexForkBaseline forkBaseline(const std::string& parentSessionId,
                                 const std::string& forkTimestamp, const Files& files,
                                 const Epochs& fileEpochs, bool lastDiscoveryComplete,
                                 const TokenCalendar& calendar);

  std::size_t cacheSize() const { return cache_.size(); }
  std::int64_t filesRead() const { return filesRead_; }

 private:
  struct Timeline {
    std::uint64_t stamp = 0;
    std::vector<std::string> parentPaths;
    std::optional<std::vector<CodexTokenSnapshot>> snapshots;
  };
  std::map<std::string, Timeline> cache_;
  std::int64_t filesRead_ = 0;
};

}  // namespace oskel::engine
