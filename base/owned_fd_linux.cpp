#include <unistd.h>

#include "base/owned_fd.h"

namespace oskel::base {

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace oskel::base
