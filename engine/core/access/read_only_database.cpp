/*
 * Opens a source database through a private copy and runs bounded queries on it. An open turns the
 * location into a canonical path, takes the source's signature and, under the cache lock, decides
 * whether the cached generation can serve; otherwise it builds a new one, with the earlier
 * generation as a last resort. A generation's count of live handles is raised before its file is
 * opened and given back by release, on failure or when the handle is destroyed. Queries share one
 * budget object, reset for each, which SQLite's progress handler checks while a statement runs.
 */
#include "engine/core/access/read_only_database.h"

#include <sqlite3.h>

#include "engine/core/access/scan_performance.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/sql_statement_filter.h"

namespace oskel::engine {
namespace {

using Kind = ReadOnlyDatabaseError::Kind;

// SQLite's text describes the latest error on the connection, so it is read before any further
// call on the handle can replace it.
std::string message(sqlite3* db, int rc) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return std::string(text != nullptr ? text : "unknown") + " (rc=" + std::to_string(rc) + ")";
}

// A nonzero return makes SQLite interrupt the running statement. The tick is counted before the
// test, so call 200 still passes and call 201 stops: about 200 × 50,000 = 10 million instructions,
// unless the deadline comes first.
int progressHandler(void* context) {
  auto* budget = static_cast<ReadOnlyDatabase::Budget*>(context);
  if (budget == nullptr) return 0;
  budget->ticks += 1;
  if (budget->ticks > budget->limit) return 1;
  return budget->deadlineNs < clock_gettime_nsec_np(kClockMonotonicRaw) ? 1 : 0;
}

// A large copy is made again at most every ten seconds while its source
// keeps changing.
bool youngLargeCopy(const CacheEntry& entry) {
  // The age turns negative when the clock is set back; such a copy does not count as young, or it
  // could be reused for far longer than ten seconds.
  double age = base::now() - entry.builtAt;
  return entry.bytes > ReadOnlyDatabase::kLargeCopyBytes && age >= 0 &&
         age <= ReadOnlyDatabase::kLargeCopyReuseSeconds;
}

bool fileExists(const std::string& path) {
  WinStat st;
  return WinPosix::stat(path, true, st) == 0;
}

// Two lowercase digits per byte, high half first: the bytes 10 and 255 become "0x0aff".
void appendHex(std::string& out, const unsigned char* bytes, int count) {
  static const char* digits = "0123456789abcdef";
  out += "0x";
  for (int i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
}

}  // namespace

std::optional<std::string> ReadOnlyDatabase::filePath(const std::string& location) {
  std::string path = location;
  if (location.rfind("file://", 0) == 0) {
    path = location.substr(7);
    if (!path.empty() && path[0] != '/') {
      // "file://host/path": only the local host names a file here.
      auto slash = path.find('/');
      std::string host = path.substr(0, slash);
      if (host != "localhost" || slash == std::string::npos) return std::nullopt;
      path = path.substr(slash);
    }
  } else if (auto colon = location.find("://");
             colon != std::string::npos && colon > 0 && location.find('/') > colon) {
    return std::nullopt;  // another scheme
  }
  if (path.empty()) return std::nullopt;
  return path;
}

DatabaseResult<std::shared_ptr<ReadOnlyDatabase>> ReadOnlyDatabase::open(
    const std::string& location, bool cloneOnly) {
  std::shared_ptr<ReadOnlyDatabase> db(new ReadOnlyDatabase());
  auto path = filePath(location);
  if (!path) return ReadOnlyDatabaseError::of(Kind::invalidURL);
  auto canonical = DatabaseSnapshotCopy::canonicalize(*path);
  if (!canonical) return canonical.error();
  const std::string& p = *canonical;
  // A path cannot contain a NUL, so the prefixed key never equals the key of an ordinary open, and
  // the two kinds keep separate cache entries.
  const std::string key = cloneOnly ? std::string("clone-only") + '\0' + p : p;
  db->cacheKey_ = key;

  auto signature = DatabaseSnapshotCopy::openSource(p);
  std::optional<SourceSignature> s;
  if (signature) {
    s = signature->signature;
    // Only the signature is needed from here on, so the source is closed before the cache lock is
    // taken.
    signature->close();
  }

  std::shared_ptr<CacheEntry> previous;
  bool reuse = false;
  {
    std::unique_lock guard(DatabaseSnapshotCopy::cacheLock());
    previous = SnapshotGenerationCache::entryLocked(key);
    bool copyExists = previous && fileExists(previous->databasePath);
    if (s) {
      reuse = copyExists && (DatabaseSnapshotCopy::readsSame(previous->signature, *s) ||
                             youngLargeCopy(*previous));
    } else if (std::holds_alternative<SourceIncoherent>(signature.error())) {
      reuse = copyExists;  // mid-transaction: the last good copy stands in
    } else {
      // dropCached is called without the lock held, here and after a failed open further down.
      guard.unlock();
      SnapshotGenerationCache::dropCached(key);
      return std::get<ReadOnlyDatabaseError>(signature.error());
    }
    if (reuse) {
      previous->lastUse = SnapshotGenerationCache::tickLocked();
      // Counted while the lock is still held, so that the generation is already marked as in use
      // when its file is opened outside the lock.
      previous->liveHandles += 1;
    }
  }

  if (reuse) {
    auto connection = SnapshotGenerationCache::openSnapshot(previous->databasePath);
    if (connection) {
      db->adopt(std::move(*connection), previous);
      db->standsIn_ = !s || !DatabaseSnapshotCopy::readsSame(previous->signature, *s);
      return db;
    }
    // The cached copy did not open: give back the count taken above, drop the entry and clear the
    // pointer, so that the last resort below does not try the same copy again.
    SnapshotGenerationCache::release(previous);
    SnapshotGenerationCache::dropCached(key);
    previous = nullptr;
  }

  auto built = SnapshotGenerationCache::buildAndInstall(p, key, cloneOnly);
  if (built) {
    db->adopt(std::move(built->connection), built->entry);
    return db;
  }
  // Only a source that kept changing falls back to the earlier generation. Any other error, such
  // as a source that is too large, goes to the caller even if an older copy exists.
  if (built.error().kind != Kind::snapshotIncoherent || !previous) return built.error();

  // The source kept moving: an earlier generation is better than none.
  {
    std::lock_guard guard(DatabaseSnapshotCopy::cacheLock());
    // The lock was free during the build, so the earlier copy may have been removed; its file is
    // checked again before the generation is counted.
    if (!fileExists(previous->databasePath))
      return ReadOnlyDatabaseError::of(Kind::snapshotIncoherent);
    previous->liveHandles += 1;
  }
  auto connection = SnapshotGenerationCache::openSnapshot(previous->databasePath);
  if (!connection) {
    SnapshotGenerationCache::release(previous);
    return ReadOnlyDatabaseError::of(Kind::snapshotIncoherent);
  }
  db->adopt(std::move(*connection), previous);
  db->standsIn_ = true;
  return db;
}

// The directory is read before the entry is moved from. The progress handler keeps a raw pointer
// to the budget, which therefore lives on the heap for as long as this handle does.
void ReadOnlyDatabase::adopt(SnapshotConnection connection, std::shared_ptr<CacheEntry> entry) {
  handle_ = std::move(connection);
  snapshotDirectory_ = entry->directory;
  generation_ = std::move(entry);
  sqlite3_progress_handler(handle_.get(), kProgressInstructions, progressHandler, budget_.get());
}

ReadOnlyDatabase::~ReadOnlyDatabase() {
  handle_.reset();  // the connection closes before the generation may go
  SnapshotGenerationCache::release(generation_);
}

std::string ReadOnlyDatabase::snapshotIdentity() const {
  return generation_ ? generation_->folder.name : "";
}

// Checks the text, prepares, checks again on the compiled statement, binds, steps through the rows
// and then builds the maps. A failure on the way returns an error and no partial rows.
ReadOnlyDatabase::QueryResult ReadOnlyDatabase::query(const std::string& statement,
                                                      const std::vector<std::string>& parameters) {
  sqlite3* db = handle_.get();
  if (db == nullptr) return ReadOnlyDatabaseError::of(Kind::unreadableOrCorrupt);
  if (!validateStatementText(statement)) return ReadOnlyDatabaseError::of(Kind::invalidStatement);
  ScanWork::add(ScanWork::Counter::statements, 1);

  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, statement.c_str(), -1, &raw, &tail);
  // Owns the statement from here, so every return below finalizes it; finalizing null does
  // nothing.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  // Success with a null statement means that the text held nothing to run, for instance only a
  // comment.
  if (rc != SQLITE_OK || raw == nullptr) return ReadOnlyDatabaseError::sqlite(message(db, rc));

  // SQLite compiles just the first statement and points the tail behind it. Anything left there
  // after the trivia is refused instead of being silently ignored.
  SQLScanner rest(tail != nullptr ? std::string_view(tail) : std::string_view());
  rest.skipTrivia();
  if (!rest.atEnd()) return ReadOnlyDatabaseError::of(Kind::invalidStatement);
  if (sqlite3_stmt_readonly(raw) == 0) return ReadOnlyDatabaseError::of(Kind::invalidStatement);
  // A parameter without a value would be bound to NULL and change the result without an error, so
  // the counts must agree.
  if (sqlite3_bind_parameter_count(raw) != static_cast<int>(parameters.size()))
    return ReadOnlyDatabaseError::of(Kind::invalidStatement);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    rc = sqlite3_bind_text(raw, static_cast<int>(i + 1), parameters[i].c_str(), -1,
                           SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return ReadOnlyDatabaseError::sqlite(message(db, rc));
  }

  // Ticks and deadline start afresh, so one query does not use up the allowance of the next on the
  // same handle.
  budget_->ticks = 0;
  budget_->limit = kTickLimit;
  budget_->deadlineNs = clock_gettime_nsec_np(kClockMonotonicRaw) + queryWallNs_;

  // Column names do not change between rows of one statement.
  const int columns = sqlite3_column_count(raw);
  std::vector<std::string> names(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(raw, i);
    names[static_cast<std::size_t>(i)] = name != nullptr ? name : "col" + std::to_string(i);
  }

  // Values are gathered into one buffer while the statement runs, and turned
  // into rows only after it has finished, so that the time budget is spent
  // on the statement rather than on building maps.
  struct Cell {
    int column;
    std::size_t offset;
    std::size_t length;
  };
  std::string arena;
  std::vector<Cell> cells;
  // For each row, the number of cells gathered up to its end. With three columns, a first row
  // holding one NULL and a full second row give 2 and 5. A row of NULLs repeats the previous end
  // and still becomes an empty map.
  std::vector<std::size_t> rowEnds;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    // Exactly 100,000 rows are allowed; one more turns the whole result into an error, so a caller
    // never takes a cut-off list for a complete one.
    if (rowEnds.size() >= kMaxRows) {
      // Every stepped row counts, the one over the limit included.
      ScanWork::add(ScanWork::Counter::rows, static_cast<std::int64_t>(rowEnds.size()) + 1);
      return ReadOnlyDatabaseError::of(Kind::resultLimitExceeded);
    }
    for (int i = 0; i < columns; ++i) {
      int type = sqlite3_column_type(raw, i);
      // A NULL leaves no cell, so its column is missing from the row's map, which keeps it apart
      // from empty text. The type is read first because it is no longer defined once a value has
      // been converted.
      if (type == SQLITE_NULL) continue;
      std::size_t offset = arena.size();
      if (type == SQLITE_BLOB && sqlite3_column_bytes(raw, i) > 0) {
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(raw, i));
        appendHex(arena, blob, sqlite3_column_bytes(raw, i));
      } else {
        const unsigned char* text = sqlite3_column_text(raw, i);
        if (text == nullptr) continue;
        // The length is asked for after the text: numbers are converted to text by that call, and
        // the byte count then refers to the converted form. It also keeps text with NULs inside
        // whole.
        arena.append(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(raw, i)));
      }
      cells.push_back({i, offset, arena.size() - offset});
    }
    rowEnds.push_back(cells.size());
  }
  ScanWork::add(ScanWork::Counter::rows, static_cast<std::int64_t>(rowEnds.size()));
  // A statement stopped by the budget ends here too, with SQLite's interrupt code, and the rows
  // gathered so far are discarded.
  if (rc != SQLITE_DONE) return ReadOnlyDatabaseError::sqlite(message(db, rc));

  std::vector<Row> rows(rowEnds.size());
  std::size_t cell = 0;
  for (std::size_t r = 0; r < rowEnds.size(); ++r) {
    Row& row = rows[r];
    // The cell index runs on from row to row; each row takes the cells up to its own end.
    for (; cell < rowEnds[r]; ++cell) {
      // A later column of the same name wins.
      const Cell& c = cells[cell];
      row.insert_or_assign(names[static_cast<std::size_t>(c.column)],
                           arena.substr(c.offset, c.length));
    }
    std::int64_t bytes = 0;
    // Counts the values kept in the map, not the column names or a value replaced by a later
    // column.
    for (const auto& [k, v] : row) bytes += static_cast<std::int64_t>(v.size());
    ScanWork::add(ScanWork::Counter::resultBytes, bytes);
  }
  return rows;
}

namespace {

struct CurrentSource {
  std::string canonical;
  OpenedSource opened;
};

// The source file a location names now, opened; absent when it cannot be.
std::optional<CurrentSource> currentSource(const std::string& location) {
  auto path = ReadOnlyDatabase::filePath(location);
  if (!path) return std::nullopt;
  auto canonical = DatabaseSnapshotCopy::canonicalize(*path);
  if (!canonical) return std::nullopt;
  auto s = DatabaseSnapshotCopy::openSource(*canonical);
  if (!s) return std::nullopt;
  return CurrentSource{std::move(*canonical), std::move(*s)};
}

}  // namespace

// Opens the source afresh on each call and compares signatures. A location that cannot be opened
// counts as changed.
bool ReadOnlyDatabase::isCurrentSource(const std::string& location) const {
  if (!generation_) return false;
  auto s = currentSource(location);
  return s && DatabaseSnapshotCopy::readsSame(generation_->signature, s->opened.signature);
}

bool ReadOnlyDatabase::canReuseSnapshot(const std::string& location) const {
  if (!generation_) return false;
  auto s = currentSource(location);
  if (!s) return false;
  std::lock_guard guard(DatabaseSnapshotCopy::cacheLock());
  if (DatabaseSnapshotCopy::readsSame(generation_->signature, s->opened.signature)) return true;
  // The young-copy exception holds only while the cache still has this very generation, compared
  // by pointer; once another has replaced it, a new open would get that one.
  return SnapshotGenerationCache::entryLocked(s->canonical) == generation_ &&
         youngLargeCopy(*generation_);
}

}  // namespace oskel::engine
