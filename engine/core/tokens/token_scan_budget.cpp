/*
 * Keeps a token scan within limits and spares it repeated work. A budget hands out file slots and
 * bytes, one cache reuses a folder's listing while the folder's modification time stands still,
 * and another remembers standardized paths. Entries stay in both caches until keepOnly drops those
 * a caller no longer names.
 */
#include "engine/core/tokens/token_scan_budget.h"

#include <algorithm>

#include "engine/core/access/scan_work.h"
#include "engine/core/access/state_location.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// The smallest of what is wanted, what is left and the share, never below 0. With 500 pending, a
// share of 200 and 120 left, the grant is 120; a share below 2 counts as 1.
std::int64_t grantOf(std::int64_t pendingBytes, std::int64_t maxShare, std::int64_t bytesLeft) {
  const std::int64_t wish = std::max<std::int64_t>(0, pendingBytes);
  const std::int64_t limit = maxShare < 2 ? 1 : maxShare;
  return std::max<std::int64_t>(0, std::min({wish, bytesLeft, limit}));
}

}  // namespace

std::optional<std::int64_t> TokenScanBudget::admit(std::int64_t pendingBytes,
                                                   std::int64_t maxShare) {
  // No value means the budget is spent and nothing was taken. A grant of 0 is different: it still
  // uses up a file slot.
  if (filesLeft <= 0 || bytesLeft <= 0) return std::nullopt;
  const std::int64_t grant = grantOf(pendingBytes, maxShare, bytesLeft);
  bytesLeft -= grant;
  --filesLeft;
  return grant;
}

// Draws bytes without using a file slot, and gives 0 once they are spent.
std::int64_t TokenScanBudget::admitMore(std::int64_t pendingBytes, std::int64_t maxShare) {
  const std::int64_t grant = grantOf(pendingBytes, maxShare, bytesLeft);
  bytesLeft -= grant;
  return grant;
}

std::shared_ptr<const TokenDirListingCache::Listing> TokenDirListingCache::listing(
    const std::string& folder, std::int64_t maxEntries, const FileSystemFacade& fs) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::stat(folder, false, st) != 0 ||
      (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfdir)
    return nullptr;
  const std::int64_t mtimeNS = st.st_mtimespec.tv_sec * 1'000'000'000 + st.st_mtimespec.tv_nsec;
  if (auto it = entries_.find(folder); it != entries_.end() && it->second.first == mtimeNS)
    return it->second.second;

  const auto names = fs.contentsOfDirectory(folder, false);
  if (!names) return nullptr;
  ++enumerationCount_;
  ScanWork::add(ScanWork::Counter::directoryEnumerations, 1);
  ScanWork::add(ScanWork::Counter::directoryEntries, static_cast<std::int64_t>(names->size()));

  auto made = std::make_shared<Listing>();
  Listing& listing = *made;
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, maxEntries));
  for (std::size_t i = 0; i < names->size(); ++i) {
    // A limit of 3 does not cut short a folder of 3; only a fourth entry marks the listing as
    // incomplete.
    if (i == limit) {
      listing.complete = false;
      break;
    }
    const std::string& name = (*names)[i];
    const std::string path = joinPath(folder, name);
    WinStat entry;
    const bool isDirectory = WinPosix::stat(path, false, entry) == 0 &&
                             (entry.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfdir;
    if (isDirectory) {
      listing.dirs.push_back(path);
      continue;
    }
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension: .env keeps its whole name as stem, while a.tar.gz
    // splits into a.tar and gz.
    const bool hasExt = dot != std::string::npos && dot > 0;
    listing.files.push_back(FileEntry{path, name, hasExt ? name.substr(0, dot) : name,
                                      hasExt ? name.substr(dot + 1) : std::string()});
  }
  // Stored with the time read before the folder was enumerated, so a change that moves the
  // folder's time meanwhile leads to a fresh read on the next call.
  entries_[folder] = {mtimeNS, made};
  return made;
}

void TokenDirListingCache::keepOnly(const std::set<std::string>& folders) {
  std::erase_if(entries_, [&](const auto& e) { return !folders.contains(e.first); });
}

std::string TokenPathCache::standardizedPath(const std::string& raw) {
  if (auto it = standardized_.find(raw); it != standardized_.end()) return it->second;
  // A path that is not absolute is kept as it is, and cached as such.
  std::string standard = WindowsPaths::isAbsolute(raw) ? oskel::engine::standardizedPath(raw) : raw;
  standardized_.emplace(raw, standard);
  return standard;
}

void TokenPathCache::keepOnly(const std::set<std::string>& raws) {
  std::erase_if(standardized_, [&](const auto& e) { return !raws.contains(e.first); });
}

}  // namespace oskel::engine
