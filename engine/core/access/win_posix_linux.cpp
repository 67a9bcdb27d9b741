// The POSIX-style file layer over Linux's own calls. The Linux call already
// shares every file with its owner; what this file adds is the layer's
// contract: its mode values, its errno numbers and its open flags.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/file_io.h"
#include "base/utf8.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

int WinPosix::layerErrno(int e) {
  switch (e) {
    case EPERM:
      return WinPosix::kEPerm;
    case ENOENT:
      return WinPosix::kENoEnt;
    case ENAMETOOLONG:
      return WinPosix::kENoEnt;
    case ESRCH:
      return WinPosix::kESrch;
    case EBADF:
      return WinPosix::kEBadf;
    case ENOMEM:
      return WinPosix::kENoMem;
    case EACCES:
      return WinPosix::kEAcces;
    case EROFS:
      return WinPosix::kEAcces;
    case EEXIST:
      return WinPosix::kEExist;
    case ENOTDIR:
      return WinPosix::kENotDir;
    case EISDIR:
      return WinPosix::kEIsDir;
    case EINVAL:
      return WinPosix::kEInval;
    case EMFILE:
    case ENFILE:
      return WinPosix::kEMfile;
    case ENOSPC:
    case EDQUOT:
      return WinPosix::kENoSpc;
    case ELOOP:
      return WinPosix::kELoop;
    default:
      return WinPosix::kEIo;
  }
}

namespace {

int failNative() {
  return WinPosix::fail(WinPosix::layerErrno(errno));
}

WinTimespec fromNative(const struct timespec& t) {
  return WinTimespec{t.tv_sec, t.tv_nsec};
}

void fillFrom(const struct stat& st, const struct statx* sx, WinStat& out) {
  out = WinStat{};
  out.st_dev = static_cast<std::int32_t>(st.st_dev);
  out.st_ino = static_cast<std::uint64_t>(st.st_ino);
  WinPosix::FileKind kind = WinPosix::FileKind::other;
  if (S_ISLNK(st.st_mode))
    kind = WinPosix::FileKind::symbolicLink;
  else if (S_ISDIR(st.st_mode))
    kind = WinPosix::FileKind::directory;
  else if (S_ISREG(st.st_mode))
    kind = WinPosix::FileKind::regular;
  else if (S_ISFIFO(st.st_mode))
    kind = WinPosix::FileKind::pipe;
  out.st_mode = WinPosix::modeFor(kind, (st.st_mode & S_IWUSR) == 0);
  out.st_nlink = st.st_nlink > 65535 ? 65535 : static_cast<std::uint16_t>(st.st_nlink);
  out.st_size = static_cast<std::int64_t>(st.st_size);
  out.st_atimespec = fromNative(st.st_atim);
  out.st_mtimespec = fromNative(st.st_mtim);
  out.st_ctimespec = fromNative(st.st_ctim);
  if (sx != nullptr && (sx->stx_mask & STATX_BTIME) != 0) {
    out.st_birthtimespec = WinTimespec{sx->stx_btime.tv_sec, sx->stx_btime.tv_nsec};
  } else {
    out.st_birthtimespec = out.st_ctimespec;  // no creation time on this file system
  }
}

// One statx call answers everything stat would and the birth time too, so
// a status costs one system call; stat is the fallback where statx is not.
bool fillStatx(int dirfd, const char* path, int flags, WinStat& out) {
  struct statx sx {};
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  if ((sx.stx_mask & STATX_BASIC_STATS) != STATX_BASIC_STATS) {
    errno = ENOSYS;  // an incomplete answer: ask stat instead
    return false;
  }
  struct stat st {};
  st.st_dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  fillFrom(st, &sx, out);
  return true;
}

int fillFd(int fd, WinStat& out) {
  if (fillStatx(fd, "", AT_EMPTY_PATH, out)) return 0;
  if (errno != ENOSYS && errno != EINVAL) return failNative();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failNative();
  fillFrom(st, nullptr, out);
  return 0;
}

}  // namespace

int WinPosix::stat(const std::string& path, bool follow, WinStat& out) {
  if (path.empty()) return fail(kENoEnt);
  if (fillStatx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, out)) return 0;
  if (errno != ENOSYS && errno != EINVAL) return failNative();
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return failNative();
  fillFrom(st, nullptr, out);
  return 0;
}

int WinPosix::open(const std::string& path, std::int32_t flags) {
  if (path.empty()) return fail(kENoEnt);
  int access = flags & 3;
  int native = O_CLOEXEC | O_NOCTTY;
  if ((flags & kOEvtonly) != 0) {
    native |= O_PATH;
  } else if (access == kOWronly) {
    native |= O_WRONLY;
  } else if (access == kORdwr) {
    native |= O_RDWR;
  } else {
    native |= O_RDONLY;
  }
  if ((flags & kOAppend) != 0 && access != kORdonly) native |= O_APPEND;
  if ((flags & kOCreat) != 0) {
    native |= O_CREAT;
    if ((flags & kOExcl) != 0)
      native |= O_EXCL;
    else if ((flags & kOTrunc) != 0)
      native |= O_TRUNC;
  } else if ((flags & kOTrunc) != 0 && access != kORdonly) {
    native |= O_TRUNC;
  }
  if ((flags & kONofollow) != 0) native |= O_NOFOLLOW;
  // Opened without blocking, so a named pipe with no writer cannot hold the
  // caller; blocking reads are restored once the file is open.
  int fd = ::open(path.c_str(), native | O_NONBLOCK, 0644);
  if (fd < 0) return failNative();
  // The status flags are the ones just asked for (the kernel keeps of them
  // only what a later F_SETFL may change), so they need not be read back.
  if ((native & O_PATH) == 0) ::fcntl(fd, F_SETFL, native);
  // Only a folder where one is wanted or refused needs the file's kind: a
  // plain read-only open (the token readers open every log this way) asks
  // nothing more of the file.
  if ((flags & kODirectory) == 0 && access == kORdonly) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(layerErrno(e));
  }
  if ((flags & kODirectory) != 0 && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(kENotDir);
  }
  if (S_ISDIR(st.st_mode) && access != kORdonly) {
    ::close(fd);
    return fail(kEIsDir);
  }
  return fd;
}

int WinPosix::close(int fd) {
  return ::close(fd) == 0 ? 0 : failNative();
}

int WinPosix::fstat(int fd, WinStat& out) {
  if (fd < 0) return fail(kEBadf);
  return fillFd(fd, out);
}

int WinPosix::fill(NativeHandle handle, WinStat& out) {
  return fillFd(static_cast<int>(handle), out);
}

std::int64_t WinPosix::read(int fd, void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (count > INT32_MAX) count = INT32_MAX;
  ssize_t n;
  do n = ::read(fd, buffer, static_cast<std::size_t>(count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? failNative() : n;
}

std::int64_t WinPosix::write(int fd, const void* bytes, std::int64_t count) {
  if (count <= 0) return 0;
  if (count > INT32_MAX) count = INT32_MAX;
  ssize_t n;
  do n = ::write(fd, bytes, static_cast<std::size_t>(count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? failNative() : n;
}

std::int64_t WinPosix::pread(int fd, void* buffer, std::int64_t count, std::int64_t offset) {
  if (fd < 0) return fail(kEBadf);
  if (offset < 0) return fail(kEInval);
  if (count <= 0) return 0;
  if (count > INT32_MAX) count = INT32_MAX;
  ssize_t n;
  do n = ::pread(fd, buffer, static_cast<std::size_t>(count), offset);
  while (n < 0 && errno == EINTR);
  return n < 0 ? failNative() : n;
}

std::int64_t WinPosix::pwrite(int fd, const void* bytes, std::int64_t count, std::int64_t offset) {
  if (fd < 0) return fail(kEBadf);
  if (offset < 0) return fail(kEInval);
  if (count <= 0) return 0;
  if (count > INT32_MAX) count = INT32_MAX;
  ssize_t n;
  do n = ::pwrite(fd, bytes, static_cast<std::size_t>(count), offset);
  while (n < 0 && errno == EINTR);
  return n < 0 ? failNative() : n;
}

int WinPosix::fsync(int fd) {
  return ::fsync(fd) == 0 ? 0 : failNative();
}

std::optional<std::string> WinPosix::finalPath(const std::string& path) {
  // The path goes back to the system, so it keeps its bytes even where they
  // are not UTF-8; whoever shows it to people cleans it.
  return base::realPath(path);
}

int WinPosix::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failNative();
  // Write through: make the new name durable before answering.
  std::string dir = to;
  auto slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

int WinPosix::unlink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(kEAcces);
  return ::unlink(path.c_str()) == 0 ? 0 : failNative();
}

int WinPosix::kill(std::int32_t pid, std::int32_t signal) {
  if (signal != 0) return fail(kEPerm);
  if (pid <= 0) return fail(kESrch);
  if (::kill(pid, 0) != 0) return fail(errno == EPERM ? kEPerm : kESrch);
  // A process that has ended but was not yet reaped is not alive.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  auto close = text.rfind(')');
  if (close != std::string::npos && close + 2 < text.size() &&
      (text[close + 2] == 'Z' || text[close + 2] == 'X'))
    return fail(kESrch);
  return 0;
}

std::optional<WinPosix::NativeHandle> WinPosix::handle(int fd) {
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) return std::nullopt;
  return static_cast<NativeHandle>(fd);
}

bool WinPosix::statfsVolumeRoot(const std::string& path, char16_t* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  auto resolved = finalPath(path);
  if (!resolved) return false;
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) return false;
  // Climb while the parent lies on the same device: the last folder on it is
  // the mount point.
  std::string root = *resolved;
  while (root != "/") {
    auto slash = root.find_last_of('/');
    std::string parent = slash == 0 ? "/" : root.substr(0, slash);
    struct stat pst {};
    if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev) break;
    root = parent;
  }
  std::u16string w = base::utf8ToUtf16(root);
  if (w.size() + 1 > capacity) return false;
  std::memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(char16_t));
  return true;
}

}  // namespace oskel::engine
