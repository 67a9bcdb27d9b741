#pragma once
// Test support for the engine's process and everything that starts it: fake
// engines written as small shell scripts, an empty frame, and waits with one
// ceiling.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/scratch_folder.h"

namespace oskel::common::testing {

// Ceiling for every wait: it ends a faulty test, it never decides a passing one.
inline constexpr std::chrono::seconds kCeiling{90};

// Polls a condition that no event announces.
inline bool waitUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + kCeiling;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline const std::string kEmptyFrame =
    R"({"v":1,"type":"frame","seq":1,"at":1000,"teams":[],"counts":{"working":0,"teams":0,"finishedToday":0}})";

// Writes an executable shell script into the folder and gives its path.
inline std::string writeEngine(const base::testing::ScratchFolder& folder, const std::string& name,
                               const std::string& body) {
  std::string path = folder.write(name, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return path;
}

}  // namespace oskel::common::testing
