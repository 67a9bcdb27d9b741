#pragma once
// The stat file and working-folder link of processes read one by one on
// every pass (agents: their CPU time, identity and working folder), kept
// open from one pass to the next so that a pass reads each with one call
// instead of opening, checking and closing the same files again, and reads
// the link without looking its name up in the process's folder.
//
// A kept file stays bound to the process it was opened for: once that
// process is gone its reads fail, even when a new process has taken the
// pid, and the caller then drops it and opens the pid afresh. A kept pair
// also goes when a listing no longer lists its pid, when a read finds
// another start time, and once its reopen time has come (spread by pid over
// three quarters to five quarters of `reopenSeconds`), so that what an open
// alone tells (the owner) is never older than a listing's own refresh;
// unless the caller finds that the process has not run since it was opened
// (only a process itself changes its owner): then its time starts again.
// At most `maxProcesses` processes are kept; past it a process is read as
// before, so that a machine with many processes cannot run the program out
// of descriptors. All members may be called from any thread.
//
// A process that has not run since its stat line was last read has the same
// line still, but for its parent, which changes when the parent exits. So a
// kept process also holds a process descriptor of itself and of its parent
// and the line last read with the process's run time just before that read:
// while the run time is the same, neither process has exited and the name
// is the same (the run time leaves out a run still under way on a
// processor), that line is the one a read would give.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/owned_fd.h"

namespace oskel::engine::probe {

// The fields of a process's stat line that the probe reads.
struct ProcessStatLine {
  std::string comm;
  char state = '?';
  std::int32_t ppid = 0;
  unsigned flags = 0;
  std::int64_t utime = 0;
  std::int64_t stime = 0;
  std::int64_t starttime = 0;
};

class KeptProcessFiles {
 public:
  // A folder some kept process works in, open by itself (without reading
  // it): its path is read through it once for every process working there.
  // `id` names it to callers; the folder is closed once no kept process
  // holds it.
  struct Folder {
    base::OwnedFd fd;
    std::uint64_t id = 0;
  };

  struct Kept {
    // /proc/<pid>/cwd itself (opened without following it): reading the link
    // through it gives the folder the process works in at that moment.
    base::OwnedFd cwd;
    base::OwnedFd stat;  // /proc/<pid>/stat
    // /proc/<pid>/comm: the name alone, read before a kept line is answered
    // (a process on a processor now may have run uncounted).
    base::OwnedFd comm;
    std::int64_t startTicks = 0;
    std::uint32_t owner = 0;
    mutable double reopenAt = 0;  // seconds on a steady clock; set under the owner's lock
    // The process's run time just before its owner was read, when known.
    std::optional<std::uint64_t> openRunNanos;
    // Process descriptors of the process and of the parent its line named
    // when it was kept (none for no parent); unset where the system has none.
    base::OwnedFd self;
    base::OwnedFd parent;
    // The stat line as last read, kept as read (parsed), and the process's
    // run time (all threads, nanoseconds) read just before it; none for none.
    struct LastRead {
      ProcessStatLine line;
      std::uint64_t runNanos = 0;
    };
    void remember(LastRead read) const;
    std::optional<LastRead> lastRead() const;
    // The run time just before the working folder was last read through
    // `cwd`, and the folder that link named, when the process had not run
    // since the read before (a process that keeps running is not tied to
    // one).
    struct CwdRead {
      std::uint64_t runNanos = 0;
      std::size_t text = 0;  // a hash of the path the read gave
      std::shared_ptr<const Folder> folder;
    };
    void rememberCwd(CwdRead read) const;
    std::optional<CwdRead> lastCwd() const;

   private:
    mutable std::mutex lastLock_;
    mutable std::optional<LastRead> last_;
    mutable std::optional<CwdRead> lastCwd_;
  };

  struct Options {
    std::size_t maxProcesses = 0;
    double reopenSeconds = 20;
  };

  explicit KeptProcessFiles(Options options) : options_(options) {}
  // The bound for this program: a quarter of its descriptor limit (five
  // descriptors a process), at most 2,048 processes.
  static std::size_t defaultMaxProcesses();

  // The pair kept for `pid` while its reopen time has not come at `now`;
  // one that is due is closed, unless `stillHolds` (asked outside the lock)
  // says its open tells what a new one would: then it is kept for another
  // reopen time.
  using StillHolds = bool (*)(std::int32_t pid, const Kept& kept);
  std::shared_ptr<const Kept> find(std::int32_t pid, double now, StillHolds stillHolds = nullptr);
  // Whether a pair for a process not kept yet would be kept.
  bool hasRoom() const;
  // Keeps a pair just opened (and read) at `now`, replacing the one kept for
  // the pid; false when the bound leaves no room (the files are closed).
  bool keep(std::int32_t pid, base::OwnedFd cwd, base::OwnedFd stat, std::int64_t startTicks,
            std::uint32_t owner, double now);
  // The same with the process descriptors and the read they were checked
  // against.
  bool keep(std::int32_t pid, std::shared_ptr<Kept> kept, double now);
  // Closes the pair of `pid` when it is still `which`.
  void drop(std::int32_t pid, const Kept* which);
  // Closes the pairs of pids a listing no longer lists.
  void retain(const std::vector<std::pair<std::int32_t, std::uint64_t>>& listed);

  std::size_t size() const;

  // The folder kept for the folder (device and inode) that `fd`, just
  // opened, names: the one already kept (`fd` is then closed) or `fd` kept
  // from now on.
  std::shared_ptr<const Folder> folder(std::uint64_t device, std::uint64_t inode, base::OwnedFd fd);
  // The folder named `id` while a kept process holds it.
  std::shared_ptr<const Folder> folder(std::uint64_t id) const;
  std::size_t folders() const;

 private:
  double reopenTime(std::int32_t pid, double now) const;

  Options options_;
  mutable std::mutex lock_;
  std::unordered_map<std::int32_t, std::shared_ptr<const Kept>> kept_;
  mutable std::mutex foldersLock_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<const Folder>> foldersByFile_;
  std::unordered_map<std::uint64_t, std::weak_ptr<const Folder>> foldersById_;
  std::uint64_t lastFolderId_ = 0;
};

}  // namespace oskel::engine::probe
