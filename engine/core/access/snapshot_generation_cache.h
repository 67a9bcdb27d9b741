#pragma once
// Generations: verified private copies of a live database, opened read-only
// and kept in a process-wide cache keyed by source, so that handles on an
// unchanged source share one copy. A generation leaves the cache when a newer
// one replaces it, when its key is dropped or when the cache is over its
// limits (8 generations, 1 GiB); its folder goes as soon as no handle uses it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/time.h"
#include "engine/core/access/database_snapshot_copy.h"

struct sqlite3;

namespace oskel::engine {

// An open read-only SQLite connection on a copy; closed when it goes.
struct SnapshotConnectionCloser {
  void operator()(sqlite3* db) const;
};
using SnapshotConnection = std::unique_ptr<sqlite3, SnapshotConnectionCloser>;

struct CacheEntry {
  SourceSignature signature;
  GenerationFolder folder;
  std::string directory;     // the generation folder's path
  std::string databasePath;  // its "main.db"
  std::int64_t bytes = 0;
  std::uint64_t lastUse = 0;
  base::Instant builtAt;
  int liveHandles = 0;
  bool retired = false;
};

struct BuiltGeneration {
  SnapshotConnection connection;
  std::shared_ptr<CacheEntry> entry;
};

class SnapshotGenerationCache {
 public:
  static constexpr std::uint32_t snapshotRetryMicros = 20000;
  static constexpr int kAttempts = 5;
  static constexpr std::size_t kMaxGenerations = 8;
  static constexpr std::int64_t kMaxCachedBytes = 1073741824;  // 1 GiB
  static constexpr std::int64_t kQuickCheckUpTo = 67108864;    // 64 MiB
  static constexpr int kBusyTimeoutMs = 250;
  static constexpr int kMaxStatementBytes = 1048576;

  // Makes the snapshot root (sweeping those of dead engines); failures are
  // ignored. The engine calls it once at start.
  static void prepareSnapshotStorage();
  static void discardCachedSnapshot(const std::string& key);

  // Builds a generation of the source and installs it under `key`; the entry
  // comes back with one live handle.
  static DatabaseResult<BuiltGeneration> buildAndInstall(const std::string& canonicalPath,
                                                         const std::string& key, bool cloneOnly);
  static DatabaseResult<SnapshotConnection> openSnapshot(const std::string& databasePath);
  // A handle stops using a generation.
  static void release(const std::shared_ptr<CacheEntry>& entry);
  static void dropCached(const std::string& key);

  // The cache's entry under `key`, if any. Callers hold `cacheLock`.
  static std::shared_ptr<CacheEntry> entryLocked(const std::string& key);
  // Advances the use clock; callers hold `cacheLock`.
  static std::uint64_t tickLocked();

  // For tests and reports.
  static std::size_t cachedCount();
};

}  // namespace oskel::engine
