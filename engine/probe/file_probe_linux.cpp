// File entries on Linux. Holders come from a bounded walk of /proc/*/fd that
// reads only link texts (it never touches the files themselves, so a stalled
// file system cannot hold it). Polite reads are plain read-only opens: Linux
// has no share modes, so such a handle never stands in the way of the
// owner's writes, renames or deletes. A read lease would: the owner's next
// open for writing waits until the lease holder lets go, so none is taken.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/time.h"
#include "base/utf8.h"
#include "engine/probe/file_probe.h"
#include "engine/probe/process_probe.h"

struct cpw_polite {
  int fd = -1;
};

namespace {

// Bounds of one holder walk: a machine with more processes or descriptors
// than this answers "cannot list" rather than a partial list.
constexpr std::int64_t kMaxProcesses = 1 << 16;
constexpr std::int64_t kMaxDescriptors = 1 << 22;

std::uint32_t windowsError(int e) {
  switch (e) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
      return 5;
    case ENOMEM:
      return 14;
    case ENAMETOOLONG:
      return 206;
    case ELOOP:
      return 1921;
    case EWOULDBLOCK:
      return 32;  // another program holds a write lease
    default:
      return 31;  // general failure
  }
}

std::int64_t fileTime(std::int64_t sec, std::int64_t nsec) {
  return oskel::base::kFileTimeUnixEpoch + sec * 10'000'000 + nsec / 100;
}

std::int64_t creationTime(int dirfd, const char* path, int flags) {
  struct statx sx {};
  if (::statx(dirfd, path, flags, STATX_BTIME, &sx) != 0 || (sx.stx_mask & STATX_BTIME) == 0)
    return 0;
  return fileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
}

bool validPath(const char* path) {
  return path != nullptr && path[0] != '\0' && oskel::base::isValidUtf8(path);
}

// Whether the process whose /proc folder is `dir` holds `target` open.
// False also when its descriptors cannot be read (another user's process).
bool holds(int procDir, const char* pidName, const std::string& target, std::int64_t& budget) {
  std::string fdPath = std::string(pidName) + "/fd";
  int fdDir = ::openat(procDir, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDir < 0) return false;
  DIR* d = ::fdopendir(fdDir);
  if (d == nullptr) {
    ::close(fdDir);
    return false;
  }
  bool found = false;
  std::vector<char> link(target.size() + 2);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (--budget < 0) break;
    ssize_t n = ::readlinkat(::dirfd(d), e->d_name, link.data(), link.size());
    if (n == static_cast<ssize_t>(target.size()) &&
        std::memcmp(link.data(), target.data(), target.size()) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

extern "C" {

std::int32_t cpw_file_holders(const char* path, std::int32_t* pids, std::int32_t capacity,
                              std::int32_t* count, std::int64_t* creation, std::int64_t* lastWrite,
                              std::uint32_t* error) {
  if (count) *count = 0;
  if (error) *error = 0;
  if (!validPath(path)) {
    if (error) *error = 123;
    return -1;
  }
  struct stat st {};
  if (::lstat(path, &st) != 0) {
    if (error) *error = windowsError(errno);
    return -1;
  }
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return -3;
  if (creation) *creation = creationTime(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (lastWrite) *lastWrite = fileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);

  // Descriptors name the file by its full path without links.
  auto resolved = oskel::base::realPath(path);
  if (!resolved) {
    if (error) *error = windowsError(errno);
    return -2;
  }
  const std::string target = std::move(*resolved);

  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    if (error) *error = windowsError(errno);
    return -2;
  }
  std::vector<std::int32_t> found;
  std::int64_t processes = 0;
  std::int64_t budget = kMaxDescriptors;
  bool overrun = false;
  while (dirent* d = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    if (end == d->d_name || *end != '\0' || pid <= 0 || pid > INT32_MAX) continue;
    if (++processes > kMaxProcesses || budget < 0) {
      overrun = true;
      break;
    }
    if (holds(::dirfd(proc), d->d_name, target, budget))
      found.push_back(static_cast<std::int32_t>(pid));
  }
  ::closedir(proc);
  if (overrun || budget < 0) {
    if (error) *error = 31;
    return -2;
  }
  auto total = static_cast<std::int32_t>(found.size());
  if (pids != nullptr) {
    for (std::int32_t i = 0; i < total && i < capacity; ++i)
      pids[i] = found[static_cast<std::size_t>(i)];
  }
  if (count) *count = total;
  return 0;
}

cpw_polite* cpw_polite_open(const char* path, std::uint32_t* error) {
  if (error) *error = 0;
  if (!validPath(path)) {
    if (error) *error = 123;
    return nullptr;
  }
  // Without blocking: a file under another program's write lease, or a
  // named pipe, answers at once instead of holding the engine.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = windowsError(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = 1920;
    return nullptr;
  }
  auto* h = new (std::nothrow) cpw_polite;
  if (h == nullptr) {
    ::close(fd);
    if (error) *error = 14;
    return nullptr;
  }
  h->fd = fd;
  return h;
}

// No lease is ever held, so none is granted and none breaks.
std::int32_t cpw_polite_oplocked(cpw_polite*) {
  return 0;
}

std::int32_t cpw_polite_broken(cpw_polite*) {
  return 0;
}

std::int64_t cpw_polite_size(cpw_polite* h) {
  if (h == nullptr) return -1;
  struct stat st {};
  if (::fstat(h->fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int32_t cpw_polite_info(cpw_polite* h, std::uint64_t* volumeSerial, std::uint64_t* fileIndex,
                             std::int64_t* lastWrite, std::int64_t* creation) {
  if (h == nullptr) return -1;
  struct stat st {};
  if (::fstat(h->fd, &st) != 0) return -1;
  if (volumeSerial) *volumeSerial = static_cast<std::uint64_t>(st.st_dev);
  if (fileIndex) *fileIndex = static_cast<std::uint64_t>(st.st_ino);
  if (lastWrite) *lastWrite = fileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (creation) *creation = creationTime(h->fd, "", AT_EMPTY_PATH);
  return 0;
}

std::int32_t cpw_polite_read(cpw_polite* h, std::uint64_t offset, void* buffer,
                             std::int32_t count) {
  if (h == nullptr || buffer == nullptr || count < 0) return -1;
  if (count == 0) return 0;
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return 0;
  ssize_t n;
  do n = ::pread(h->fd, buffer, static_cast<std::size_t>(count), static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<std::int32_t>(n);
}

void cpw_polite_close(cpw_polite* h) {
  if (h == nullptr) return;
  ::close(h->fd);
  delete h;
}

}  // extern "C"
