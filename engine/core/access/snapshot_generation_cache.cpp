#include "engine/core/access/snapshot_generation_cache.h"

#include <sqlite3.h>

#include <vector>

#include "base/never_destroyed.h"
#include "engine/core/access/scan_performance.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

using Kind = ReadOnlyDatabaseError::Kind;

std::map<std::string, std::shared_ptr<CacheEntry>>& cache() {
  static base::NeverDestroyed<std::map<std::string, std::shared_ptr<CacheEntry>>> c;
  return *c;
}
std::uint64_t lruClock = 0;

std::optional<std::string> execScalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::optional<std::string> out;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && stmt != nullptr) {
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      if (text != nullptr) out = reinterpret_cast<const char*>(text);
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

// Deletes a retired generation's folder once no handle uses it. Callers hold
// `cacheLock`.
void retireLocked(const std::shared_ptr<CacheEntry>& entry) {
  entry->retired = true;
  if (entry->liveHandles <= 0) DatabaseSnapshotCopy::removeGeneration(entry->folder);
}

void evictIfNeededLocked(std::size_t maxCount, std::int64_t maxBytes,
                         const std::string& protectedKey) {
  std::size_t count = cache().size();
  std::int64_t total = 0;
  for (const auto& [key, entry] : cache()) total += entry->bytes;
  while (count > maxCount || total > maxBytes) {
    auto victim = cache().end();
    for (auto it = cache().begin(); it != cache().end(); ++it) {
      if (it->first == protectedKey) continue;
      if (victim == cache().end() || it->second->lastUse < victim->second->lastUse) victim = it;
    }
    if (victim == cache().end()) return;
    auto entry = victim->second;
    cache().erase(victim);
    retireLocked(entry);
    count -= 1;
    total -= entry->bytes;
  }
}

// A copy that opens, lists its schema and (when small) passes SQLite's quick
// check; otherwise nothing.
std::optional<SnapshotConnection> openAndProbe(const std::string& databasePath,
                                               std::int64_t bytes) {
  auto opened = SnapshotGenerationCache::openSnapshot(databasePath);
  if (!opened) return std::nullopt;
  SnapshotConnection db = std::move(*opened);
  if (!execScalar(db.get(), "SELECT count(*) FROM sqlite_master")) return std::nullopt;
  if (bytes <= SnapshotGenerationCache::kQuickCheckUpTo &&
      execScalar(db.get(), "PRAGMA quick_check") != "ok")
    return std::nullopt;
  return db;
}

struct Built {
  SnapshotConnection connection;
  std::shared_ptr<CacheEntry> entry;
};

DatabaseResult<Built> buildSnapshot(const std::string& path, const std::string& key,
                                    bool cloneOnly) {
  auto root = DatabaseSnapshotCopy::snapshotCacheRoot();
  if (!root) return root.error();
  bool incoherent = false;
  for (int attempt = 0; attempt < SnapshotGenerationCache::kAttempts; ++attempt) {
    if (attempt > 0) WinPosix::usleep(SnapshotGenerationCache::snapshotRetryMicros);
    GenerationFolder folder = DatabaseSnapshotCopy::newGenerationFolder(*root, key);
    auto copied = [&] {
      auto span = ScanPerformance::begin("snapshot.copy");
      return DatabaseSnapshotCopy::copyCoherent(path, key, folder, cloneOnly);
    }();
    if (!copied) {
      DatabaseSnapshotCopy::removeGeneration(folder);
      if (std::holds_alternative<SourceIncoherent>(copied.error())) {
        incoherent = true;
        continue;
      }
      return std::get<ReadOnlyDatabaseError>(copied.error());
    }
    auto probed = [&] {
      auto span = ScanPerformance::begin("snapshot.probe");
      return openAndProbe(folder.databasePath(), copied->bytes);
    }();
    if (!probed) {
      DatabaseSnapshotCopy::removeGeneration(folder);
      continue;
    }
    ScanWork::add(ScanWork::Counter::snapshotCopies, 1);
    ScanWork::add(ScanWork::Counter::snapshotLogicalBytes, copied->bytes);
    auto entry = std::make_shared<CacheEntry>();
    entry->signature = copied->signature;
    entry->folder = folder;
    entry->directory = folder.path();
    entry->databasePath = folder.databasePath();
    entry->bytes = copied->bytes;
    {
      std::lock_guard guard(DatabaseSnapshotCopy::cacheLock());
      entry->lastUse = SnapshotGenerationCache::tickLocked();
    }
    entry->builtAt = base::now();
    entry->liveHandles = 1;
    return Built{std::move(*probed), std::move(entry)};
  }
  return ReadOnlyDatabaseError::of(incoherent ? Kind::snapshotIncoherent
                                              : Kind::unreadableOrCorrupt);
}

}  // namespace

void SnapshotConnectionCloser::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

void SnapshotGenerationCache::prepareSnapshotStorage() {
  (void)DatabaseSnapshotCopy::snapshotCacheRoot();
}

void SnapshotGenerationCache::discardCachedSnapshot(const std::string& key) {
  dropCached(key);
}

std::uint64_t SnapshotGenerationCache::tickLocked() {
  return ++lruClock;
}

std::shared_ptr<CacheEntry> SnapshotGenerationCache::entryLocked(const std::string& key) {
  auto it = cache().find(key);
  return it == cache().end() ? nullptr : it->second;
}

std::size_t SnapshotGenerationCache::cachedCount() {
  std::lock_guard guard(DatabaseSnapshotCopy::cacheLock());
  return cache().size();
}

DatabaseResult<BuiltGeneration> SnapshotGenerationCache::buildAndInstall(const std::string& path,
                                                                         const std::string& key,
                                                                         bool cloneOnly) {
  auto built = buildSnapshot(path, key, cloneOnly);
  if (!built) return built.error();
  std::lock_guard guard(DatabaseSnapshotCopy::cacheLock());
  auto old = entryLocked(key);
  if (old && old->directory != built->entry->directory) retireLocked(old);
  cache()[key] = built->entry;
  evictIfNeededLocked(kMaxGenerations, kMaxCachedBytes, key);
  return BuiltGeneration{std::move(built->connection), built->entry};
}

DatabaseResult<SnapshotConnection> SnapshotGenerationCache::openSnapshot(
    const std::string& databasePath) {
  ScanWork::add(ScanWork::Counter::databaseOpens, 1);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(databasePath.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  SnapshotConnection db(raw);
  if (rc != SQLITE_OK)
    return ReadOnlyDatabaseError::sqlite("open snapshot rc=" + std::to_string(rc));
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db.get(), SQLITE_LIMIT_SQL_LENGTH, kMaxStatementBytes);
  (void)execScalar(db.get(), "PRAGMA query_only=ON");
  (void)execScalar(db.get(), "PRAGMA trusted_schema=OFF");
  return db;
}

void SnapshotGenerationCache::release(const std::shared_ptr<CacheEntry>& entry) {
  if (!entry) return;
  std::lock_guard guard(DatabaseSnapshotCopy::cacheLock());
  entry->liveHandles -= 1;
  if (entry->liveHandles <= 0 && entry->retired)
    DatabaseSnapshotCopy::removeGeneration(entry->folder);
}

void SnapshotGenerationCache::dropCached(const std::string& key) {
  std::lock_guard guard(DatabaseSnapshotCopy::cacheLock());
  auto it = cache().find(key);
  if (it == cache().end()) return;
  auto entry = it->second;
  cache().erase(it);
  retireLocked(entry);
}

}  // namespace oskel::engine
