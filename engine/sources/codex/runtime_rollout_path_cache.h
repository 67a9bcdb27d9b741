#pragma once
// Which of a Codex process's open files are the rollouts of a given thread.
// The open-file list of a process rarely changes between scans, so the
// rollout candidates of the list and each thread's matches are kept until
// the list changes. Used from one source's scan only: no lock.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/model/process.h"

namespace oskel::engine {

class RuntimeRolloutPathCache {
 public:
  // The rollout files of `threadID` among `freshPaths`, the owner's open
  // files now, in their order.
  std::vector<std::string> paths(const std::string& threadID, const ProcessIdentity& owner,
                                 const std::vector<std::string>& freshPaths);
  // Keeps the entries of the owners in `owners` (thread id → owner) and, in
  // each, the lists of the threads named there.
  void retain(const std::map<std::string, ProcessIdentity>& owners);

  // Thread lookups that had to go through an owner's rollout list.
  std::int64_t matches() const { return matches_; }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::vector<std::string> paths;
    std::vector<std::string> rollouts;
    std::map<std::string, std::vector<std::string>> byThread;
  };

  std::unordered_map<ProcessIdentity, Entry> entries_;
  std::int64_t matches_ = 0;
};

}  // namespace oskel::engine
