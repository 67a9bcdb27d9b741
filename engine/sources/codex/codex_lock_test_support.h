#pragma once
// A Codex home for tests: a scratch folder with ".codex" in it, lock files
// named after thread ids, and a holder probe whose answers the test sets.

#include <map>
#include <string>

#include "engine/sources/codex/codex_lock_holder_cache.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine::testing {

// Lower-case 8-4-4-4-12 ids: thread(1) = "00000000-0000-0000-0000-000000000001".
inline std::string thread(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-0000-0000-%012d", n);
  return buffer;
}

// Answers per lock path; a path not set answers `open` with no holder.
class FakeHolders {
 public:
  using Answer = WindowsFileHolders::Answer;
  CodexLockHolderCache::Probe probe() {
    return [this](const std::string& path) {
      ++calls[path];
      auto it = answers.find(path);
      return it == answers.end() ? Answer::open({}, std::nullopt, std::nullopt) : it->second;
    };
  }
  int total() const {
    int n = 0;
    for (const auto& [path, c] : calls) n += c;
    return n;
  }
  std::map<std::string, Answer> answers;
  std::map<std::string, int> calls;
};

}  // namespace oskel::engine::testing
