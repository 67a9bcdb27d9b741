#pragma once
// Test support for the engine's process on Linux: whether a process runs no
// more.

#include <errno.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/supervision/engine_process_test_support.h"

namespace oskel::common::testing {

// Gone, or a zombie that no one has reaped yet: either way it runs no more.
inline bool gone(int pid) {
  auto until = std::chrono::steady_clock::now() + kCeiling;
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace oskel::common::testing
