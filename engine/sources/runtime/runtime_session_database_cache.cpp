/*
 * Keeps opened database snapshots by path and hands each out as a store that remembers the rows of
 * its queries. A kept store is reused only while its snapshot still fits the location; when it is
 * replaced, its rows go with it.
 */
#include "engine/sources/runtime/runtime_session_database_cache.h"

#include <utility>

namespace oskel::engine {

class RuntimeSessionDatabaseCache::Store final : public SessionDatabaseReading {
 public:
  explicit Store(std::shared_ptr<ReadOnlyDatabase> database) : database_(std::move(database)) {}

  // Memo keys are the stores themselves, so no snapshot identity is offered.
  std::optional<std::string> helperSnapshotIdentity() const override { return std::nullopt; }

  QueryResult query(const std::string& statement,
                    const std::vector<std::string>& parameters) override {
    Query key{statement, parameters};
    if (auto it = rows_.find(key); it != rows_.end()) return it->second;
    auto result = database_->query(statement, parameters);
    if (!result.ok()) return result;  // failures are asked again next time
    if (rows_.size() >= maxMemoisedQueries) rows_.clear();
    // The key is moved only now, after its last use, while the rows are copied because the result
    // is still returned.
    rows_.emplace(std::move(key), result.value());
    return result;
  }

  bool canReuse(const std::string& location) const { return database_->canReuseSnapshot(location); }

 private:
  struct Query {
    // Parameters are part of the key, so one statement run with "1" and with "2" has two entries.
    std::string sql;
    std::vector<std::string> parameters;
    auto operator<=>(const Query&) const = default;
  };

  std::shared_ptr<ReadOnlyDatabase> database_;
  std::map<Query, Rows> rows_;
};

DatabaseResult<std::shared_ptr<SessionDatabaseReading>> RuntimeSessionDatabaseCache::store(
    const std::string& location) {
  auto path = ReadOnlyDatabase::filePath(location).value_or(location);
  if (auto it = stores_.find(path); it != stores_.end()) {
    if (it->second->canReuse(location)) return std::shared_ptr<SessionDatabaseReading>(it->second);
    // Callers that still hold the old store keep it alive through their shared pointer.
    stores_.erase(it);
  }
  ++opens_;
  auto database = ReadOnlyDatabase::open(location, cloneOnly_);
  if (!database.ok()) return database.error();
  auto store = std::make_shared<Store>(std::move(database).value());
  // A ninth path evicts the first in path order, not the oldest or least used.
  if (stores_.size() >= maxStores) stores_.erase(stores_.begin());
  stores_.insert_or_assign(path, store);
  return std::shared_ptr<SessionDatabaseReading>(store);
}

std::vector<std::string> RuntimeSessionDatabaseCache::storedPaths() const {
  std::vector<std::string> out;
  for (const auto& [path, store] : stores_) out.push_back(path);
  return out;
}

}  // namespace oskel::engine
