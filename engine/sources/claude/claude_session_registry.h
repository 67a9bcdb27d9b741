#pragma once
// Lists one Claude Code "sessions" folder and loads its registrations
// through stamp-checked caches, so that an unchanged folder and unchanged
// files cost a stat each. Beside it the rule that ties a registration to a
// live process.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_hash.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/pid_domain.h"
#include "engine/core/access/refused_input_log.h"
#include "engine/core/access/watched_file_status.h"
#include "engine/core/model/process.h"
#include "engine/sources/claude/claude_session_file.h"
#include "engine/sources/runtime/runtime_directory_cache.h"
#include "engine/sources/runtime/runtime_file_cache.h"

namespace oskel::engine {

struct ClaudeRegistrySnapshot {
  std::vector<ClaudeSessionFile> records;  // in listing order
  bool readable = false;                   // the folder could be listed
  bool truncated = false;                  // more candidates than the registry loads
  // Every entry of the listing, loaded or not: a thousand long paths that
  // share their folder, hashed rather than ordered by comparison, and made
  // once for each listing rather than on every scan (null: none).
  std::shared_ptr<const base::TextSet> listedPaths;

  bool lists(std::string_view path) const {
    return listedPaths != nullptr && listedPaths->contains(path);
  }
  std::size_t listedCount() const { return listedPaths != nullptr ? listedPaths->size() : 0; }
  // By content: two snapshots of one listing made apart are equal.
  bool operator==(const ClaudeRegistrySnapshot& other) const;
};

struct ClaudeSessionRegistry {
  std::size_t maxFiles = 256;
  // Shared by copies of the registry.
  std::shared_ptr<RuntimeDirectoryCache> directories = std::make_shared<RuntimeDirectoryCache>();
  std::shared_ptr<RuntimeFileCache<ClaudeSessionFile>> files =
      std::make_shared<RuntimeFileCache<ClaudeSessionFile>>();
  // Where a registration too large to read is said; null: nowhere.
  RefusedInputLog* refusedLog = &RefusedInputLog::shared();

  // What a folder's listing gives before any file is examined, kept while
  // the listing is the same one: every entry's path, and the paths of the
  // names that may be registrations, in listing order.
  struct ListingPaths {
    std::uint64_t listing = 0;  // the directory cache's number for the listing
    std::shared_ptr<const base::TextSet> listed;
    std::vector<std::string> candidates;
  };
  // By folder; shared by copies of the registry.
  std::shared_ptr<std::map<std::string, ListingPaths>> listingPaths =
      std::make_shared<std::map<std::string, ListingPaths>>();

  // Candidates are the names not beginning with "." that end in ".json";
  // hidden files and symbolic links (which could point anywhere) are left
  // out. A missing, non-folder or unlistable folder gives an unreadable,
  // empty snapshot. With `statuses` (caught up by the caller) each
  // candidate's status comes from it, so that an unchanged registration
  // under a watched folder costs no stat; without, each is a plain stat.
  ClaudeRegistrySnapshot loadAllDetailed(const std::string& sessionsDirectory,
                                         const FileSystemFacade& fileManager,
                                         WatchedFileStatus* statuses = nullptr);

 private:
  // The kept paths of `folder`'s listing, made again when it is a new one.
  const ListingPaths& pathsOf(const std::string& folder,
                              const RuntimeDirectoryCache::Entry& listing);
};

struct ClaudeSessionMatcher {
  // The registration names this run of the process: same pid in the
  // engine's own pid namespace, and its process start within 2 s, or
  // (without a start the platform can read) its session start between 1 s
  // before and 30 s after the process start.
  static bool linked(const ClaudeSessionFile& record, const ProcessRecord& process,
                     const PidDomain& domain = PidDomain::platform());
};

}  // namespace oskel::engine
