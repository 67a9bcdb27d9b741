#include <unistd.h>

#include "base/owned_fd.h"

namespace oskel::base {

void OwnedFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace oskel::base
