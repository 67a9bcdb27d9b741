#pragma once
// A queryable read-only copy of an agent's SQLite database, kept across scans
// while the live database is unchanged. Each store wraps one private snapshot
// and memoises the rows of the queries run on it, so a repeated question on
// an unchanged database costs a map lookup; a new snapshot starts with an
// empty memo. Used from its owner's pass only: no lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/access/read_only_database.h"
#include "engine/core/access/session_database_reading.h"

namespace oskel::engine {

class RuntimeSessionDatabaseCache {
 public:
  static constexpr std::size_t maxStores = 8;
  static constexpr std::size_t maxMemoisedQueries = 1024;

  explicit RuntimeSessionDatabaseCache(bool cloneOnly = false) : cloneOnly_(cloneOnly) {}

  // The store of the database at `location` (a path or "file://" URL): the
  // kept one while its snapshot can be reused, else a new snapshot. A
  // snapshot that cannot be opened answers its error and leaves no entry.
  DatabaseResult<std::shared_ptr<SessionDatabaseReading>> store(const std::string& location);

  // Owners drop the stores of databases they no longer read.
  void remove(const std::string& path) { stores_.erase(path); }
  std::vector<std::string> storedPaths() const;

  // Snapshots opened so far.
  std::int64_t opens() const { return opens_; }

 private:
  class Store;

  bool cloneOnly_ = false;
  std::map<std::string, std::shared_ptr<Store>> stores_;  // ascending path order
  std::int64_t opens_ = 0;
};

}  // namespace oskel::engine
