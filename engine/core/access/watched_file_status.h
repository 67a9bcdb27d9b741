#pragma once
// File statuses under watched folder trees, taken again only when the system
// has reported a change at the path since they were last taken. A reader that
// asks for the status of the same thousand files every few seconds, most of
// them unchanged, thus costs a stat only for the files that changed.
//
// A remembered status is only answered when nothing could have changed it
// unseen:
// - its folder tree (a root) is watched, was watched before the status was
//   taken, has reported no loss or overflow since, and its path still names
//   the folder the watch was opened on (checked at every `catchUp()`);
// - the path is the root, "/" and plain names (no ".", "..", or empty name);
//   every folder between the root and the file is a real folder, not a link;
// - the file itself is a regular file with one link, or a folder: a write
//   through another name of the file would be reported at that name only.
// A change notice at a path forgets the path, everything below it and its
// folder's own status. Everything else is a plain stat, never remembered.
//
// What this relies on: the system reports a change by the time the call that
// made it returns, which inotify does for every write, truncation, attribute
// change, creation, removal and rename (not for writes through a shared
// memory mapping, nor for writes made by another machine to a network
// folder). Where the system reports later (Windows reports size and write
// time changes only once it writes them out) there is no port and every
// answer is a stat.
//
// The access time of a remembered status is that of its taking. No lock:
// the owner asks from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/access/directory_watch_port.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

class WatchedFileStatus {
 public:
  // Seconds on a steady clock, for the retry delays.
  using Clock = std::function<double()>;

  static constexpr std::size_t kMaxRoots = 8;
  static constexpr std::size_t kMaxEntries = 8192;
  // A root that cannot be opened, or was cut short, is tried again after
  // this, twice as long after each further failure, up to the maximum: a
  // tree too large to watch whole is not walked again every minute.
  static constexpr double kRetrySeconds = 60;
  static constexpr double kMaxRetrySeconds = 3600;
  // A root nobody asked about for this long is no longer watched.
  static constexpr double kIdleSeconds = 300;
  // Catching up reads at most this many rounds of notices before it gives up
  // and forgets everything remembered.
  static constexpr int kMaxRounds = 64;

  // The platform's port where it reports changes at once, else null.
  static std::unique_ptr<DirectoryWatchPort> platformPort();

  // Without a port every answer is a stat.
  explicit WatchedFileStatus(std::unique_ptr<DirectoryWatchPort> port = platformPort(),
                             Clock clock = {});

  WatchedFileStatus(const WatchedFileStatus&) = delete;
  WatchedFileStatus& operator=(const WatchedFileStatus&) = delete;

  // Asks that the tree at `root` be watched (from the next `catchUp()` on);
  // beyond `kMaxRoots` roots a root is not watched.
  void watch(const std::string& root);
  // Takes in every change the system reported up to now, checks that each
  // root still names its folder, and opens the roots that are due. Call it
  // before a round of questions.
  void catchUp();
  // As `WinPosix::stat(path, follow, out)`, absent when that fails.
  std::optional<WinStat> stat(const std::string& path, bool follow);

  // For tests: how many statuses are remembered, and how many roots are open.
  std::size_t remembered() const { return entries_.size(); }
  std::size_t openRoots() const;

 private:
  struct Root {
    std::string path;
    bool open = false;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    double retryAt = 0;  // when a closed root may be opened again
    double retryDelay = kRetrySeconds;
    double lastAsked = 0;
    bool asked = false;  // since the last catch-up
  };
  struct Entry {
    std::size_t root = 0;
    WinStat status;
  };

  double now() const;
  // The root under which `path` may be remembered, and the part below it.
  std::optional<std::size_t> rootOf(const std::string& path, std::string& below);
  bool plainFoldersBetween(const std::string& rootPath, const std::string& below) const;
  void open(std::size_t index);
  void retryLater(Root& root);
  void close(std::size_t index, double retryAt);
  void forgetRoot(std::size_t index);
  void forget(const std::string& path);
  void apply(const DirectoryWatchEvent& event);

  std::unique_ptr<DirectoryWatchPort> port_;
  Clock clock_;
  std::vector<Root> roots_;  // by the port's root number
  std::map<std::string, Entry> entries_;
};

}  // namespace oskel::engine
