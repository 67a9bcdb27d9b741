/*
 * Carries out the steps that the database sources share in a scan, and answers questions between
 * scans. A scan walks the roots to get outcomes and a memo key, tries that key for a reusable
 * snapshot, and otherwise ends the scan and stores the new snapshot under the same key. The
 * question methods take `lock_` themselves, while the scan steps take no lock and rely on the
 * caller holding it. The mutex is not recursive, so a scan must not call the question methods.
 */
#include "engine/sources/tokens/database/database_token_record_source.h"

#include "engine/core/access/read_only_database.h"
#include "engine/core/tokens/engine_store_switch.h"

namespace oskel::engine {

// `projections_` is built from `calendar_`, which works because the class declares the calendar
// first; members are initialised in declaration order, not in the order of this list.
DatabaseTokenRecordSource::DatabaseTokenRecordSource(AgentKind kind,
                                                     std::optional<TokenCalendar> calendar,
                                                     DatabaseTokenProjections::Texts texts)
    : hourlyEnabled_(engineStoreSwitchOn()),
      calendar_(calendar.value_or(TokenCalendar::current())),
      projections_(kind, calendar_, std::move(texts)) {}

// Both vectors grow together, so the process at an index belongs to the row at the same index.
// Rows of another kind are left out of both.
DatabaseTokenRecordSource::LiveRows DatabaseTokenRecordSource::liveRowsOf(
    const TokenRecordScanContext& context, AgentKind kind, const std::string& processName) {
  LiveRows live;
  for (const auto& row : context.liveRows) {
    if (row.kind != kind) continue;
    live.rows.push_back(row);
    live.processes.emplace_back(row.process, 0, processName, "", std::vector<std::string>{},
                                std::nullopt, 0);
  }
  return live;
}

DatabaseResult<std::shared_ptr<SessionDatabaseReading>> DatabaseTokenRecordSource::readOnlyStore(
    const std::string& url) {
  auto db = ReadOnlyDatabase::open(url, false);
  if (!db) return db.error();
  return std::shared_ptr<SessionDatabaseReading>(std::move(*db));
}

// The kind's numeric value indexes the table, so the names must keep the order of the enumerators,
// and a new kind needs an entry here. For example, value 1 with errno 2 gives "staging failed:
// noSuchFile (errno 2)".
std::string DatabaseTokenRecordSource::stagingText(const StagingError& e) {
  static const char* kNames[] = {"folderNotCreated", "noSuchFile", "noWritePermission",
                                 "unknownReadError", "unknownWriteError"};
  return std::string("staging failed: ") + kNames[static_cast<int>(e.kind)] + " (errno " +
         std::to_string(e.errnoValue) + ")";
}

DatabaseTokenRecordSource::RootWalk DatabaseTokenRecordSource::walkRoots(
    const std::vector<std::string>& roots, Instant dayStart, bool hourly,
    const ScanRoot& scanRoot) {
  RootWalk walk;
  walk.key = std::to_string(dayStart.unixSeconds()) + "|" + (hourly ? "true" : "false");
  // Taken once before the loop but asked after each scan, so a lookup has to read the live states;
  // one made over a copy would put old stamps into the key.
  const auto states = lookup();
  for (const auto& root : roots) {
    std::string canonical = canonicalRootPath(root);
    RootScanOutcome outcome = scanRoot(root, canonical);
    // The stamp is read after the root's scan so that the key describes what the scan left. A root
    // without a state counts as 0: "/a" at stamp 7 and "/b" without one add "|/a#7|/b#0".
    const auto state = states(canonical);
    walk.key += "|" + canonical + "#" + std::to_string(state ? state->projectionStamp : 0);
    walk.outcomes.emplace_back(std::move(canonical), std::move(outcome));
  }
  // A stamp alone need not show that a root is absent or could not be read, so these outcomes go
  // into the key too. A changed reason text therefore also changes the key.
  for (const auto& [canonical, outcome] : walk.outcomes) {
    if (std::holds_alternative<RootScanOutcome::Absent>(outcome.value)) walk.key += "|absent";
    if (const auto* u = std::get_if<RootScanOutcome::Unavailable>(&outcome.value))
      walk.key += "|" + u->reason;
  }
  return walk;
}

std::optional<TokenRecordSnapshot> DatabaseTokenRecordSource::reused(const std::string& key,
                                                                     Instant now, bool live) {
  auto snapshot = recordMemo_.reused(key, now, live);
  // A reused snapshot bypasses `endScan`, so the scan time has to be moved on here or the
  // analytics would keep reporting the earlier scan.
  if (snapshot) projections_.analyticsScanAt = now;
  return snapshot;
}

// `key` must come from the walk that produced `end`; under another key the memo could later hand
// out this snapshot for a different state of the roots.
TokenRecordSnapshot DatabaseTokenRecordSource::finishScan(DatabaseTokenProjections::ScanEnd end,
                                                          const std::string& key, Instant dayStart,
                                                          Instant now, bool live) {
  TokenRecordSnapshot snapshot = projections_.endScan(std::move(end), dayStart, now, lookup());
  recordMemo_.store(snapshot, key, kLookbackSeconds, live);
  return snapshot;
}

TokenAnalyticsSnapshot DatabaseTokenRecordSource::analyticsSnapshot() {
  std::lock_guard guard(lock_);
  // The time is read once the lock is held, so a wait for a running scan is already included in
  // it.
  return projections_.analyticsSnapshot(lookup(), base::now());
}

// The lookup's views hold plain pointers into the source's root states. The lock is kept until the
// answer is complete so that a scan cannot replace an extraction while it is being read.
TokenIntervalResult DatabaseTokenRecordSource::intervalSnapshot(const TokenIntervalQuery& query) {
  std::lock_guard guard(lock_);
  return projections_.intervalSnapshot(query, lookup());
}

TokenActivityResult DatabaseTokenRecordSource::activitySnapshot(const TokenActivityQuery& query) {
  std::lock_guard guard(lock_);
  return projections_.activitySnapshot(query, lookup());
}

std::map<std::string, TokenRunSpanOutcome> DatabaseTokenRecordSource::runSpans(
    const std::vector<TokenRunSpanQuery>& queries) {
  std::lock_guard guard(lock_);
  return projections_.runSpans(queries, lookup());
}

}  // namespace oskel::engine
