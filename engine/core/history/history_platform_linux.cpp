/*
 * Answers the store's questions about paths and threads through direct system calls and keeps no
 * state between them. A failed call comes back as false or an empty optional. Looking at what
 * stands at a path does not follow links, while reading permissions and the final check of a
 * created folder do.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/core/history/history_platform.h"

namespace oskel::engine::history_platform {

bool isMainThread() {
  // On Linux the main thread's id equals the process id.
  return ::syscall(SYS_gettid) == ::getpid();
}

std::optional<PathKind> kindOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is not a folder, so nothing can stand there. Other
    // errors, such as EACCES, leave the answer unknown.
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::missing;
    return std::nullopt;
  }
  if (S_ISLNK(st.st_mode)) return PathKind::link;
  if (S_ISDIR(st.st_mode)) return PathKind::folder;
  if (S_ISREG(st.st_mode)) return PathKind::file;
  return PathKind::other;
}

std::optional<unsigned> permissions(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The mask drops the file type: 0100600 becomes 0600.
  return static_cast<unsigned>(st.st_mode & 07777);
}

bool createFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string prefix;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    prefix = path.substr(0, next);
    at = next + 1;
    // "/a/b" gives the prefixes "", "/a" and "/a/b"; the empty one before the leading slash is
    // skipped.
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // mkdir reports EEXIST for a plain file as well, so the last word is whether a folder now stands
  // at the path.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool setPermissions(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), mode) == 0;
}

bool createPrivateFile(const std::string& path) {
  // O_EXCL makes the test for an existing name and the creation one step.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // The creation mask may only have taken bits away; make it exactly 0600.
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace oskel::engine::history_platform
