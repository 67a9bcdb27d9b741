#pragma once
// Listings of Codex's dated session folders, kept while a folder's identity
// and modification time hold, so that an unchanged folder is listed once.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

class RolloutDirCache {
 public:
  static constexpr std::size_t maxFolders = 256;

  struct Entry {
    std::int32_t dev = 0;
    std::uint64_t ino = 0;
    WinTimespec mtime;
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::string>> matches;  // thread id → its names
  };

  struct Listing {
    std::vector<std::string> names;  // the names that bind the thread id
    std::int64_t listed = 0;         // names listed afresh (0 on a cache hit)
    bool operator==(const Listing&) const = default;
  };

  // Absent when the folder cannot be stat'ed or listed.
  std::optional<Listing> rollouts(const std::string& in, const std::string& binding,
                                  const FileSystemFacade& fm);

  std::size_t folderCount() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
};

}  // namespace oskel::engine
