#pragma once
// Which processes hold each Codex thread lock file open, remembered per lock
// path. The system question is slow and may time out, so answers are kept
// and asked again on a schedule: held locks every 30 s, released or missing
// ones every 60 s, unknown ones at every call, and never more than four
// questions per call. One instance serves the whole engine: the frame loop's
// Codex source asks through `answers`, the task-detail lanes read what is
// known through `cached`. Every table access is under the cache's lock; the
// question itself runs with the lock released.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/core/access/file_holders.h"

namespace oskel::engine {

class CodexLockHolderCache {
 public:
  using Answer = WindowsFileHolders::Answer;
  using Probe = std::function<Answer(const std::string& path)>;

  CodexLockHolderCache(double heldRecheck = 30.0, double releasedRecheck = 60.0,
                       int maxQueriesPerScan = 4, Probe probe = WindowsFileHolders::queryBounded);
  CodexLockHolderCache(const CodexLockHolderCache&) = delete;
  CodexLockHolderCache& operator=(const CodexLockHolderCache&) = delete;

  // The engine's one instance, created on first use and never destroyed.
  static CodexLockHolderCache& shared();

  // An answer for every path of `paths` (lock files of the folder `root`):
  // asks about new and stale paths, at most `maxQueriesPerScan` of them,
  // and answers `unknown` for a path never answered. Entries of `root` that
  // are not in `paths` are dropped; other folders' entries stay.
  std::map<std::string, Answer> answers(const std::vector<std::string>& paths,
                                        const std::string& root, base::Instant now, bool refresh);
  // The last answer for a path, however old; absent when never asked. Never asks.
  std::optional<Answer> cached(const std::string& path) const;
  // Questions asked since creation.
  std::int64_t queries() const;

  const double heldRecheck;
  const double releasedRecheck;
  const int maxQueriesPerScan;

 private:
  struct Entry {
    Answer answer;
    base::Instant at;                       // the scan time of the call that asked
    std::optional<base::Instant> modified;  // newest file time of the last open answer
  };

  double recheckInterval(const Answer& answer) const;

  Probe probe_;
  mutable std::mutex lock_;
  std::int64_t queries_ = 0;
  std::map<std::string, Entry> entries_;
};

}  // namespace oskel::engine
