#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/owned_fd.h"
#include "common/log/log_file.h"

namespace oskel::common {
namespace {

class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(base::OwnedFd fd) : fd_(std::move(fd)) {}

  bool Append(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::uintmax_t Size() const override {
    struct stat s {};
    if (::fstat(fd_.get(), &s) != 0) return 0;
    return static_cast<std::uintmax_t>(s.st_size);
  }

 private:
  base::OwnedFd fd_;
};

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::string& path, bool fresh, std::string& why) {
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader.
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (fresh) flags |= O_EXCL;
  base::OwnedFd fd(::open(path.c_str(), flags, 0644));
  if (!fd.ok()) {
    int error = errno;
    why = error == ELOOP ? "it is a link" : error == ENXIO ? "it is a pipe" : std::strerror(error);
    return nullptr;
  }
  struct stat s {};
  if (::fstat(fd.get(), &s) != 0 || !S_ISREG(s.st_mode)) {
    why = "it is not a regular file";
    return nullptr;
  }
  // Writes to a regular file never block; the flag only guarded the open.
  (void)::fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND);
  // Held until the file is closed, so later launches see the log is written.
  (void)::flock(fd.get(), LOCK_SH | LOCK_NB);
  return std::make_unique<PosixLogFile>(std::move(fd));
}

bool LogFile::InUse(const std::string& path) {
  base::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.ok()) return false;
  struct stat s {};
  if (::fstat(fd.get(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  // Any writer's shared lock keeps this exclusive one from being taken.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

}  // namespace oskel::common
