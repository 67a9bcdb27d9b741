/*
 * Closes a descriptor once; even a failed close empties the owner, since Linux frees the number
 * anyway.
 */
#include <unistd.h>

#include "base/unique_fd.h"

namespace oskel::base {

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

}  // namespace oskel::base
