/*
 * Answers folder listings from a map and lists again when the stamp differs, the entry has expired
 * or no stamp was given. Both forms of names go through listing, which returns a pointer into the
 * map or to the single slot for a listing that could not be stored.
 */
#include "engine/sources/runtime/runtime_directory_cache.h"

#include <atomic>

#include "engine/core/access/scan_work.h"

namespace oskel::engine {

namespace {

// Numbers start at 1, so the 0 of a default Entry never names a real listing. Relaxed order is
// enough because only uniqueness matters.
std::uint64_t nextListingNumber() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

std::optional<std::vector<std::string>> RuntimeDirectoryCache::names(
    const std::string& folder, const FileSystemFacade& fileManager, base::Instant now) {
  return names(folder, fileManager, now, RuntimeFileStamp::read(folder));
}

std::optional<std::vector<std::string>> RuntimeDirectoryCache::names(
    const std::string& folder, const FileSystemFacade& fileManager, base::Instant now,
    const std::optional<RuntimeFileStamp>& before) {
  const Entry* listed = listing(folder, fileManager, now, before);
  if (listed == nullptr) return std::nullopt;
  // A listing that is not kept is handed over, not copied.
  if (listed == &unkept_) return std::move(unkept_.names);
  return listed->names;
}

const RuntimeDirectoryCache::Entry* RuntimeDirectoryCache::listing(
    const std::string& folder, const FileSystemFacade& fileManager, base::Instant now,
    const std::optional<RuntimeFileStamp>& before) {
  if (before) {
    auto hit = entries.find(folder);
    // A listing dated after `now` (the clock went back) counts as expired.
    if (hit != entries.end() && hit->second.stamp == *before && now >= hit->second.at &&
        now - hit->second.at < lifetimeSeconds) {
      return &hit->second;
    }
  }
  // Erased before listing, so a folder that can no longer be listed leaves no old names behind.
  entries.erase(folder);
  ++listings;
  std::optional<std::vector<std::string>> listed = fileManager.contentsOfDirectory(folder, true);
  if (!listed) return nullptr;
  ScanWork::add(ScanWork::Counter::directoryEnumerations, 1);
  ScanWork::add(ScanWork::Counter::directoryEntries, static_cast<std::int64_t>(listed->size()));
  if (before) {
    // A folder that changed during the listing shows a different stamp here, and its names go to
    // the unkept slot.
    const std::optional<RuntimeFileStamp> after = RuntimeFileStamp::read(folder);
    if (after && *after == *before) {
      // The folder's own old entry is already gone, so renewing one of 128 kept folders finds 127
      // and clears nothing.
      if (entries.size() >= maxEntries) entries.clear();
      return &entries
                  .insert_or_assign(folder,
                                    Entry{*before, std::move(*listed), now, nextListingNumber()})
                  .first->second;
    }
  }
  unkept_ =
      Entry{before.value_or(RuntimeFileStamp{}), std::move(*listed), now, nextListingNumber()};
  return &unkept_;
}

}  // namespace oskel::engine
