#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace oskel::engine {

// How many events each file's parse state keeps in memory, and their sum. A scan
// updates only the files it changed, so the bound on everything retained is checked
// without walking every state on every scan.
class RetainedUnitTally {
 public:
  // Counts every file afresh. `units(state)` gives one state's retained events.
  template <class Files, class Units>
  void recount(const Files& files, Units units) {
    byPath_.clear();
    total_ = 0;
    for (const auto& [path, state] : files) set(path, units(state));
  }

  // Takes in the files a scan changed; a file that is gone counts nothing.
  template <class Files, class Units>
  void update(const std::vector<std::string>& changed, const Files& files, Units units) {
    for (const std::string& path : changed) {
      const auto state = files.find(path);
      set(path, state == files.end() ? 0 : units(state->second));
    }
  }

  // Records what one file now retains; the sum follows.
  void set(const std::string& path, std::int64_t units) {
    const auto entry = byPath_.find(path);
    total_ += units - (entry == byPath_.end() ? 0 : entry->second);
    if (units != 0)
      byPath_[path] = units;
    else if (entry != byPath_.end())
      byPath_.erase(entry);
  }

  std::int64_t total() const { return total_; }

 private:
  std::map<std::string, std::int64_t> byPath_;
  std::int64_t total_ = 0;
};

}  // namespace oskel::engine
