#pragma once
// Shared by the tests that run the island program as a real process.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "base/own_temporary_folder.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/pictures/picture_runs_test_support.h"

namespace oskel::island::testing {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for `done`. The bound only ends a test whose event never comes;
// nothing checked depends on it. It is the bound for work done below normal
// priority, for every wait alike: almost everything these tests wait for
// (characters drawn, a pointer entering one, a dump that shows the cast, a
// pack worn or refused) comes only after the island's drawing check of its
// pack, which runs below normal priority and beside a busy machine's work
// takes many minutes. A shorter bound for the waits that seem quick would be
// a choice each call could get wrong and no passing run would show.
inline bool Eventually(const std::function<bool()>& done,
                       int seconds = base::testing::kBelowNormalSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

using common::testing::EndPictureRuns;
using common::testing::kEndSeconds;

// A runtime folder (XDG_RUNTIME_DIR) for a test's islands, its path kept
// short: the island's request socket lies inside it, and a socket's path has
// room for 107 bytes only, whatever the temporary folder it is made in.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  const std::string& path() const { return folder_.path(); }

 private:
  base::testing::ScratchFolder folder_{"r"};
};

}  // namespace oskel::island::testing
