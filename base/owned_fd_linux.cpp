/*
 * Closes the held descriptor and forgets it even when the system reports an error, so a second
 * call does nothing.
 */
#include <unistd.h>

#include "base/owned_fd.h"

namespace oskel::base {

int OwnedFd::close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

}  // namespace oskel::base
