#pragma once
// Remembered verdicts of a costly "is this process our agent?" test, per
// process run, while the process's name, executable and first argument stay
// the same. A new context key (the environment the verdicts were computed
// in) forgets them all. No lock: used only from inside the owner's scan.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/model/process.h"

namespace oskel::engine {

class RuntimeProcessHintCache {
 public:
  // The processes that satisfy `predicate`, in input order. Entries of
  // processes not in the list are dropped.
  std::vector<ProcessRecord> matching(const std::vector<ProcessRecord>& processes,
                                      const std::optional<std::string>& contextKey,
                                      const std::function<bool(const ProcessRecord&)>& predicate);
  // The same without copies: each match points into `processes`.
  std::vector<const ProcessRecord*> matchingRecords(
      const std::vector<ProcessRecord>& processes, const std::optional<std::string>& contextKey,
      const std::function<bool(const ProcessRecord&)>& predicate);

 private:
  struct Entry {
    std::string name;
    std::string executable;
    std::optional<std::string> argv0;
    bool matches = false;
    std::uint64_t seenIn = 0;  // the last call whose list held the process
  };
  std::unordered_map<ProcessIdentity, Entry> entries_;
  std::uint64_t calls_ = 0;
  std::optional<std::string> contextKey_;
};

}  // namespace oskel::engine
