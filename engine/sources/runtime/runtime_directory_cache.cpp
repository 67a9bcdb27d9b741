#include "engine/sources/runtime/runtime_directory_cache.h"

#include "engine/core/access/scan_work.h"

namespace oskel::engine {

std::optional<std::vector<std::string>> RuntimeDirectoryCache::names(
    const std::string& folder, const FileSystemFacade& fileManager, base::Instant now) {
  return names(folder, fileManager, now, RuntimeFileStamp::read(folder));
}

std::optional<std::vector<std::string>> RuntimeDirectoryCache::names(
    const std::string& folder, const FileSystemFacade& fileManager, base::Instant now,
    const std::optional<RuntimeFileStamp>& before) {
  if (before) {
    auto hit = entries.find(folder);
    // A listing dated after `now` (the clock went back) counts as expired.
    if (hit != entries.end() && hit->second.stamp == *before && now >= hit->second.at &&
        now - hit->second.at < lifetimeSeconds) {
      return hit->second.names;
    }
  }
  entries.erase(folder);
  ++listings;
  std::optional<std::vector<std::string>> listed = fileManager.contentsOfDirectory(folder, true);
  if (!listed) return std::nullopt;
  ScanWork::add(ScanWork::Counter::directoryEnumerations, 1);
  ScanWork::add(ScanWork::Counter::directoryEntries, static_cast<std::int64_t>(listed->size()));
  if (before) {
    const std::optional<RuntimeFileStamp> after = RuntimeFileStamp::read(folder);
    if (after && *after == *before) {
      if (entries.size() >= maxEntries) entries.clear();
      entries.insert_or_assign(folder, Entry{*before, *listed, now});
    }
  }
  return listed;
}

}  // namespace oskel::engine
