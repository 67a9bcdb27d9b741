// A process's open files from its descriptor table, /proc/<pid>/fd: the
// link text of each descriptor names the file, a stat through the link gives
// its device and inode. Neither opens nor reads the file, and the stat asks
// for cached attributes only, so a stalled network file system cannot hold
// the walk. The process folder is opened once and everything is read
// relative to it, so the walk describes one process even if its pid is
// reused meanwhile; a last look at its state tells whether it lived to the
// end of the walk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/owned_fd.h"
#include "engine/core/access/open_file_inventory.h"

namespace oskel::engine {
namespace {

using base::OwnedFd;

// Whether the process of the folder is still running: its stat line can
// be read through the folder and does not say it has exited.
bool running(int procDir) {
  OwnedFd stat(::openat(procDir, "stat", O_RDONLY | O_CLOEXEC));
  if (stat.get() < 0) return false;
  char line[1024];
  ssize_t n = ::read(stat.get(), line, sizeof line - 1);
  if (n <= 0) return false;
  line[n] = '\0';
  const char* close = nullptr;
  for (ssize_t i = n - 1; i >= 0 && close == nullptr; --i) {
    if (line[i] == ')') close = line + i;
  }
  if (close == nullptr || close[1] != ' ') return false;
  const char state = close[2];
  return state != 'Z' && state != 'X' && state != 'x' && state != '\0';
}

}  // namespace

std::optional<OpenFileInventory::FDSnapshot> OpenFileInventory::snapshotWalk(
    std::int32_t pid, const WalkOptions& options) {
  if (pid <= 0) return std::nullopt;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d", pid);
  OwnedFd procDir(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (procDir.get() < 0) return std::nullopt;
  struct stat owner {};
  if (::fstat(procDir.get(), &owner) != 0 || owner.st_uid != ::geteuid()) return std::nullopt;

  OwnedFd fdDir(::openat(procDir.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fdDir.get() < 0) return std::nullopt;
  DIR* listing = ::fdopendir(fdDir.get());
  if (listing == nullptr) return std::nullopt;
  fdDir.release();  // the listing owns it now
  const int dir = ::dirfd(listing);

  FDSnapshot snapshot;
  snapshot.complete = true;
  std::vector<char> link(4096);
  std::size_t read = 0;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) snapshot.complete = false;
      break;
    }
    if (entry->d_name[0] == '.') continue;
    if (read >= options.maxDescriptors) {
      snapshot.complete = false;
      break;
    }
    ++read;
    struct statx sx {};
    int error = 0;
    const ssize_t n = ::readlinkat(dir, entry->d_name, link.data(), link.size());
    if (n < 0) {
      error = errno;
    } else if (static_cast<std::size_t>(n) >= link.size()) {
      error = ENAMETOOLONG;
    } else if (n == 0 || link[0] != '/') {
      // A socket, pipe or anonymous object ("socket:[123]"): no file in
      // the tree that anyone asks about, and no stat spent on it.
    } else if (::statx(dir, entry->d_name, AT_STATX_DONT_SYNC, STATX_INO | STATX_NLINK, &sx) != 0) {
      error = errno;
    } else if ((sx.stx_mask & STATX_INO) == 0) {
      error = EIO;
    }
    if (error != 0) {
      // A descriptor closed since the listing is simply no longer open;
      // any other failure leaves a file unaccounted for.
      if (error != ENOENT) snapshot.complete = false;
    } else if (n > 0 && link[0] == '/') {
      snapshot.vnodes.insert(VnodeIdentity{
          static_cast<std::uint32_t>(::makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino});
      // A file deleted while open has no path any more.
      const bool deleted = (sx.stx_mask & STATX_NLINK) != 0 && sx.stx_nlink == 0;
      if (!deleted) snapshot.paths.emplace_back(link.data(), static_cast<std::size_t>(n));
    }
    if (options.afterDescriptor) options.afterDescriptor(read);
  }
  ::closedir(listing);
  if (!running(procDir.get())) return std::nullopt;
  return snapshot;
}

}  // namespace oskel::engine
