#pragma once
// The last extraction of each data root of a database token source, with
// the signature of the database it came from, in memory and in one JSON
// file in the engine's cache folder, so that a root whose database did not
// change is not read again, not even after a restart:
//
//   {"version":4,"entries":{"<root>":{"signature":{...},"extraction":{...}}}}
//
// The sources decide when an entry is still valid (equal signature) and when
// to write. The file is replaced atomically, owner-only in an owner-only
// folder; a failed write keeps the old file and the next persist tries
// again. A file that is unreadable, over 8 MiB, undecodable or of another
// version counts as none; an entry with impossible figures is dropped.
// Not synchronised: each source owns its cache and uses it on its lane.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/core/access/staged_wal_copies.h"
#include "engine/core/tokens/root_extraction.h"

namespace oskel::engine {

class TokenExtractionCache {
 public:
  static constexpr std::int64_t kVersion = 4;
  static constexpr std::size_t kMaxFileBytes = 8'388'608;
  // Roots with more events stay in memory only and are read again after a restart.
  static constexpr std::size_t kMaxWrittenEvents = 100'000;
  static constexpr unsigned kFileMode = 0600;
  static constexpr unsigned kFolderMode = 0700;

  struct Entry {
    DatabaseFileSignature signature;
    RootExtraction extraction;
    bool operator==(const Entry&) const = default;
  };
  struct File {
    std::int64_t version = kVersion;
    std::map<std::string, Entry> entries;
  };

  // Loads the file when there is one. Never fails.
  explicit TokenExtractionCache(std::optional<std::string> fileURL = std::nullopt);

  const Entry* entryForRoot(const std::string& root) const;
  // Drops every other root and writes the file; without a file location
  // nothing is pruned. False when the file could not be written (the old
  // one stays).
  bool persist(const std::set<std::string>& keepingRoots);

  const std::optional<std::string>& fileURL() const { return fileURL_; }
  std::map<std::string, Entry> entries;

 private:
  std::optional<std::string> fileURL_;
};

Json toJson(const TokenExtractionCache::Entry& v);
void fromJson(const Json& j, TokenExtractionCache::Entry& out);
Json toJson(const TokenExtractionCache::File& v);
void fromJson(const Json& j, TokenExtractionCache::File& out);

}  // namespace oskel::engine
