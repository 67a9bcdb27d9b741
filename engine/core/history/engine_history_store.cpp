// Opening the history file, the persistence state, and observation coverage.

#include "engine/core/history/engine_history_store.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/crypto.h"
#include "base/file_io.h"
#include "engine/core/history/history_platform.h"
#include "engine/core/history/history_schema.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {
namespace {

constexpr int kSqliteError = 1;
constexpr int kSqlitePerm = 3;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteMisuse = 21;
// SQLite writes its version as major * 1000000 + minor * 1000 + patch, so this is 3.37.0, the
// first release with STRICT tables.
constexpr int kStrictTablesVersion = 3037000;
constexpr const char* kCoverageJSON = R"({"basis":"observed-span","continuousProof":false})";
constexpr const char* kRuntimeChannel = "runtime-observation";

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".". The root is its own folder, which is
// how the walk in resolvesToItself knows that it has reached the top.
std::string folderOf(const std::string& file) {
  auto slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// Works on the text alone: "." and ".." are folded without following links, so a link in the path
// is still there to be found. If no absolute form can be had, the path is normalized as given.
std::string lexicalAbsolute(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  // "/" between components on every system: the resolved path it is
  // compared with is written that way.
  std::string text =
      (ec ? std::filesystem::path(path) : absolute).lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The path, or its nearest existing ancestor, resolves to itself: no link on
// the way.
bool resolvesToItself(const std::string& path) {
  std::string at = lexicalAbsolute(path);
  // Climbs from the path towards the root until something exists. The bound ends the walk on an
  // absurdly deep path, which then counts as not resolving.
  for (int depth = 0; depth < 256; ++depth) {
    auto kind = history_platform::kindOf(at);
    if (kind == history_platform::PathKind::link) return false;
    // A kind that could not be determined also lands here, and the path must then prove itself by
    // resolving.
    if (kind != history_platform::PathKind::missing) {
      // Comparing the whole resolved path also catches a link higher up, which the kind of the
      // last component does not show.
      auto resolved = base::realPath(at);
      return resolved && *resolved == at;
    }
    auto parent = folderOf(at);
    if (parent == at) return true;
    at = parent;
  }
  return false;
}

// A path whose kind cannot be determined counts as absent.
bool exists(const std::string& path) {
  auto kind = history_platform::kindOf(path);
  return kind && *kind != history_platform::PathKind::missing;
}

}  // namespace

// Does not open the history: the state stays pending until the first call that needs the
// connection. A disabled store starts as disabled, and connection() refuses it.
EngineHistoryStore::EngineHistoryStore(std::string file, std::optional<std::string> finishedFile,
                                       std::optional<std::string> archiveDirectory, bool enabled,
                                       Configure configure)
    : file_(std::move(file)),
      enabled_(enabled),
      configure_(std::move(configure)),
      state_(Persistence::of(enabled ? Persistence::Kind::pending : Persistence::Kind::disabled)),
      finishedFile_(std::move(finishedFile)),
      archiveDirectory_(std::move(archiveDirectory)),
      cardReaderInstance_(base::randomUuidString()) {}

EngineHistoryStore::~EngineHistoryStore() = default;

std::string EngineHistoryStore::defaultFile(const std::string& stateRoot) {
  return stateRoot + "/Engine/history.sqlite";
}

EngineHistoryStore::Persistence EngineHistoryStore::persistence() {
  std::lock_guard guard(lock_);
  return state_;
}

std::int64_t EngineHistoryStore::ioStatementCount() {
  std::lock_guard guard(lock_);
  return database_ ? database_->statementCount() : 0;
}

std::uint64_t EngineHistoryStore::dayRunRevision() {
  std::lock_guard guard(lock_);
  return runRevision_;
}

std::uint64_t EngineHistoryStore::projectHistoryRevision(const std::string& projectID) {
  std::lock_guard guard(lock_);
  auto it = projectRevisions_.find(projectID);
  return it == projectRevisions_.end() ? 0 : it->second;
}

// JSON errors are shown as fixed texts; other errors show their own message.
std::string EngineHistoryStore::failureReason(const std::exception& error) {
  if (dynamic_cast<const base::JsonDecodeError*>(&error))
    return "History structural decoding failed";
  if (dynamic_cast<const base::JsonEncodeError*>(&error))
    return "History structural encoding failed";
  return error.what();
}

// A successful write does not hide a failed legacy import: while importFailure_ is set, the state
// stays notPersisted with that reason.
void EngineHistoryStore::savedState() {
  state_ = importFailure_ ? Persistence::notPersisted(*importFailure_)
                          : Persistence::of(Persistence::Kind::persisted);
}

void EngineHistoryStore::metadata(HistoryDatabase& database, const std::string& key,
                                  const std::string& value) {
  database.execute(
      "INSERT INTO metadata VALUES (?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
      {HistorySQLValue::text(key), HistorySQLValue::text(value)});
}

// The caller holds lock_. The disabled and main-thread refusals come before attempted_ is set, so
// a call from the wrong thread does not use up the single attempt to open.
HistoryDatabase& EngineHistoryStore::connection() {
  if (!enabled_) throw HistoryDatabaseError(kSqliteMisuse, "disabled");
  if (history_platform::isMainThread())
    throw HistoryDatabaseError(kSqliteMisuse, "main-thread access");
  if (database_) return *database_;
  // The file is tried once: a later call is told the history is unavailable,
  // and why, rather than meeting the opening's failure as if it were its own.
  if (attempted_)
    throw HistoryDatabaseError(kSqliteMisuse,
                               "unavailable: " + openFailure_.value_or("history not opened"));
  attempted_ = true;
  try {
    return openLocked();
  } catch (const std::exception& e) {
    openFailure_ = failureReason(e);
    state_ = Persistence::unavailable(*openFailure_);
    throw;
  }
}

// The order matters: links, schema version, metadata and integrity are checked before a folder is
// created, a permission changed or a migration run, so a refused file has not been altered by the
// later steps.
HistoryDatabase& EngineHistoryStore::openLocked() {
  if (HistoryDatabase::linkedVersionNumber() < kStrictTablesVersion)
    throw HistoryDatabaseError(kSqliteError, "STRICT unsupported");
  const std::string folder = folderOf(file_);
  // SQLite keeps its write-ahead log and shared memory in files named after the database, so a
  // link in place of either would lead writes elsewhere just as a link to the database would.
  for (const std::string& path : {folder, file_, file_ + "-wal", file_ + "-shm"}) {
    if (!resolvesToItself(path))
      throw HistoryDatabaseError(kSqlitePerm, "symlink path",
                                 "the history folder or one of its files is reached through a "
                                 "symbolic link");
  }
  if (exists(file_)) {
    // A file we cannot vouch for is left exactly as it is.
    HistoryDatabase check(file_, true);
    auto version = check.query("PRAGMA user_version");
    std::optional<std::int64_t> v =
        version.empty() || version[0].empty() ? std::nullopt : version[0][0].asInteger();
    if (v && *v > HistorySchema::kCurrentVersion)
      throw HistoryDatabaseError(kSqliteError, "newer schema " + std::to_string(*v));
    // A database that was never migrated reports version 0 and may have no metadata table to ask,
    // so these keys are required from version 1 on.
    if (v && *v >= 1) {
      for (const char* key : {"contract_version", "identity_rules_version"}) {
        auto rows =
            check.query("SELECT value FROM metadata WHERE key=?", {HistorySQLValue::text(key)});
        if (rows.empty() || rows[0].empty() || rows[0][0] != HistorySQLValue::text("1"))
          throw HistoryDatabaseError(kSqliteError, std::string("unsupported metadata ") + key);
      }
    }
    if (!check.query("PRAGMA foreign_key_check").empty())
      throw HistoryDatabaseError(kSqliteCorrupt, "corrupt");
    auto quick = check.query("PRAGMA quick_check");
    if (quick.empty() || quick[0].empty() || quick[0][0] != HistorySQLValue::text("ok"))
      throw HistoryDatabaseError(kSqliteCorrupt, "corrupt");
  }
  if (exists(folder)) {
    auto mode = history_platform::permissions(folder);
    // Tests the owner's write bit: 0555 & 0200 is 0 and is refused, 0755 & 0200 is not. This has
    // to come before the folder is set to 0700, which would turn the bit on and hide a folder made
    // read-only.
    if (!mode || (*mode & 0200) == 0)
      throw HistoryDatabaseError(kSqliteReadOnly, "read-only directory",
                                 "the history folder is not writable by its owner");
  }
  if (!history_platform::createFolders(folder))
    throw HistoryDatabaseError(kSqliteCantOpen, "create directory");
  if (!history_platform::setPermissions(folder, 0700))
    throw HistoryDatabaseError(kSqlitePerm, "directory permissions");
  // Created before SQLite opens it, so that SQLite does not create it with the process's default
  // permissions.
  if (!history_platform::createPrivateFile(file_))
    throw HistoryDatabaseError(kSqliteCantOpen, "secure create");
  // Only the owner may read what others ran and when.
  history_platform::setPermissions(file_, 0600);

  auto database = std::make_unique<HistoryDatabase>(file_, false);
  database->secureFiles();
  // SQLite keeps this setting per connection, so it is needed at each opening and not just when
  // the file is made.
  database->execute("PRAGMA foreign_keys=ON");
  database->execute("PRAGMA journal_mode=WAL");
  database->execute("PRAGMA synchronous=NORMAL");
  database->execute("PRAGMA wal_autocheckpoint=256");
  HistorySchema::migrate(*database);
  if (configure_) configure_(*database);
  // Repeated because switching to WAL and migrating can have created the side files since the
  // first call.
  database->secureFiles();
  // Assigned once the setup has succeeded. After a failure above, database_ stays null and later
  // calls get the stored reason instead of a half-prepared connection.
  database_ = std::move(database);

  auto cleared =
      database_->query("SELECT value FROM metadata WHERE key='session_history_cleared_at'");
  if (!cleared.empty() && !cleared[0].empty()) {
    if (const auto* text = cleared[0][0].asText()) {
      char* end = nullptr;
      double seconds = std::strtod(text->c_str(), &end);
      // The whole text must be a finite number: "12.5x" stops early and "inf" is not finite, so
      // both are ignored. Empty text needs its own test, because there the end pointer matches
      // too.
      if (!text->empty() && end == text->c_str() + text->size() && std::isfinite(seconds))
        historyClearedAt_ = Instant{seconds};
    }
  }
  savedState();
  maintainArchivePolicyLocked(base::now());
  return *database_;
}

// ---- observation coverage ---------------------------------------------------------

void EngineHistoryStore::observe(Instant at) {
  if (!enabled_) return;
  std::lock_guard guard(lock_);
  maintainArchivePolicyLocked(at);
  // An instant before the last one is ignored, so lastObservation_ never moves backwards.
  if (lastObservation_ && at < *lastObservation_) return;
  // After an observation at 100, one at 160 gives the span 100 to 160. One at 300 is more than 90
  // s later and gives a zero-length span at 300, leaving the gap unobserved.
  TimeInterval span{at, 0};
  if (lastObservation_ && at - *lastObservation_ <= kObservationJoinSeconds)
    span = TimeInterval{*lastObservation_, at - *lastObservation_};
  pendingSpans_.push_back(span);
  // The whole stretch since the last observation is invalidated, even when the gap was too long to
  // join.
  if (lastObservation_)
    invalidateSummariesLocked(TimeInterval{*lastObservation_, at - *lastObservation_});
  lastObservation_ = at;
  // Merging on each call keeps the pending list short. The interval spans the distant past to the
  // distant future, so it is there to satisfy the signature and not to clip.
  pendingSpans_ = compatibilityCoverage(std::move(pendingSpans_),
                                        TimeInterval{kDistantPast, kDistantFuture - kDistantPast});
}

void EngineHistoryStore::flush() {
  std::lock_guard guard(lock_);
  if (!enabled_ || pendingSpans_.empty()) return;
  try {
    importCoverage(pendingSpans_, kRuntimeChannel);
    // Reached after the write has succeeded; on failure the spans stay pending for the next flush.
    // importCoverage takes lock_ again, which works because the lock is recursive.
    pendingSpans_.clear();
  } catch (const std::exception& e) {
    state_ = Persistence::notPersisted(failureReason(e));
  }
}

std::vector<TimeInterval> EngineHistoryStore::compatibilityCoverage(std::vector<TimeInterval> spans,
                                                                    const TimeInterval& interval) {
  std::stable_sort(spans.begin(), spans.end(), [](const TimeInterval& a, const TimeInterval& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end() < b.end();
  });
  std::vector<TimeInterval> merged;
  for (const auto& s : spans) {
    // With the spans 0-10, 95-100 and 300-310, the second starts 85 s after the first ends and
    // joins it as 0-100; the third is 200 s away and stays apart. Clipped to 50-305 this gives
    // 50-100 and 300-305.
    if (!merged.empty() && s.start - merged.back().end() <= kObservationJoinSeconds) {
      // A span can lie inside the one before it: 0-100 followed by 10-20 must still end at 100.
      Instant end = std::max(merged.back().end(), s.end());
      merged.back().duration = end - merged.back().start;
    } else {
      merged.push_back(s);
    }
  }
  std::vector<TimeInterval> clipped;
  for (const auto& m : merged) {
    Instant from = std::max(m.start, interval.start);
    Instant to = std::min(m.end(), interval.end());
    // Equal bounds are kept, because a lone observation is a span of zero length.
    if (from <= to) clipped.push_back(TimeInterval{from, to - from});
  }
  return clipped;
}

void EngineHistoryStore::importCoverage(const std::vector<TimeInterval>& spans,
                                        const std::string& channel,
                                        const std::function<void()>& beforeCommit) {
  std::lock_guard guard(lock_);
  if (!enabled_) return;
  HistoryDatabase& db = connection();
  db.transaction([&] {
    for (auto span : spans) {
      if (historyClearedAt_) {
        // Nothing from before the history was cleared comes back. With a clear at 50, the span
        // 0-40 is skipped and 30-80 is written as 50-80.
        if (span.end() <= *historyClearedAt_) continue;
        if (span.start < *historyClearedAt_)
          span = TimeInterval{*historyClearedAt_, span.end() - *historyClearedAt_};
      }
      invalidateSummariesLocked(span);
      auto start = HistorySQLValue::instant(span.start);
      auto end = HistorySQLValue::instant(span.end());
      // A bound that has no integer form, or a span that runs backwards, is left out without
      // failing the rest of the batch.
      if (!start.isInteger() || !end.isInteger() || *start.asInteger() > *end.asInteger()) continue;
      // The key is built from channel and bounds, so writing the same span again meets the
      // conflict clause and adds no second row.
      std::string key = channel + ":" + std::to_string(*start.asInteger()) + ":" +
                        std::to_string(*end.asInteger());
      // The integer columns serve the range search; the bit texts carry the exact start and
      // duration for storedSpan. The duration is wrapped in an Instant just to pass through the
      // same encoder.
      db.execute(
          "INSERT INTO observation_spans VALUES (?,?,?,?,?,?,?) ON CONFLICT(span_key) DO NOTHING",
          {HistorySQLValue::text(key), start, end, HistorySQLValue::text(channel),
           HistorySQLValue::text(kCoverageJSON), HistorySQLValue::text(clockBits(span.start)),
           HistorySQLValue::text(clockBits(Instant{span.duration}))});
    }
    // Runs inside the transaction, after the spans are written and before they are committed.
    if (beforeCommit) beforeCommit();
  });
  db.secureFiles();
}

std::vector<TimeInterval> EngineHistoryStore::coverage(const TimeInterval& interval) {
  std::lock_guard guard(lock_);
  if (!enabled_) return {};
  std::vector<TimeInterval> spans;
  try {
    // Both comparisons include equality, so a span that merely touches the interval is read too.
    auto rows = connection().query(
        "SELECT start_us,end_us,compat_start_bits,compat_duration_bits FROM observation_spans "
        "WHERE end_us>=? AND start_us<=? ORDER BY start_us,end_us",
        {HistorySQLValue::instant(interval.start), HistorySQLValue::instant(interval.end())});
    for (const auto& row : rows) {
      if (row.size() < 4 || !row[0].isInteger() || !row[1].isInteger()) continue;
      spans.push_back(storedSpan(*row[0].asInteger(), *row[1].asInteger(), row[2], row[3]));
    }
  } catch (const std::exception& e) {
    state_ = Persistence::notPersisted(failureReason(e));
    // Rows read before the failure are dropped, so the answer then rests on the pending spans
    // alone and not on part of the stored ones.
    spans.clear();
  }
  spans.insert(spans.end(), pendingSpans_.begin(), pendingSpans_.end());
  // Stored and pending spans are merged together, so a pending one can continue a stored one
  // without a break.
  return compatibilityCoverage(std::move(spans), interval);
}

TimeInterval EngineHistoryStore::storedSpan(std::int64_t startUs, std::int64_t endUs,
                                            const HistorySQLValue& startBits,
                                            const HistorySQLValue& durationBits) {
  const auto* startText = startBits.asText();
  const auto* durationText = durationBits.asText();
  if (startText && durationText) {
    auto start = dateFromClockBits(*startText);
    auto duration = dateFromClockBits(*durationText);
    // Bits another writer left with a negative length read at microsecond precision.
    if (start && duration && duration->sinceReference >= 0)
      return TimeInterval{*start, duration->sinceReference};
  }
  // The bounds 1000000 and 3500000 give a duration of 2.5 s.
  return TimeInterval{Instant::fromUnixMicros(startUs), static_cast<double>(endUs - startUs) / 1e6};
}

// ---- hourly output ----------------------------------------------------------------------

void EngineHistoryStore::recordHourlyOutput(const std::vector<TokenRecordSnapshot>& snapshots) {
  std::lock_guard guard(lock_);
  if (!enabled_ || !hourlyWriter_.needsUpdate(snapshots)) return;
  // Cached summaries are dropped before the write is tried, so they are gone on the failure path
  // too, where the figures in memory have changed.
  summaryCache_.clear();
  ++summaryGeneration_;
  try {
    hourlyWriter_.update(snapshots, connection());
    savedState();
  } catch (const std::exception& e) {
    hourlyWriter_.updateInMemory(snapshots);
    state_ = Persistence::unavailable(failureReason(e));
  }
}

std::string EngineHistoryStore::hourlyRestartStatus(AgentKind client) {
  std::lock_guard guard(lock_);
  return hourlyWriter_.recoveryStatus(client);
}

std::optional<HourlyDayProjection> EngineHistoryStore::hourlyOutput(
    Instant containing, const TokenCalendar& timeZone,
    const std::optional<std::vector<TokenRecordSnapshot>>& snapshots) {
  std::lock_guard guard(lock_);
  if (!enabled_) return std::nullopt;
  try {
    return hourlyWriter_.query(containing, timeZone, snapshots, connection(), true);
  } catch (const std::exception&) {
    // Any failure, a refused connection included, is answered from memory, and the persistence
    // state is left as it was.
    return hourlyWriter_.memoryQuery(containing, timeZone, snapshots);
  }
}

// ---- views ------------------------------------------------------------------------

void EngineHistoryStore::invalidateHistoryViewsLocked() {
  ++runRevision_;
  ++cardRevision_;
  ++summaryGeneration_;
  summaryCache_.clear();
  // Requests still listed are marked by id, since clearing the cache does not reach a result that
  // is yet to be stored.
  for (const auto& [id, interval] : summaryRequests_) invalidSummaryRequests_.insert(id);
  // Only projects that already have an entry are raised; one without an entry keeps reading as
  // revision 0.
  for (auto& [id, revision] : projectRevisions_) ++revision;
  for (auto& [id, revision] : cardProjectRevisions_) ++revision;
}

void EngineHistoryStore::invalidateSummariesLocked(const TimeInterval& interval) {
  auto overlaps = [&](const TimeInterval& other) {
    // Touching ends count as overlap: 0-10 and 10-20 do. A zero-length observation on a day's edge
    // therefore still invalidates that day.
    return other.start <= interval.end() && interval.start <= other.end();
  };
  std::erase_if(summaryCache_, [&](const auto& entry) { return overlaps(entry.second.interval); });
  for (const auto& [id, requested] : summaryRequests_) {
    if (overlaps(requested)) invalidSummaryRequests_.insert(id);
  }
}

}  // namespace oskel::engine
