#pragma once
// The totals a rollout's own counts continue from, so that it counts only
// what it spent itself. A rollout whose metadata points at the first lines
// of another (a fork, or a rewind into a new segment of the same thread)
// continues the last total within those lines, found in the rollout named
// by the thread or segment id, and through that one's own history base when
// those lines hold none. Other forks continue the parent session's counted
// totals at the fork time: the parent's files are found among the file
// states the source holds, read for their token counts and folded up to the
// fork time. A file that did not change is not read again. Runs inside a
// scan, under the source's lock.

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
  // History bases followed back from one rollout before giving up on a chain.
  static constexpr int kMaxHistoryDepth = 64;

  using Files = std::map<std::string, CodexRolloutFileState>;
  using Epochs = std::map<std::string, std::uint64_t>;

  // `unresolved` while the parent is unknown, still being read or unreadable.
  CodexForkBaseline forkBaseline(const std::string& parentSessionId,
                                 const std::string& forkTimestamp, const Files& files,
                                 const Epochs& fileEpochs, bool lastDiscoveryComplete,
                                 const TokenCalendar& calendar);

  // The history base when the question has one, else the fork baseline.
  CodexForkBaseline answer(const CodexBaselineQuestion& question, const Files& files,
                           const Epochs& fileEpochs, bool lastDiscoveryComplete,
                           const TokenCalendar& calendar);
  // The last total within the prefix a history base names, followed back
  // through further bases; `unresolved` while a rollout on the way is
  // unknown or unreadable, none when no total is found.
  CodexForkBaseline historyBaseline(const CodexHistoryBase& base, const Files& files,
                                    const Epochs& fileEpochs, bool lastDiscoveryComplete,
                                    const TokenCalendar& calendar);
  // The rollout a thread or segment id names: its file name ends in
  // "-<id>.jsonl" or "_<id>.jsonl". The first such path, or none.
  static const std::string* rolloutNamed(const std::string& id, const Files& files);

  std::size_t cacheSize() const { return cache_.size(); }
  std::int64_t filesRead() const { return filesRead_; }

 private:
  struct Timeline {
    std::uint64_t stamp = 0;
    std::vector<std::string> parentPaths;
    std::optional<std::vector<CodexTokenSnapshot>> snapshots;
  };
  std::map<std::string, Timeline> cache_;
  struct Prefix {
    std::uint64_t stamp = 0;
    std::optional<CodexRolloutParser::PrefixTotals> totals;
  };
  std::map<std::string, Prefix> prefixCache_;  // by path, end ordinal and end offset
  std::int64_t filesRead_ = 0;
};

}  // namespace oskel::engine
