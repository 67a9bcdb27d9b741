/*
 * Carries out the state files' operations with POSIX calls, turning each failed call's errno into
 * a FileAnswer and a message that names the path. New files are created exclusively, written in
 * full and flushed before success is answered, while a move is a rename followed by a flush of the
 * target's folder. An atomic replacement relies on that order: the contents reach the disk first,
 * then the new name. The one object that does this work holds no state of its own and is handed
 * out by System.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.h"
#include "base/owned_fd.h"
#include "common/state/file_access.h"

namespace oskel::common {
namespace {

// One errno map for every operation here.
FileAnswer answerFor(int error) {
  // Busy makes callers such as SmallFile try again, so it is kept for conditions that may pass. An
  // error not listed, such as EEXIST or ENOSPC, ends the operation at once.
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileAnswer::Missing;
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
    case EINTR:
    case EIO:
      return FileAnswer::Busy;
    default:
      return FileAnswer::Failed;
  }
}

std::string describe(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + ::strerror(error);
}

FileResult failure(const char* what, const std::string& path, int error) {
  return FileResult{answerFor(error), describe(what, path, error)};
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the result can always be opened
// as a folder.
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileResult writeAll(int fd, std::string_view bytes, const std::string& path) {
  std::size_t written = 0;
  // write may take fewer bytes than offered, so the loop goes on from the count already written;
  // empty input makes no call and is Done.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("cannot write", path, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return FileResult{FileAnswer::Done, {}};
}

class SystemFileAccess final : public FileAccess {
 public:
  FileReadResult ReadWhole(const std::string& path, std::size_t maxBytes) override {
    return ReadWholeWith(path, maxBytes, answerFor);
  }

  FileResult WriteNew(const std::string& path, std::string_view bytes) override {
    base::OwnedFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return failure("cannot create", path, errno);
    FileResult r = writeAll(fd.get(), bytes, path);
    // From here on a failure leaves the new file in place; the caller removes it, as
    // SmallFile::WriteAtomic does.
    if (!r.ok()) return r;
    if (::fsync(fd.get()) != 0) return failure("cannot flush", path, errno);
    // Closed by hand because an error that shows up only at close could not be returned from a
    // destructor.
    if (fd.close() != 0) return failure("cannot close", path, errno);
    return r;
  }

  FileResult MoveReplacing(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return failure("cannot move onto", to, errno);
    // The new name is an entry in the folder, so the folder is what gets flushed. The rename has
    // already taken effect here, so the answer stays Done.
    base::OwnedFd folder(::open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return FileResult{FileAnswer::Done, {}};
  }

  FileResult CopyNew(const std::string& from, const std::string& to) override {
    // O_NONBLOCK keeps the open from waiting for a writer when `from` is a named pipe; the
    // regular-file check below then turns it away.
    base::OwnedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) return failure("cannot open", from, errno);
    struct stat st {};
    // Asked of the open descriptor, not the path, so the file checked is the file read.
    if (::fstat(in.get(), &st) != 0) return failure("cannot stat", from, errno);
    if (!S_ISREG(st.st_mode))
      return FileResult{FileAnswer::Failed, from + " is not a regular file"};
    base::OwnedFd out(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // Returns before the unlink below, so a file that already stood at `to` is not deleted.
    if (out.get() < 0) return failure("cannot create", to, errno);
    FileResult r = copyAll(in.get(), out.get(), from, to);
    // A half-made copy would pass for the whole one: remove it.
    if (!r.ok()) ::unlink(to.c_str());
    return r;
  }

  static FileResult copyAll(int in, int out, const std::string& from, const std::string& to) {
    char buffer[65536];
    while (true) {
      ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure("cannot read", from, errno);
      }
      // Zero bytes from read is the end of the file; an empty source gives an empty copy.
      if (n == 0) break;
      FileResult w = writeAll(out, std::string_view(buffer, static_cast<std::size_t>(n)), to);
      if (!w.ok()) return w;
    }
    if (::fsync(out) != 0) return failure("cannot flush", to, errno);
    return FileResult{FileAnswer::Done, {}};
  }

  FileResult Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return failure("cannot delete", path, errno);
    return FileResult{FileAnswer::Done, {}};
  }

  FileResult CreateFolders(const std::string& path) override {
    base::Status s = base::createDirectories(path);
    if (!s.ok()) return FileResult{FileAnswer::Failed, s.error().message};
    return FileResult{FileAnswer::Done, {}};
  }

  bool Exists(const std::string& path) override { return base::fileExists(path); }
  bool IsLink(const std::string& path) override {
    struct stat st {};
    // lstat describes the link itself, where stat would describe what it points to; a path that
    // cannot be examined counts as no link.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
};

}  // namespace

FileAccess& FileAccess::System() {
  // Made on the first call and left on the heap, so code running during program exit can still use
  // it.
  static FileAccess* const system = new SystemFileAccess();
  return *system;
}

}  // namespace oskel::common
