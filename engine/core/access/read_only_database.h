#pragma once
// The handle through which the engine reads another program's SQLite
// database. Opening attaches it to a verified private copy (a generation),
// reusing the cached copy while the source is unchanged; the live file is
// never opened by SQLite. Queries must be single read-only statements of an
// allowed form, take text parameters only (always bound, never spliced into
// the text), are stopped by a budget of work and wall time, and return every
// row as a map from column name to text.
//
// A handle stays on its generation for its whole life; callers that want
// fresher data check `isCurrentSource` / `canReuseSnapshot` and open again.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/access/session_database_reading.h"
#include "engine/core/access/snapshot_generation_cache.h"

namespace oskel::engine {

class ReadOnlyDatabase final : public SessionDatabaseReading {
 public:
  using Row = SessionDatabaseReading::Row;

  // The query budget; SQLite's progress handler holds a pointer to it.
  struct Budget {
    std::int64_t ticks = 0;
    std::int64_t limit = kTickLimit;
    std::uint64_t deadlineNs = UINT64_MAX;
  };

  static constexpr int kProgressInstructions = 50000;
  static constexpr std::int64_t kTickLimit = 200;
  static constexpr std::uint64_t kQueryWallNs = 300000000;  // 300 ms
  static constexpr std::size_t kMaxRows = 100000;
  static constexpr std::int64_t kLargeCopyBytes = 67108864;  // 64 MiB
  static constexpr double kLargeCopyReuseSeconds = 10;

  // `location` is a path or a "file://" URL. Clone-only opens always end
  // with `sourceTooLarge` once the source's signature is taken.
  static DatabaseResult<std::shared_ptr<ReadOnlyDatabase>> open(const std::string& location,
                                                                bool cloneOnly = false);

  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;
  // Closes the connection, then releases the generation.
  ~ReadOnlyDatabase() override;

  QueryResult query(const std::string& statement,
                    const std::vector<std::string>& parameters) override;

  // The generation folder's name ("g-" and a UUID).
  std::string snapshotIdentity() const;
  const std::string& cacheKey() const { return cacheKey_; }
  // The generation folder in use.
  const std::string& snapshotDirectory() const { return snapshotDirectory_; }
  // The source at `location` still matches this handle's generation exactly.
  bool isCurrentSource(const std::string& location) const;
  // A new open of `location` would reuse this handle's generation.
  bool canReuseSnapshot(const std::string& location) const;

  // The generation was reused or kept although the source no longer matches
  // it: the source was mid-write, kept changing, or a young large copy was
  // reused.
  bool standsIn() const override { return standsIn_; }

  // The reader's view for memo keys: always the snapshot identity.
  std::optional<std::string> helperSnapshotIdentity() const override { return snapshotIdentity(); }

  // Tests on loaded machines widen the wall-time part of the budget (never
  // the work part) so that a row-limit check is not cut short by the clock.
  void setQueryWallLimitForTesting(std::uint64_t nanoseconds) { queryWallNs_ = nanoseconds; }

  static void prepareSnapshotStorage() { SnapshotGenerationCache::prepareSnapshotStorage(); }
  static void discardCachedSnapshot(const std::string& key) {
    SnapshotGenerationCache::dropCached(key);
  }

  // The path a location names, or nothing for a location that is not a file.
  static std::optional<std::string> filePath(const std::string& location);

 private:
  ReadOnlyDatabase() = default;
  void adopt(SnapshotConnection connection, std::shared_ptr<CacheEntry> entry);

  SnapshotConnection handle_;
  std::string snapshotDirectory_;
  std::shared_ptr<CacheEntry> generation_;
  std::string cacheKey_;
  std::unique_ptr<Budget> budget_ = std::make_unique<Budget>();
  std::uint64_t queryWallNs_ = kQueryWallNs;
  bool standsIn_ = false;
};

}  // namespace oskel::engine
