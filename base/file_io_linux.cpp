/*
 * Reads, writes, creates and examines files through POSIX calls and returns failures as values,
 * mostly worded from errno. Both readers go through `openRegular` and then read from the
 * descriptor it checked. Both writers send their bytes through `writeAll`, and the atomic one adds
 * a temporary file, a flush and a rename. An error text has to be built before the next system
 * call, which may overwrite errno.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/owned_fd.h"

namespace oskel::base {
namespace {

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + strerror(errno);
}

// Keeps the number as well as the text; errno is copied first because building strings may change
// it.
ReadFileError readError(ReadFileError::Kind kind, const std::string& what,
                        const std::string& path) {
  const int error = errno;
  ReadFileError e{kind, errnoText(what, path), error};
  return e;
}

// "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes all of `bytes`; false with errno set when a write fails.
bool writeAll(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      // A signal arrived before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked; the next round goes on from there.
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// A regular file of at most `maxBytes` bytes, open for reading (never
// blocking on a FIFO), and its stated size.
struct OpenFile {
  OwnedFd fd;
  std::size_t statedSize = 0;
};
Expected<OpenFile, ReadFileError> openRegular(const std::string& path, std::size_t maxBytes) {
  using Kind = ReadFileError::Kind;
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // Only ENOENT counts as not found. A parent that is a plain file (ENOTDIR) is reported as
    // ioError.
    return readError(errno == ENOENT ? Kind::notFound : Kind::ioError, "cannot open", path);
  }
  struct stat st {};
  // Examines the open descriptor, not the path, so a file renamed into place meanwhile cannot be
  // checked in its stead.
  if (::fstat(fd.get(), &st) != 0) {
    return readError(Kind::ioError, "cannot stat", path);
  }
  if (!S_ISREG(st.st_mode)) {
    // No system call failed here, so `systemError` stays 0.
    return ReadFileError{Kind::notRegular, path + " is not a regular file"};
  }
  if (static_cast<std::size_t>(st.st_size) > maxBytes) {
    return ReadFileError{Kind::tooLarge,
                         path + " is larger than " + std::to_string(maxBytes) + " bytes"};
  }
  return OpenFile{std::move(fd), static_cast<std::size_t>(st.st_size)};
}

}  // namespace

Expected<std::string, ReadFileError> readFileHead(const std::string& path, std::size_t headBytes,
                                                  std::size_t maxFileBytes) {
  auto file = openRegular(path, maxFileBytes);
  if (!file) return file.error();
  std::string bytes(std::min(headBytes, file->statedSize), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(file->fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return readError(ReadFileError::Kind::ioError, "cannot read", path);
    }
    // The file ended before its stated size. The shorter head is returned, whereas
    // `readFileLimited` reports `changed`.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Expected<std::string, ReadFileError> readFileLimited(const std::string& path,
                                                     std::size_t maxBytes) {
  using Kind = ReadFileError::Kind;
  auto file = openRegular(path, maxBytes);
  if (!file) return file.error();
  const OwnedFd& fd = file->fd;
  const std::size_t statedSize = file->statedSize;
  std::string bytes;
  // One byte past the stated size: the read that finds the end needs no
  // second, larger buffer (and no copy of the first).
  bytes.resize(statedSize < maxBytes ? statedSize + 1 : statedSize);
  std::size_t got = 0;
  // With a limit of 10 and a stated size of 4 the buffer holds 5: one read can bring 4 bytes and
  // the next finds the end. At a stated size of 10 the full buffer grows to 11, and that extra
  // byte tells a file at the limit from one beyond it.
  while (true) {
    if (got == bytes.size()) {
      // The file may have grown since the stat: read on, within the limit.
      if (bytes.size() >= maxBytes + 1) break;
      bytes.resize(std::min(maxBytes + 1, bytes.size() + 65536));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return readError(Kind::ioError, "cannot read", path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < statedSize) {
    // Shorter than it was a moment ago: a writer truncated it under the read,
    // and what we hold may be half of two versions.
    return ReadFileError{Kind::changed, path + " changed while it was read"};
  }
  if (got > maxBytes) {
    return ReadFileError{Kind::tooLarge,
                         path + " is larger than " + std::to_string(maxBytes) + " bytes"};
  }
  bytes.resize(got);
  return bytes;
}

Status writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  // The random part keeps simultaneous writers of one path from sharing a temporary file.
  std::string temp = path + ".tmp-" + randomUuidString();
  OwnedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode)));
  if (fd.get() < 0) return Error{errnoText("cannot create", temp)};
  if (!writeAll(fd.get(), bytes)) {
    // The text is made before unlink, which could replace the errno of the failed write.
    Error e{errnoText("cannot write", temp)};
    ::unlink(temp.c_str());
    return e;
  }
  // Without this flush, a crash after the rename could leave the new name on content that never
  // reached the disk.
  if (::fsync(fd.get()) != 0) {
    Error e{errnoText("cannot flush", temp)};
    ::unlink(temp.c_str());
    return e;
  }
  fd.close();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error e{errnoText("cannot rename onto", path)};
    ::unlink(temp.c_str());
    return e;
  }
  // Make the rename itself durable.
  OwnedFd dir(::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Failing to open the folder does not fail the call, as the new content already stands at
  // `path`.
  if (dir.get() >= 0) ::fsync(dir.get());
  return okStatus();
}

Status writeFileInPlace(const std::string& path, std::string_view bytes, unsigned mode) {
  OwnedFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return Error{errnoText("cannot open", path)};
  if (!writeAll(fd.get(), bytes)) return Error{errnoText("cannot write", path)};
  // Some file systems report a failed write only at close, so its result is checked. `release`
  // hands the descriptor over, so that it is not closed a second time.
  if (::close(fd.release()) != 0) return Error{errnoText("cannot write", path)};
  return okStatus();
}

Status createDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return Error{"empty folder path"};
  std::string current;
  std::size_t pos = 0;
  // Tries each prefix that ends at a slash or at the end: "/a/b" gives "" (skipped), "/a" and
  // "/a/b".
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    current = path.substr(0, next);
    pos = next + 1;
    if (current.empty()) continue;
    // EEXIST is also the answer when a plain file stands there, so the stat after the loop decides
    // whether the result is a folder.
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return Error{errnoText("cannot create folder", current)};
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error{path + " is not a folder"};
  }
  return okStatus();
}

Status createDirectoriesBelow(const std::string& root, const std::string& path, unsigned mode) {
  std::string top = root;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  struct stat st {};
  if (top.empty() || ::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error{"cannot create folder " + path + ": " + top + " is not there"};
  // The added slash keeps "/database" from passing as inside "/data"; the root "/" already ends in
  // one.
  if (path != top && path.rfind(top == "/" ? top : top + "/", 0) != 0)
    return Error{"cannot create folder " + path + ": it is not inside " + top};
  // Each level below the top in turn: a level whose parent went since fails
  // (ENOENT) rather than bringing its parent back.
  for (std::size_t at = top.size() + 1; at <= path.size(); ++at) {
    // Stops only at level ends: below "/a", the path "/a/b/c" gives "/a/b" and then "/a/b/c". When
    // `path` equals the top, the loop does not run.
    if (at < path.size() && path[at] != '/') continue;
    const std::string level = path.substr(0, at);
    // A doubled or trailing slash names no new level.
    if (level.back() == '/') continue;
    if (::mkdir(level.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return Error{errnoText("cannot create folder", level)};
  }
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error{path + " is not a folder"};
  return okStatus();
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> realPath(std::string_view path) {
  // PATH_MAX includes the closing NUL, so a path of exactly that length is already too long.
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  const std::string text(path);
  // A NUL inside would end the C string early, and a different, shorter path would be resolved.
  if (text.empty() || text.find('\0') != std::string::npos) {
    errno = ENOENT;
    return std::nullopt;
  }
  // Given no buffer, realpath allocates the result, which has to go back through free.
  char* resolved = ::realpath(text.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  ::free(resolved);
  return out;
}

std::optional<std::string> executablePath() {
  // The kernel keeps this link pointing at the running program's file.
  return realPath("/proc/self/exe");
}

// rename works only within one file system; across two it fails and nothing is copied.
Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error{errnoText("cannot rename", from)};
  return okStatus();
}

FileKind fileKindAt(const std::string& path) {
  struct stat st {};
  // ENOTDIR means that a parent is not a folder, so nothing can stand at the path.
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? FileKind::missing : FileKind::unknown;
  if (S_ISLNK(st.st_mode)) return FileKind::link;
  if (S_ISDIR(st.st_mode)) return FileKind::folder;
  if (S_ISREG(st.st_mode)) return FileKind::file;
  if (S_ISFIFO(st.st_mode)) return FileKind::fifo;
  if (S_ISSOCK(st.st_mode)) return FileKind::socket;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::device;
  return FileKind::unknown;
}

}  // namespace oskel::base
