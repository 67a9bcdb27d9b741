#pragma once
// Follows Claude Code transcripts (JSON Lines, appended while a session runs)
// from scan to scan. Each file keeps a state: how far it was consumed, its
// unfinished last line, the output tokens of each model message with their
// sum per day, the newest event time, tool calls and results, helper-agent
// notifications and the custom title. Each update reads only what was
// appended since the last one, in bounded chunks, and starts the file over
// only when it was replaced or shortened. Lines are screened by byte
// searches; only lines that can matter are parsed.
//
// No lock of its own: its owner calls it from one thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/refused_input_log.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

// One scan's allowance of bytes, files and time, shared by every read of
// that scan.
class ClaudeScanBudget {
 public:
  std::uint64_t bytesLeft = 0;
  std::int64_t filesLeft = 0;
  std::optional<base::Instant> deadline;
  std::uint64_t bytesConsumed = 0;
  std::int64_t filesConsumed = 0;

  // One file read of `bytes` bytes.
  void consumed(std::uint64_t bytes);
};

class IncrementalTranscript {
 public:
  struct Usage {
    std::optional<base::Instant> timestamp;
    std::int64_t outputTokens = 0;
    bool operator==(const Usage&) const = default;
  };

  struct State {
    std::uint64_t inode = 0;  // 0 while unbound
    std::uint64_t offset = 0;
    std::uint64_t lastSize = 0;
    std::optional<base::Instant> mtime;
    std::string carry;  // the unfinished last line
    bool caughtUp = false;
    bool truncatedRead = false;  // first met above the cold-read cap: its start was skipped
    bool openFailed = false;
    bool usageInexact = false;  // a message may be counted twice or missed
    std::unordered_map<std::string, Usage> usageByMessage;
    std::unordered_set<std::uint64_t> evictedUsageHashes;
    std::map<std::string, std::int64_t> daySums;
    std::int64_t totalOutputTokens = 0;
    std::optional<base::Instant> maxUsageTs;
    std::unordered_map<std::string, base::Instant> toolUseTimes;
    std::unordered_set<std::string> toolResultIds;
    std::set<std::string> notifiedAgentIds;
    std::set<std::string> notifiedToolUseIds;
    // A notification named an id that the bound of its set left out.
    bool notifiedIdsDropped = false;
    std::optional<std::string> lastTimestampRaw;
    std::optional<std::string> title;
    // No entry of `usageByMessage` is older than this (an absent time counts
    // as the distant past), so eviction can tell without a pass over a full
    // map that nothing is old enough to go.
    base::Instant usageTimeFloor = kDistantFuture;

    std::optional<base::Instant> lastTimestamp() const;
    // Bound, read to its last seen size, not cold-started and exact.
    bool exact() const {
      return inode != 0 && offset == lastSize && !truncatedRead && !usageInexact;
    }
    bool operator==(const State&) const = default;
  };

  explicit IncrementalTranscript(
      const FileSystemFacade& fileManager = FileSystemFacade::standard());

  // Settings; change them before the first update.
  std::uint64_t coldReadCap = 33'554'432;
  std::uint64_t tailReadBytes = 4'194'304;
  std::uint64_t chunkCap = 2'097'152;
  std::size_t maxLineBytes = 4'194'304;
  std::size_t maxTrackedFiles = 4096;
  std::size_t maxUsageEntries = 8192;
  double dedupRetainWindow = 7200.0;
  std::size_t maxUsageTombstones = 65'536;
  // Ids kept in each set of task-notification ids of one file.
  std::size_t maxNotifiedIds = 65'536;
  // Where a file whose notification ids meet the bound is said; null: nowhere.
  RefusedInputLog* refusedLog = &RefusedInputLog::shared();
  std::size_t compactFloor = 256;
  bool trackLineage = true;
  bool trackTitle = true;
  TokenCalendar calendar = TokenCalendar::current();

  // Brings the file's state up to date by at most one read. The answer
  // stays valid until the next call that changes this reader; null only
  // when the file cannot be examined and was never seen.
  const State* update(const std::string& path, ClaudeScanBudget* budget = nullptr);
  // Forgets old message keys of a file at once (its sums stay).
  void compactUsage(const std::string& path);
  // Drops the states of paths not in `keeping`; beyond `maxTrackedFiles`,
  // the states updated least recently go first.
  void prune(const std::set<std::string>& keeping);

  const State* state(const std::string& path) const;
  std::size_t trackedFiles() const { return states_.size(); }

  // A text value read as an internet date-time, with or without fractional
  // seconds; anything else gives nothing.
  static std::optional<base::Instant> parseTimestamp(const Json& value);
  static std::optional<base::Instant> parseTimestampText(std::string_view text);
  // 64-bit FNV-1a of the key's bytes.
  static std::uint64_t usageHash(std::string_view key);
  // The raw event time of a line: the text after the first "timestamp" key,
  // 19 to 40 bytes; a slice of the line.
  static std::optional<std::string_view> rawTimestamp(std::string_view line);
  // Whether `candidate` replaces `stored` as the newest raw time.
  static bool isNewerRawTime(std::string_view candidate, std::string_view stored);

 private:
  struct Tracked {
    State state;
    std::uint64_t touched = 0;  // the update counter when it was last updated
  };

  void processBuffer(std::string& buffer, State& state) const;
  void processLine(std::string_view line, State& state) const;
  void recordUsage(State& state, const std::string& key, std::optional<base::Instant> at,
                   std::int64_t output) const;
  void evictOldUsageEntries(State& state, bool force) const;
  void addTombstone(State& state, const std::string& key) const;

  const FileSystemFacade& fileManager_;
  std::unordered_map<std::string, Tracked> states_;
  std::uint64_t updates_ = 0;
};

}  // namespace oskel::engine
