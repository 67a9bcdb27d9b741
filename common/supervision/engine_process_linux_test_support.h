#pragma once
// Test support for the engine's process on Linux: whether a process runs no
// more.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "common/supervision/engine_process_test_support.h"

namespace oskel::common::testing {

// Gone, or a zombie that no one has reaped yet: either way it runs no more.
inline bool gone(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  auto until = std::chrono::steady_clock::now() + kCeiling;
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // Read with plain calls: the file of a process reaped since the check
    // above (by its parent, or by init for one whose parent died with it)
    // fails the read with ESRCH, which a stream iterator throws out of the
    // test, where it is the answer: gone.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[1024];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
      }
      const int readError = errno;
      ::close(fd);
      if (n < 0 && readError == ESRCH) return true;
      std::string_view text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      auto paren = text.rfind(')');
      if (paren != std::string_view::npos && paren + 2 < text.size() && text[paren + 2] == 'Z')
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace oskel::common::testing
