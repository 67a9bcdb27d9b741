// inotify watches single folders, so a root is watched as its whole tree of
// folders: one watch per folder, added as folders appear and dropped as they
// go. Each root has an inotify instance of its own: one instance gives a
// folder watched twice (a root inside another root, or the same folder given
// twice) a single shared watch that no one root could own, and a queue
// overflow there would be every root's loss rather than one root's. An
// eventfd carries the stop request into the same poll.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "base/utf8.h"
#include "engine/core/access/directory_watch_port.h"

namespace oskel::engine {
namespace {

// Bounds on one root's tree: folders deeper than this, or beyond this count,
// are not watched (their changes are not seen). A root cut short by a bound
// (or by the system's own limit on watches) reports an overflow, so the
// caller knows to rescan rather than trust the change stream alone.
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxFoldersPerRoot = 16384;
// Entries of a folder that appeared after its parent's watch was set up but
// before its own watch was: reported so that nothing created in that window
// is missed, up to this many.
constexpr std::size_t kMaxBackfillPaths = 4096;
constexpr std::size_t kReadBuffer = 65536;
constexpr int kMaxReads = 64;

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                      IN_ONLYDIR;

struct RootState {
  std::string path;
  bool open = false;
  int fd = -1;  // the root's inotify instance while open
  int topWatch = -1;
  std::map<int, std::string> folders;  // watch descriptor -> folder relative to the root
  bool cut = false;                    // a bound left some folder unwatched since the last report
};

std::string joinRelative(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

class InotifyPort final : public DirectoryWatchPort {
 public:
  explicit InotifyPort(int stopFd) : stop_(stopFd) {}
  ~InotifyPort() override {
    for (std::size_t root = 0; root < roots_.size(); ++root) closeRoot(root);
    ::close(stop_);
  }

  bool openRoot(std::size_t root, const std::string& path) override {
    closeRoot(root);
    if (roots_.size() <= root) roots_.resize(root + 1);
    RootState& state = roots_[root];
    state.path = path;
    state.cut = false;
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    int wd = ::inotify_add_watch(fd, path.c_str(), kFolderMask);
    if (wd < 0) {
      ::close(fd);
      return false;
    }
    state.fd = fd;
    state.open = true;
    state.topWatch = wd;
    state.folders[wd] = "";
    addSubfolders(root, "", nullptr);
    reportCut(root, pending_);
    return true;
  }

  void closeRoot(std::size_t root) override {
    if (root >= roots_.size() || !roots_[root].open) return;
    RootState& state = roots_[root];
    ::close(state.fd);  // drops every watch of the instance
    state.fd = -1;
    state.folders.clear();
    state.open = false;
    state.topWatch = -1;
  }

  std::vector<DirectoryWatchEvent> wait(int timeoutMs) override {
    // Conditions found while opening a root are handed out first, without
    // waiting for the system to report anything else.
    std::vector<DirectoryWatchEvent> out = std::move(pending_);
    pending_.clear();
    if (!out.empty()) timeoutMs = 0;
    std::vector<pollfd> fds{{stop_, POLLIN, 0}};
    std::vector<std::size_t> rootOf{0};
    for (std::size_t root = 0; root < roots_.size(); ++root) {
      if (!roots_[root].open) continue;
      fds.push_back({roots_[root].fd, POLLIN, 0});
      rootOf.push_back(root);
    }
    int n = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    if (n <= 0) return out;  // time-out (or an interrupted wait, treated alike)
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t r = ::read(stop_, &count, sizeof count);
      return {{DirectoryWatchEvent::Kind::stopRequest, 0, {}}};
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) readEvents(rootOf[i], out);
    }
    return out;
  }

  void postStop() override {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(stop_, &one, sizeof one);
  }

 private:
  std::size_t folderCount(std::size_t root) const { return roots_[root].folders.size(); }

  // Turns a cut noted since the last report into one overflow of the root.
  void reportCut(std::size_t root, std::vector<DirectoryWatchEvent>& out) {
    if (!roots_[root].cut) return;
    roots_[root].cut = false;
    out.push_back({DirectoryWatchEvent::Kind::overflow, root, {}});
  }

  // Adds the watch of one folder of the root, noting a cut when a bound or
  // the system's limit refuses it. False when the folder is not watched.
  bool watchFolder(std::size_t root, const std::string& rel) {
    RootState& state = roots_[root];
    if (depthOf(rel) > kMaxDepth || folderCount(root) >= kMaxFoldersPerRoot) {
      state.cut = true;
      return false;
    }
    int wd = ::inotify_add_watch(state.fd, (state.path + "/" + rel).c_str(),
                                 kFolderMask | IN_DONT_FOLLOW);
    if (wd < 0) {
      // A folder that went is not a cut: its parent's watch reports that.
      // One that refuses us (or running out of watches) is: what changes in
      // it would go unreported, and no overflow must mean the whole tree.
      if (errno != ENOENT && errno != ENOTDIR) state.cut = true;
      return false;
    }
    state.folders[wd] = rel;
    return true;
  }

  // Watches every folder below `rel` (not following links). When `backfill`
  // is given, the entries found are appended to it as changed paths.
  void addSubfolders(std::size_t root, const std::string& rel, std::vector<std::string>* backfill) {
    RootState& state = roots_[root];
    std::string full = rel.empty() ? state.path : state.path + "/" + rel;
    DIR* dir = ::opendir(full.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> subfolders;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string childRel = joinRelative(rel, name);
      if (backfill != nullptr && backfill->size() < kMaxBackfillPaths)
        backfill->push_back(childRel);
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        isFolder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(st.st_mode);
      }
      if (isFolder) subfolders.push_back(childRel);
    }
    ::closedir(dir);
    for (const auto& childRel : subfolders) {
      if (watchFolder(root, childRel)) addSubfolders(root, childRel, backfill);
      if (folderCount(root) >= kMaxFoldersPerRoot && state.cut) return;
    }
  }

  void forgetSubtree(std::size_t root, const std::string& rel) {
    RootState& state = roots_[root];
    std::string prefix = rel + "/";
    for (auto it = state.folders.begin(); it != state.folders.end();) {
      if (it->second == rel || it->second.compare(0, prefix.size(), prefix) == 0) {
        ::inotify_rm_watch(state.fd, it->first);
        it = state.folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  int depthOf(const std::string& rel) const {
    int depth = 1;
    for (char c : rel) depth += c == '/';
    return depth;
  }

  void lose(std::size_t root, std::vector<DirectoryWatchEvent>& out) {
    closeRoot(root);
    out.push_back({DirectoryWatchEvent::Kind::rootLost, root, {}});
  }

  // Reads every pending event of one root's instance, one batch of changes
  // per read, in the order the system reported them. A queue that is not
  // empty after `kMaxReads` reads is reported as an overflow: the reader
  // cannot keep up.
  void readEvents(std::size_t root, std::vector<DirectoryWatchEvent>& out) {
    for (int reads = 0; roots_[root].open; ++reads) {
      if (reads == kMaxReads) {
        out.push_back({DirectoryWatchEvent::Kind::overflow, root, {}});
        return;
      }
      if (!readOnce(root, out)) return;
    }
  }

  // One read of the instance; false when nothing was pending.
  bool readOnce(std::size_t root, std::vector<DirectoryWatchEvent>& out) {
    alignas(inotify_event) char buffer[kReadBuffer];
    ssize_t n = ::read(roots_[root].fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    std::optional<std::size_t> batch;
    auto append = [&](std::string path) {
      if (!batch) {
        batch = out.size();
        out.push_back({DirectoryWatchEvent::Kind::changes, root, {}});
      }
      out[*batch].relativePaths.push_back(std::move(path));
    };
    std::size_t offset = 0;
    const auto total = static_cast<std::size_t>(n);
    while (roots_[root].open && offset + sizeof(inotify_event) <= total) {
      inotify_event event{};
      std::memcpy(&event, buffer + offset, sizeof event);
      std::size_t nameStart = offset + sizeof(inotify_event);
      if (nameStart + event.len > total) break;
      std::string name;
      if (event.len > 0) {
        const char* raw = buffer + nameStart;
        name = base::sanitizeUtf8(std::string_view(raw, ::strnlen(raw, event.len)));
      }
      offset = nameStart + event.len;

      RootState& state = roots_[root];
      if (event.mask & IN_Q_OVERFLOW) {
        out.push_back({DirectoryWatchEvent::Kind::overflow, root, {}});
        addSubfolders(root, "", nullptr);  // folders made meanwhile get their watches
        state.cut = false;                 // the overflow already asks for a rescan
        continue;
      }
      auto known = state.folders.find(event.wd);
      if (known == state.folders.end()) continue;
      std::string folder = known->second;
      bool isTop = event.wd == state.topWatch;

      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        if (isTop) {
          lose(root, out);
        } else if (event.mask & IN_IGNORED) {
          state.folders.erase(event.wd);
        }
        continue;
      }
      if (event.len == 0) continue;  // a folder's own change also arrives, named, at its parent
      std::string rel = joinRelative(folder, name);
      append(rel);
      if (!(event.mask & IN_ISDIR)) continue;
      if (event.mask & (IN_MOVED_FROM | IN_DELETE)) {
        forgetSubtree(root, rel);
      } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (!watchFolder(root, rel)) continue;
        std::vector<std::string> found;
        addSubfolders(root, rel, &found);
        for (auto& path : found) append(std::move(path));
      }
    }
    if (roots_[root].open) reportCut(root, out);
    return true;
  }

  int stop_;
  std::vector<RootState> roots_;
  std::vector<DirectoryWatchEvent> pending_;
};

}  // namespace

std::unique_ptr<DirectoryWatchPort> makeDirectoryWatchPort() {
  int stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd < 0) return nullptr;
  return std::make_unique<InotifyPort>(stopFd);
}

bool directoryWatchReportsChangesAtOnce() {
  // inotify queues an event within the system call that made the change.
  return true;
}

void nameCurrentThread(const std::string& name) {
  // Linux keeps 15 bytes of a thread's name.
  ::prctl(PR_SET_NAME, name.substr(0, 15).c_str(), 0, 0, 0);
}

}  // namespace oskel::engine
