#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/owned_fd.h"
#include "common/state/state_folder_check.h"

namespace oskel::common {

std::optional<std::string> StateFolderProblem(const std::string& folder) {
  struct stat s {};
  if (::stat(folder.c_str(), &s) != 0)
    return std::string("it cannot be read: ") + std::strerror(errno);
  if (s.st_uid != ::geteuid())
    return "it belongs to another user (uid " + std::to_string(s.st_uid) + ")";
  // The one sure answer is a file made there: permissions alone do not show
  // a read-only mount.
  std::string probe = folder + "/.write-check-" + std::to_string(::getpid());
  base::OwnedFd fd(
      ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    int error = errno;
    if (error == EEXIST) return std::nullopt;  // a check of an earlier process with this id
    if (error == EROFS || error == EACCES || error == EPERM)
      return std::string("it is read-only (") + std::strerror(error) + ")";
    return std::string("no file can be made there (") + std::strerror(error) + ")";
  }
  (void)fd.close();
  (void)::unlink(probe.c_str());
  return std::nullopt;
}

}  // namespace oskel::common
