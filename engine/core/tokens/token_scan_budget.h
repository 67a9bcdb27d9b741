#pragma once
// Small values a log-based token source keeps between scans to bound and
// cheapen its file-system work: the byte and file allowance of one scan,
// folder listings re-read only when the folder's modification time changes,
// and standardised paths. Owned by one source; no locks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/access/file_system_facade.h"

namespace oskel::engine {

struct TokenScanBudget {
  std::int64_t bytesLeft = 0;
  std::int64_t filesLeft = 0;

  // Bytes granted to a file (at most `maxShare`, at least 1 as a share
  // limit), using up one file; absent when the budget is exhausted.
  std::optional<std::int64_t> admit(std::int64_t pendingBytes, std::int64_t maxShare);
  // More bytes for a file already admitted; 0 when exhausted.
  std::int64_t admitMore(std::int64_t pendingBytes, std::int64_t maxShare);
};

class TokenDirListingCache {
 public:
  struct FileEntry {
    std::string path;
    std::string name;
    std::string stem;  // the name without its extension
    std::string ext;   // the extension without the dot
    bool operator==(const FileEntry&) const = default;
  };
  struct Listing {
    std::vector<FileEntry> files;
    std::vector<std::string> dirs;
    bool complete = true;  // false when cut at the entry limit
    bool operator==(const Listing&) const = default;
  };

  // The folder's listing, enumerated again only when its modification time
  // changed; null for anything but a folder (a link to one included) or
  // when it cannot be listed. An unchanged folder answers the stored
  // listing itself, which stays as it is while the caller holds it.
  std::shared_ptr<const Listing> listing(const std::string& folder, std::int64_t maxEntries,
                                         const FileSystemFacade& fs);
  void keepOnly(const std::set<std::string>& folders);
  std::int64_t enumerationCount() const { return enumerationCount_; }

 private:
  std::map<std::string, std::pair<std::int64_t, std::shared_ptr<const Listing>>> entries_;
  std::int64_t enumerationCount_ = 0;
};

class TokenPathCache {
 public:
  std::string standardizedPath(const std::string& raw);
  void keepOnly(const std::set<std::string>& raws);

 private:
  std::map<std::string, std::string> standardized_;
};

}  // namespace oskel::engine
