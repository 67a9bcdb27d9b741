// Descriptors on Windows are the C run time's, each over a native handle:
// closing the descriptor closes the handle.
#include <io.h>

#include "base/owned_fd.h"

namespace oskel::base {

int OwnedFd::close() {
  if (fd_ < 0) return 0;
  int rc = ::_close(fd_);
  fd_ = -1;
  return rc;
}

}  // namespace oskel::base
