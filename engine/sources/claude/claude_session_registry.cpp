#include "engine/sources/claude/claude_session_registry.h"

#include <cmath>
#include <optional>
#include <set>

#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

bool ClaudeRegistrySnapshot::operator==(const ClaudeRegistrySnapshot& other) const {
  if (records != other.records || readable != other.readable || truncated != other.truncated)
    return false;
  if (listedPaths == other.listedPaths) return true;
  if (listedCount() != other.listedCount()) return false;
  return listedCount() == 0 || *listedPaths == *other.listedPaths;
}

const ClaudeSessionRegistry::ListingPaths& ClaudeSessionRegistry::pathsOf(
    const std::string& folder, const RuntimeDirectoryCache::Entry& listing) {
  auto kept = listingPaths->find(folder);
  if (kept != listingPaths->end() && kept->second.listing == listing.number) return kept->second;
  if (kept == listingPaths->end() && listingPaths->size() >= RuntimeDirectoryCache::maxEntries)
    listingPaths->clear();
  ListingPaths& paths = (*listingPaths)[folder];
  paths.listing = listing.number;
  auto listed = std::make_shared<base::TextSet>();
  listed->reserve(listing.names.size());
  paths.candidates.clear();
  for (const std::string& name : listing.names) {
    std::string path = joinPath(folder, name);
    if (!name.starts_with('.') && name.ends_with(".json")) paths.candidates.push_back(path);
    listed->insert(std::move(path));
  }
  paths.listed = std::move(listed);
  return paths;
}

ClaudeRegistrySnapshot ClaudeSessionRegistry::loadAllDetailed(const std::string& sessionsDirectory,
                                                              const FileSystemFacade& fileManager,
                                                              WatchedFileStatus* statuses) {
  ClaudeRegistrySnapshot snapshot;
  WinStat folder;
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  if (WinPosix::stat(sessionsDirectory, true, folder) != 0 ||
      (folder.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfdir) {
    return snapshot;
  }
  // The listing is judged by the stamp of the stat just taken.
  const RuntimeDirectoryCache::Entry* listing = directories->listing(
      sessionsDirectory, fileManager, base::now(), RuntimeFileStamp::of(folder));
  if (listing == nullptr) return snapshot;
  const ListingPaths& paths = pathsOf(sessionsDirectory, *listing);
  snapshot.listedPaths = paths.listed;

  std::vector<const std::string*> candidates;
  // The stamp of each candidate's plain file from its listing stat, which
  // the file cache then need not take again (none where the stat failed or
  // named a link: the cache stats those itself).
  std::vector<std::optional<RuntimeFileStamp>> stamps;
  for (const std::string& path : paths.candidates) {
    // Past the cap, one more candidate only says that the listing is cut:
    // the names after it are never examined.
    if (candidates.size() > maxFiles) break;
    WinStat entry;
    std::optional<RuntimeFileStamp> stamp;
    bool examined = false;
    if (statuses != nullptr) {
      if (const auto status = statuses->stat(path, false)) {
        entry = *status;
        examined = true;
      }
    } else {
      examined = WinPosix::stat(path, false, entry) == 0;
    }
    if (examined) {
      if ((entry.st_flags & WinPosix::kUfHidden) != 0) continue;
      // A registration is a plain file Claude Code writes in place; a link
      // would make the engine read whatever file it names.
      if ((entry.st_mode & WinPosix::kSIfmt) == WinPosix::kSIflnk) continue;
      // Larger than any registration Claude Code writes: not read, and said.
      if (entry.st_size > ClaudeSessionFileParse::maxBytes) {
        if (refusedLog != nullptr) {
          refusedLog->note("registration\n" + path,
                           "claude: registration " + path + " is larger than " +
                               std::to_string(ClaudeSessionFileParse::maxBytes) +
                               " bytes; ignored");
        }
        continue;
      }
      stamp = RuntimeFileStamp::of(entry);
    }
    candidates.push_back(&path);
    stamps.push_back(stamp);
  }

  std::set<std::string> taken;
  for (std::size_t i = 0; i < candidates.size() && i < maxFiles; ++i) {
    const std::string& path = *candidates[i];
    taken.insert(path);
    const auto load = [&] { return ClaudeSessionFileParse::load(path); };
    if (auto record = stamps[i] ? files->value(path, stamps[i], load) : files->value(path, load)) {
      snapshot.records.push_back(std::move(*record));
    }
  }
  files->retain(taken, sessionsDirectory);
  snapshot.readable = true;
  snapshot.truncated = candidates.size() > maxFiles;
  return snapshot;
}

bool ClaudeSessionMatcher::linked(const ClaudeSessionFile& record, const ProcessRecord& process,
                                  const PidDomain& domain) {
  if (!domain.isLocal(record.pidDomain)) return false;
  if (record.pid != process.identity().pid) return false;
  if (record.procStart) {
    switch (domain.compareStart(*record.procStart, record.pidDomain, process.identity())) {
      case PidDomain::Start::matches:
        return true;
      case PidDomain::Start::differs:
        return false;
      case PidDomain::Start::unreadable:
        break;  // as if it were not written
    }
  }
  if (record.startedAt) {
    // Times travel as doubles of seconds since 2001: allow for the rounding
    // of a microsecond so that a bound itself still matches.
    constexpr double slack = 1e-6;
    const double after = *record.startedAt - process.identity().startTime;
    return after >= -1.0 - slack && after <= 30.0 + slack;
  }
  return false;
}

}  // namespace oskel::engine
