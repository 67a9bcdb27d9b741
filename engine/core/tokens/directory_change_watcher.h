#pragma once
// Counts file-system changes below a set of watched folders (its roots), so
// token work can tell cheaply whether anything changed since an earlier
// moment: how many changes happened under some roots so far, and which paths
// changed under them since a revision (from a bounded journal). The folder
// watch itself is `DirectoryTreeWatch`; this turns its notices into counters.
//
// `TokenTreeChanges` polls a watcher for one token source: either the set of
// changed paths, or the advice to look at everything, with a periodic safety
// sweep and full sweeps for roots on network drives.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/time.h"
#include "base/work_queue.h"
#include "engine/core/access/directory_tree_watch.h"
#include "engine/core/access/runtime_file_stamp.h"

namespace oskel::engine {

class DirectoryChangeWatcher : public std::enable_shared_from_this<DirectoryChangeWatcher> {
 public:
  static constexpr std::size_t kJournalLimit = 4096;
  // A flag word whose low byte has any of these bits set means changes
  // were lost: everything counts as changed.
  static constexpr std::uint32_t kInvalidatingFlags = 0xEF;

  // Tests hand in their own way of making the folder watch.
  using StreamFactory = std::function<std::unique_ptr<DirectoryTreeWatch>(
      std::vector<std::string> roots, DirectoryTreeWatch::Queue queue,
      DirectoryTreeWatch::Deliver deliver)>;

  static std::shared_ptr<DirectoryChangeWatcher> make(StreamFactory factory = {});
  ~DirectoryChangeWatcher();
  DirectoryChangeWatcher(const DirectoryChangeWatcher&) = delete;
  DirectoryChangeWatcher& operator=(const DirectoryChangeWatcher&) = delete;

  // The sum of the changes seen under the roots (plus the invalidation
  // epoch), modulo 2^64; absent when a root was not yet watched (it is from
  // now on) or no watch runs.
  std::optional<std::uint64_t> changeCount(const std::vector<std::string>& roots);

  struct Changes {
    std::uint64_t revision = 0;
    // Absent when the journal cannot say what changed since the revision.
    std::optional<std::set<std::string>> paths;
  };
  // With `synchronous`, notices already queued are handled first.
  Changes changes(const std::vector<std::string>& roots, std::optional<std::uint64_t> since,
                  bool synchronous);

  // Records one notice, as the folder watch delivers it.
  void record(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags,
              bool ignoringSuppression);
  void setSuppressEventsForTesting(bool suppress);

  // The key form of a folder: links resolved, "." and ".." applied, no
  // trailing "/".
  static std::string key(const std::string& path);

  // Memoises parent folders' keys so that files need not be resolved one by one.
  class FileKeys {
   public:
    std::string keyForFile(const std::string& path);

   private:
    std::unordered_map<std::string, std::string> parents_;
  };

  std::uint64_t revision();

 private:
  explicit DirectoryChangeWatcher(StreamFactory factory);
  void restartLocked();
  void invalidateLocked();

  std::mutex lock_;
  StreamFactory factory_;
  std::unique_ptr<DirectoryTreeWatch> stream_;
  std::unique_ptr<base::WorkQueue> queue_;
  std::map<std::string, std::uint64_t> counts_;
  std::uint64_t epoch_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t invalidatedThrough_ = 0;
  std::deque<std::pair<std::uint64_t, std::string>> journal_;  // oldest first
  bool suppressEventsForTesting_ = false;
};

// Whether a folder lies on a drive of this machine (not a network share).
// Platforms implement this in directory_change_watcher_linux.cpp and
// directory_change_watcher_win32.cpp.
bool isOnLocalDrive(const std::string& path);

class TokenTreeChanges {
 public:
  struct Everything {
    bool operator==(const Everything&) const = default;
  };
  using Change = std::variant<Everything, std::set<std::string>>;

  TokenTreeChanges(bool synchronousEvents, std::shared_ptr<DirectoryChangeWatcher> watcher,
                   std::function<bool(const std::string&)> isLocal = isOnLocalDrive);

  Change poll(const std::vector<std::string>& roots, base::Instant now);

  double safetyInterval = 600;

 private:
  std::shared_ptr<DirectoryChangeWatcher> watcher_;
  bool synchronousEvents_;
  std::function<bool(const std::string&)> isLocal_;
  std::optional<std::uint64_t> revision_;
  std::map<std::string, std::optional<RuntimeFileStamp>> rootStamps_;
  std::vector<std::string> rootPaths_;
  std::optional<base::Instant> lastSweep_;
  std::optional<base::Instant> lastPoll_;
};

}  // namespace oskel::engine
