#pragma once
// Folder listings kept while the folder's stamp is unchanged and for at most
// 60 s: a change that leaves the folder's stamp alone is seen within that
// time. No lock: the owning source uses it only from inside its own scan.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/runtime_file_stamp.h"

namespace oskel::engine {

class RuntimeDirectoryCache {
 public:
  static constexpr std::size_t maxEntries = 128;
  static constexpr double lifetimeSeconds = 60;

  struct Entry {
    RuntimeFileStamp stamp;
    std::vector<std::string> names;
    base::Instant at;  // when the listing was made
    // Names this listing among all listings of every cache: a caller that
    // derives something from the names may keep it while the number holds.
    std::uint64_t number = 0;
  };

  // The folder's entry names (hidden ones included), from memory while the
  // listing is fresh; absent when the folder cannot be listed, and then
  // nothing is remembered.
  std::optional<std::vector<std::string>> names(const std::string& folder,
                                                const FileSystemFacade& fileManager,
                                                base::Instant now);
  // The same with the folder's stamp as the caller took it just before (none
  // when it could not be examined), so that a folder stat'ed once already is
  // not stat'ed again.
  std::optional<std::vector<std::string>> names(const std::string& folder,
                                                const FileSystemFacade& fileManager,
                                                base::Instant now,
                                                const std::optional<RuntimeFileStamp>& before);

  // The same listing, lent rather than copied: valid until the next call on
  // this cache; null when the folder cannot be listed. A listing that could
  // not be kept has a number of its own too, never given again.
  const Entry* listing(const std::string& folder, const FileSystemFacade& fileManager,
                       base::Instant now, const std::optional<RuntimeFileStamp>& before);

  std::map<std::string, Entry> entries;
  std::int64_t listings = 0;  // real listings made, for diagnostics

 private:
  Entry unkept_;  // the last listing that could not be kept, while it is lent
};

}  // namespace oskel::engine
