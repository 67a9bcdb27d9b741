// This machine's host name on Linux: the kernel's node name, which is what
// the agents' own runtimes (os.hostname() and the like) write into their
// lock files.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/sources/kimi/kimi_shared.h"

namespace oskel::engine {

std::string localHostName() {
  char buffer[256];
  std::memset(buffer, 0, sizeof buffer);
  if (::gethostname(buffer, sizeof buffer) != 0) {
    errno = EINVAL;
    return {};
  }
  // A name that filled the buffer may lack its terminating zero.
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

}  // namespace oskel::engine
