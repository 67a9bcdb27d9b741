// This machine's host name on Windows: the computer's DNS host name, which
// is what the agents' own runtimes write into their lock files.
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "engine/sources/kimi/kimi_shared.h"

namespace oskel::engine {

std::string localHostName() {
  char buffer[256];
  std::memset(buffer, 0, sizeof buffer);
  DWORD size = sizeof buffer;
  if (!::GetComputerNameExA(ComputerNameDnsHostname, buffer, &size)) {
    errno = EINVAL;
    return {};
  }
  // A name that filled the buffer may lack its terminating zero.
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

}  // namespace oskel::engine
