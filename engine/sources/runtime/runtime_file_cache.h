#pragma once
// One decoded value per file, kept while the file's stamp is unchanged, so
// that a registration or lease that did not change since the last scan
// costs one stat and a lookup. A value is kept only when the stamp read
// before loading equals the one read after: a file that changes while it is
// loaded is never remembered with a stamp that does not describe it.
// No lock: the owning source uses it only from inside its own scan.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/core/access/runtime_file_stamp.h"

namespace oskel::engine {

// Whether pruning keeps `path`: it is one of `paths`, or lies outside `under`.
bool runtimeCacheKeeps(const std::string& path, const std::set<std::string>& paths,
                       const std::optional<std::string>& under);

template <class Value>
class RuntimeFileCache {
 public:
  // At this many paths the whole map is dropped before the next one goes in.
  static constexpr std::size_t maxEntries = 1024;

  struct Entry {
    RuntimeFileStamp stamp;
    Value value;
  };

  // The remembered value while the file's stamp holds; otherwise `load()`
  // (returning std::optional<Value>), whose result is passed through.
  template <class Load>
  std::optional<Value> value(const std::string& path, Load&& load) {
    return value(path, RuntimeFileStamp::read(path), std::forward<Load>(load));
  }
  // The same with the file's stamp as the caller took it just before (none
  // when the file could not be examined), so that a file stat'ed once
  // already is not stat'ed again.
  template <class Load>
  std::optional<Value> value(const std::string& path, const std::optional<RuntimeFileStamp>& before,
                             Load&& load) {
    if (before) {
      auto hit = entries.find(path);
      if (hit != entries.end() && hit->second.stamp == *before) return hit->second.value;
    }
    entries.erase(path);
    ++reads;
    std::optional<Value> loaded = load();
    if (loaded && before) {
      const std::optional<RuntimeFileStamp> after = RuntimeFileStamp::read(path);
      if (after && *after == *before) {
        if (entries.size() >= maxEntries) entries.clear();
        entries.insert_or_assign(path, Entry{*before, *loaded});
      }
    }
    return loaded;
  }

  // Drops the entries inside `under` (every entry when it is absent) whose
  // paths are not in `paths`; entries outside the folder stay.
  void retain(const std::set<std::string>& paths, const std::optional<std::string>& under) {
    std::erase_if(entries,
                  [&](const auto& item) { return !runtimeCacheKeeps(item.first, paths, under); });
  }

  std::map<std::string, Entry> entries;
  std::int64_t reads = 0;  // loader calls, for diagnostics
};

}  // namespace oskel::engine
