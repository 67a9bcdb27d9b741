#pragma once
// The last extraction of each data root of a database token source, with
// the signature of the database it came from, in memory and in one JSON
// file in the engine's cache folder, so that a root whose database did not
// change is not read again, not even after a restart:
//
//   {"version":4,"entries":{"<root>":{"signature":{...},"extraction":{...}}}}
//
// The sources decide when an entry is still valid (equal signature), store
// the entries they read, and ask for the file to be written once a scan.
// The file is replaced atomically, owner-only in an owner-only folder, and
// only when what it would hold changed: a restart that finds every root it
// wrote as it was writes nothing. A failed write keeps the old file and the
// next persist tries again. A file that is unreadable, over 8 MiB,
// undecodable or of another version counts as none; an entry with
// impossible figures is dropped. Entries are coded straight between their
// records and the file's bytes, the same bytes the JSON writer gives for
// their tree. Not synchronised: each source owns its cache and uses it on
// its lane.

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
  // Sets or replaces the entry of `root`.
  void store(const std::string& root, Entry entry);
  // Drops every other root and writes the file when what it would hold
  // changed; without a file location nothing is pruned. The roots the file
  // held keep their place in it; another is added while it fits. False
  // when the file could not be written (the old one stays).
  bool persist(const std::set<std::string>& keepingRoots);

  const std::optional<std::string>& fileURL() const { return fileURL_; }
  const std::map<std::string, Entry>& entries() const { return entries_; }

 private:
  std::optional<std::string> fileURL_;
  std::map<std::string, Entry> entries_;
  // The roots whose entries the file holds as they are in memory, and its
  // size; `fileStale_` when it holds something memory no longer does (or
  // there is no good file).
  std::set<std::string> inFile_;
  std::size_t fileBytes_ = 0;
  bool fileStale_ = true;
  // Roots left out of the last write for want of room, with their size in
  // the file, until they are stored anew.
  std::map<std::string, std::size_t> leftOut_;
};

Json toJson(const TokenExtractionCache::Entry& v);
void fromJson(const Json& j, TokenExtractionCache::Entry& out);
Json toJson(const TokenExtractionCache::File& v);
void fromJson(const Json& j, TokenExtractionCache::File& out);

}  // namespace oskel::engine
