/*
 * Turns the OpenCode databases and message files under each data root into per-session token
 * records and totals for the current day. A scan holds lock_ throughout, brings the cached state
 * of each root up to date through scanRoot, then adds up the events, ties live processes to
 * sessions and hands the result to finishScan. The state in roots_ survives between scans, and its
 * projectionStamp must move whenever something that shapes the extraction changes, because that is
 * what makes scanRoot rebuild and store it. Database events and file events are kept apart in that
 * state and merged in rebuildExtraction.
 */
#include "engine/sources/tokens/opencode/opencode_token_record_source.h"

#include <cstdlib>
#include <unordered_set>

#include "engine/core/access/observed_runs_location.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/read_only_database.h"
#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/access/scan_performance.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/sources/devin/devin_pipeline_session_scan.h"
#include "engine/sources/observed/opencode_observed_run_store.h"
#include "engine/sources/opencode/opencode_data_roots.h"
#include "engine/sources/tokens/opencode/opencode_database_extraction.h"
#include "engine/sources/tokens/opencode/opencode_one_shot_session_flag.h"

namespace oskel::engine {
namespace {

constexpr const char* kSpanName = "tokens.opencode";

std::optional<std::int64_t> wholeMicros(Instant t) {
  return base::unixMicrosKey(t);
}

}  // namespace

OpenCodeTokenRecordSource::Seams OpenCodeTokenRecordSource::standardSeams() {
  Seams seams;
  // One folder watch serves the message folders of every root, so that an
  // unchanged folder is not walked again on each scan.
  seams.makeMessageChanges = [watcher = DirectoryChangeWatcher::make()](const std::string&) {
    return std::make_shared<TokenTreeChanges>(false, watcher);
  };
  return seams;
}

OpenCodeTokenRecordSource::OpenCodeTokenRecordSource(std::optional<std::string> cacheDirectory)
    : OpenCodeTokenRecordSource(std::move(cacheDirectory), standardSeams()) {}

// Empty seams are filled with the real implementations, except makeMessageChanges: left empty, it
// means there is no change poller and the message folder is walked in full on every scan. The base
// class is initialised before seams_, so seams.calendar is read before the move.
OpenCodeTokenRecordSource::OpenCodeTokenRecordSource(std::optional<std::string> cacheDirectory,
                                                     Seams seams)
    : DatabaseTokenRecordSource(AgentKind::opencode, seams.calendar,
                                {"OpenCode", "no OpenCode usage store was found", false}),
      seams_(std::move(seams)),
      persisted_(cacheDirectory ? std::optional<std::string>(*cacheDirectory + "/" + kCacheFileName)
                                : std::nullopt) {
  if (!seams_.configuredDirectories) {
    seams_.configuredDirectories = [](const std::string& home) {
      return OpenCodeDataRootDiscovery::defaultConfiguredDirectories(home);
    };
  }
  if (!seams_.vnodePaths) seams_.vnodePaths = OpenFileInventory::vnodePaths;
  if (!seams_.makeStore) seams_.makeStore = readOnlyStore;
  if (!seams_.observedRunsDirectory)
    seams_.observedRunsDirectory = ObservedRunsLocation::directoryForHome;
  if (!seams_.argvForPID)
    seams_.argvForPID = [](std::int32_t pid) { return WindowsProcessProbe::arguments(pid); };
  if (!seams_.startTimeForPID) {
    seams_.startTimeForPID = [](std::int32_t pid) -> std::optional<Instant> {
      const auto identity = WindowsProcessProbe::identity(pid);
      return identity ? std::optional(identity->startTime) : std::nullopt;
    };
  }
  if (!seams_.fm) seams_.fm = &FileSystemFacade::standard();
}

// Takes the lock because extractDB raises the counter while a scan holds it.
std::int64_t OpenCodeTokenRecordSource::databaseOpens() const {
  std::lock_guard guard(lock_);
  return databaseOpens_;
}

DatabaseTokenProjections::RootLookup OpenCodeTokenRecordSource::lookup() const {
  return lookupIn(roots_);
}

TokenRecordSnapshot OpenCodeTokenRecordSource::scan(const TokenRecordScanContext& context) {
  const auto timing = ScanPerformance::begin(kSpanName);
  const auto work = ScanWork::begin(kSpanName);
  std::lock_guard guard(lock_);
  // One value serves the whole scan, so a switch flipped midway cannot mix events read with and
  // without hourly data.
  const bool hourly = hourlyEnabled_.load();  // once per scan
  const Instant now = context.now;
  const Instant dayStart = calendar_.startOfDay(now).value_or(now);
  const Instant tomorrow = calendar_.addingDays(dayStart, 1).value_or(now);
  // The range is half open: an event exactly at the next midnight belongs to the next day.
  const auto inDay = [&](Instant t) { return dayStart <= t && t < tomorrow; };

  auto [rows, processes] = liveRowsOf(context, AgentKind::opencode, "opencode");
  const std::vector<std::string> rootURLs =
      DevinPipelineSessionScan::distinctFiles(OpenCodeDataRootDiscovery::dataDirectories(
          seams_.configuredDirectories(context.homeDirectory), processes,
          [](const ProcessRecord&) { return true; }, seams_.vnodePaths, *seams_.fm));

  auto [key, outcomes] = walkRoots(rootURLs, dayStart, hourly,
                                   [&](const std::string& root, const std::string& canonical) {
                                     return scanRoot(root, canonical, now, hourly);
                                   });
  // Stands before the early return below, so that extractions stored during this walk are written
  // even when the last snapshot is reused.
  persistCache();
  if (auto last = reused(key, now, !rows.empty())) return *last;

  std::map<TokenSessionKey, SessionAccum> sessions;
  // Keys already added, kept per root and session, so a repeated message counts once within its
  // session.
  std::map<TokenSessionKey, std::unordered_set<std::string>> seen;
  std::set<TokenSessionKey> eventSessions;
  std::map<TokenSessionKey, RootExtraction::AggregateSession> aggregates;
  std::set<TokenSessionKey> incomplete;
  UsageTotals today;
  std::map<TokenModelKey, UsageTotals> todayByModel;
  // Shared by all roots, unlike seen. If message m1 lies in two roots, both sessions include it
  // but the day's totals count it once.
  std::unordered_set<std::string> countedToday;
  bool aggregateTouchedToday = false;
  bool allComplete = true;
  std::vector<std::string> reasons;
  std::set<std::string> extracted;
  for (const auto& [root, outcome] : outcomes) {
    // An unavailable root contributes its reason and makes the day incomplete. An absent one is
    // passed over below and does neither.
    if (const auto* u = std::get_if<RootScanOutcome::Unavailable>(&outcome.value)) {
      reasons.push_back(u->reason);
      allComplete = false;
      continue;
    }
    const auto* x = std::get_if<RootScanOutcome::Extracted>(&outcome.value);
    if (!x) continue;
    extracted.insert(root);
    const bool rootIncomplete = !x->extraction.isComplete();
    for (const UsageEvent& e : x->extraction.events) {
      TokenSessionKey k{AgentKind::opencode, root, e.sessionID};
      eventSessions.insert(k);
      if (rootIncomplete) incomplete.insert(k);
      if (seen[k].insert(e.dedupKey).second) {
        sessions.try_emplace(k, k).first->second.add(e, hourly);
      }
      // The day check comes first, so a key is marked as counted only when its event falls in
      // today.
      if (e.eventAt && inDay(*e.eventAt) && countedToday.insert("id:" + e.dedupKey).second) {
        today.add(e);
        todayByModel[e.model].add(e);
      }
    }
    // Has to follow the event loop: a session with single events drops its aggregate, as adding
    // both would count the same tokens twice.
    for (const auto& a : x->extraction.aggregateSessions) {
      TokenSessionKey k{AgentKind::opencode, root, a.sessionID};
      if (rootIncomplete) incomplete.insert(k);
      if (eventSessions.contains(k)) continue;
      aggregates[k] = a;
      // Aggregate tokens are not added to today's totals, so one touched today means the day's
      // figure may be short and cannot be called complete.
      if (a.touchedDuringWindow && inDay(*a.touchedDuringWindow)) aggregateTouchedToday = true;
    }
    if (rootIncomplete) allComplete = false;
  }

  // Live attachment: one-shot runs that name their session on the command line.
  std::map<TokenSessionKey, Attachment> attachments;
  // A claim by one live row on a session. Claims from a command line require a fresh session, as
  // the argument alone does not show that the process has written anything; claims from observed
  // run records do not.
  struct Candidate {
    std::string rowID;
    ProcessIdentity process;
    std::set<std::string> roots;
    bool requiresFreshSession = false;
  };
  std::map<std::string, std::vector<Candidate>> candidates;
  for (const auto& row : rows) {
    if (!row.id.starts_with("opencode:run:")) continue;
    const auto start = seams_.startTimeForPID(row.process.pid);
    if (!start) continue;
    const auto a = wholeMicros(*start);
    const auto b = wholeMicros(row.process.startTime);
    if (!a || !b || *a != *b) continue;  // another process has the id now
    const auto session =
        OpenCodeOneShotSessionFlag::explicitSessionID(seams_.argvForPID(row.process.pid));
    if (!session) continue;
    Candidate c{row.id, row.process, {}, true};
    const auto open = seams_.vnodePaths(row.process.pid);
    // If the open paths cannot be listed, the roots stay empty and this claim cannot match a
    // session by itself.
    if (open.paths) {
      for (const auto& path : *open.paths) {
        if (auto component = OpenCodeDataRootDiscovery::dataRootComponent(path)) {
          c.roots.insert(canonicalRootPath(*component));
        }
      }
    }
    candidates[*session].push_back(std::move(c));
  }
  if (!rows.empty()) {
    OpenCodeObservedRunStore store(seams_.observedRunsDirectory(context.homeDirectory), *seams_.fm);
    // The budget runs on the real clock, while the records are judged against the scan's own time.
    ExecutionBudget budget = ExecutionBudget::standardScan(base::now());
    const auto records = store.load(now, budget);
    for (const auto& row : rows) {
      for (const auto& run : OpenCodeObservedRunStore::currentRuns(
               row.process.pid, row.process.startTime, now, records)) {
        if (!run.sessionID) continue;
        candidates[*run.sessionID].push_back(
            Candidate{row.id, row.process, {canonicalRootPath(run.sourceRoot)}, false});
      }
    }
  }
  // An attachment is made only when it is unambiguous: a single live row claims the session ID,
  // and that ID is found under exactly one of the claimed roots.
  for (const auto& [session, list] : candidates) {
    std::set<std::string> rowIDs;
    for (const auto& c : list) rowIDs.insert(c.rowID);
    // Two live rows naming the same session leave it unattached, since nothing here tells which of
    // them owns it.
    if (rowIDs.size() > 1) continue;
    bool fresh = true;
    std::set<std::string, std::less<>> candidateRoots;
    for (const auto& c : list) {
      // One claim from an observed run is enough to lift the freshness check for the whole list.
      fresh = fresh && c.requiresFreshSession;
      candidateRoots.insert(c.roots.begin(), c.roots.end());
    }
    std::vector<TokenSessionKey> matches;
    for (const auto& [k, accum] : sessions) {
      if (k.sessionID == session && candidateRoots.contains(k.storageRoot.view()))
        matches.push_back(k);
    }
    for (const auto& [k, a] : aggregates) {
      if (k.sessionID == session && candidateRoots.contains(k.storageRoot.view()) &&
          std::find(matches.begin(), matches.end(), k) == matches.end()) {
        matches.push_back(k);
      }
    }
    if (matches.size() != 1) continue;
    const TokenSessionKey& k = matches.front();
    // With only command-line claims, the session must have an event no older than the process. For
    // a process started at 10:05, a last event at 10:00 belongs to earlier work and gives no
    // attachment; an event at 10:06 does.
    if (fresh) {
      std::optional<Instant> last;
      if (const auto it = sessions.find(k); it != sessions.end()) last = it->second.lastEventAt;
      if (!last) {
        if (const auto it = aggregates.find(k); it != aggregates.end())
          last = it->second.lastEventAt;
      }
      if (!last || *last < list.front().process.startTime) continue;
    }
    // The list holds a single row ID by now, so its first entry speaks for all of them.
    attachments[k] = Attachment{list.front().rowID, list.front().process};
  }

  const Instant cutoff = now - kLookbackSeconds;
  std::vector<SessionTokenRecord> records;
  for (const auto& [k, acc] : sessions) {
    const auto attach = attachments.find(k);
    const bool attached = attach != attachments.end();
    // An attached session is kept however old it is. An unattached one needs a last event inside
    // the lookback window, and having no event time counts as too old.
    if (!attached && (!acc.lastEventAt || *acc.lastEventAt < cutoff)) continue;
    const bool complete = !incomplete.contains(k) && !acc.totals.partialCoverage();
    std::optional<RecordedOutputActivity> activity;
    if (hourly && acc.outputActivity) activity = acc.outputActivity->activity(complete);
    records.emplace_back(
        k, acc.totals.recorded(), acc.lastEventAt, complete,
        attached ? std::optional(attach->second.rowID) : std::nullopt,
        attached ? std::optional(attach->second.process) : std::nullopt, acc.modelRecords(complete),
        acc.latestModelEvent ? std::optional(acc.latestModelEvent->model) : std::nullopt, activity);
  }
  for (const auto& [k, a] : aggregates) {
    const auto attach = attachments.find(k);
    const bool attached = attach != attachments.end();
    // Unlike sessions built from events, an aggregate without a last event time is kept.
    if (a.lastEventAt && *a.lastEventAt < cutoff && !attached) continue;
    const bool complete = !incomplete.contains(k);
    // Aggregates carry no split by model here, so their whole total goes under one empty model
    // key.
    records.emplace_back(
        k, a.totals, a.lastEventAt, complete,
        attached ? std::optional(attach->second.rowID) : std::nullopt,
        attached ? std::optional(attach->second.process) : std::nullopt,
        std::vector<ModelTokenRecord>{ModelTokenRecord{TokenModelKey{}, a.totals, complete}});
  }
  // Every root must have been read in full, each event added must have full coverage, and no
  // aggregate may have been touched today.
  const bool dayComplete = allComplete && !today.partialCoverage() && !aggregateTouchedToday;
  // The outcomes are passed by pointer and must outlive the finishScan call.
  DatabaseTokenProjections::ScanEnd end{std::move(records),   today,     std::move(todayByModel),
                                        dayComplete,          &outcomes, std::move(reasons),
                                        std::move(extracted), hourly};
  return finishScan(std::move(end), key, dayStart, now, !rows.empty());
}

// Does nothing unless refreshDatabase has stored an entry since the last call. The flag is cleared
// before the write, so a failed write is not tried again until another extraction is stored.
void OpenCodeTokenRecordSource::persistCache() {
  if (!cacheStored_) return;
  cacheStored_ = false;
  std::set<std::string> keep;
  for (const auto& [root, state] : roots_) keep.insert(root);
  (void)persisted_.persist(keep);  // a failed write keeps the old file
}

// Works on a copy of the root's state and puts it back only when projectionStamp has moved. A
// change made to the copy without raising the stamp is lost at the end of the call, which the
// mid-write case in refreshDatabase relies on.
RootScanOutcome OpenCodeTokenRecordSource::scanRoot(const std::string& root,
                                                    const std::string& canonical, Instant now,
                                                    bool hourly) {
  if (!seams_.fm->fileExists(root)) return {RootScanOutcome::Absent{}};
  const auto prior = roots_.find(canonical);
  const std::uint64_t priorStamp = prior == roots_.end() ? 0 : prior->second.projectionStamp;
  OpenCodeRootState state = prior == roots_.end() ? OpenCodeRootState{} : prior->second;

  const auto db = OpenCodeDatabaseExtraction::pickDatabase(root, *seams_.fm);
  if (!db) {
    // The database has gone: drop what came from it and leave the message file part alone. The
    // condition keeps the stamp from rising again on later scans.
    if (state.dbRead || state.dbSignature) {
      state.dbEvents.clear();
      state.aggregateSessions.clear();
      state.malformedRows = 0;
      state.truncated = false;
      state.dbRead = false;
      state.dbUnverified = false;
      state.dbSignature.reset();
      state.dbFailure.reset();
      state.dbRetryAt.reset();
      ++state.projectionStamp;
    }
  } else if (auto ended = refreshDatabase(*db, canonical, state, now, hourly)) {
    return *ended;
  }
  refreshMessageFiles(root, canonical, state, now, hourly);
  // Neither source has anything, so the root is forgotten along with its poller; if it comes back,
  // it starts from an empty state.
  if (!db && state.fileIndex.empty()) {
    roots_.erase(canonical);
    messageChanges_.erase(canonical);
    return {RootScanOutcome::Absent{}};
  }
  if (prior == roots_.end() || priorStamp != state.projectionStamp) {
    rebuildExtraction(state);
    auto& stored = roots_[canonical] = std::move(state);
    return {RootScanOutcome::Extracted{stored.extraction}};
  }
  return {RootScanOutcome::Extracted{state.extraction}};
}

// Brings the database part of state up to date. An empty result means carry on with what state
// holds, whether fresh or kept from before; a value ends the scan of this root, so its message
// files are not looked at either.
std::optional<RootScanOutcome> OpenCodeTokenRecordSource::refreshDatabase(
    const std::string& db, const std::string& canonical, OpenCodeRootState& state, Instant now,
    bool hourly) {
  const auto sig = DatabaseFileSignature::read(db);
  if (!sig) {
    return RootScanOutcome{RootScanOutcome::Unavailable{"opencode db under " + canonical +
                                                        " is not a readable regular file"}};
  }
  // SQLite may put a commit in the -wal file and leave the main file untouched, so the side files
  // are stamped as well.
  const OpenCodeRootState::ContentStamp stamps{RuntimeFileStamp::read(db),
                                               RuntimeFileStamp::read(db + "-wal"),
                                               RuntimeFileStamp::read(db + "-journal")};
  // With no earlier stamp there is nothing to compare, so this is false on the first visit; the
  // missing dbSignature forces the read then.
  const bool contentChanged = state.contentStamp && *state.contentStamp != stamps;
  const bool sigChanged = !state.dbSignature || *state.dbSignature != *sig || contentChanged;
  // A staged copy made before the change would serve old rows.
  if (contentChanged) staging_.forget(canonical);
  state.contentStamp = stamps;
  const bool retryDue = !state.dbRetryAt || now >= *state.dbRetryAt;
  // A changed database is read at once. An unchanged one is read again only if the last attempt
  // failed, was cut short or never succeeded, and then not before dbRetryAt.
  const bool proceed =
      sigChanged || ((state.dbFailure || !state.dbRead || state.truncated) && retryDue);
  if (!proceed) {
    // While waiting for the retry the stored reason is repeated without opening the database.
    if (state.dbFailure) return RootScanOutcome{RootScanOutcome::Unavailable{*state.dbFailure}};
    return std::nullopt;
  }
  // Replaces the whole database part of the state. When two events share a dedupKey, the first one
  // stays.
  const auto adopt = [&state](const RootExtraction& x) {
    state.dbEvents.clear();
    for (const auto& e : x.events) state.dbEvents.try_emplace(e.dedupKey, e);
    state.aggregateSessions = x.aggregateSessions;
    state.malformedRows = x.malformedRows;
    state.truncated = x.truncated;
    state.dbFailure.reset();
    state.dbRead = true;
    state.dbUnverified = false;
  };
  bool clean = true;
  // After a content change the persisted entry is passed over even if its signature still matches,
  // as it may predate the new rows.
  const auto* entry = contentChanged ? nullptr : persisted_.entryForRoot(canonical);
  if (entry && entry->signature == *sig && !entry->extraction.truncated &&
      !entry->extraction.unverified) {
    adopt(entry->extraction);
    state.truncated = false;
  } else {
    bool incoherent = false;
    auto read =
        extractDB(db, canonical, *sig, state.dbRead && !state.dbFailure, hourly, incoherent);
    // Caught mid-write: the last good read stands, and its signature stays
    // so that the next scan reads again. An incoherent snapshot means newer
    // rows exist that it lacks, so its counts are no longer complete.
    if (!read) {
      // The stamp rises only on the first incoherent read, so a database that stays busy does not
      // force a rebuild on each scan.
      if (incoherent && !state.dbUnverified) {
        state.dbUnverified = true;
        ++state.projectionStamp;
      }
      return std::nullopt;
    }
    auto& outcome = *read;
    if (auto* x = std::get_if<RootScanOutcome::Extracted>(&outcome.value)) {
      adopt(x->extraction);
      clean = !x->extraction.truncated;
      // A partial or unverified extraction is not persisted, since a later start would take it for
      // the full content.
      if (!x->extraction.truncated && !x->extraction.unverified) {
        persisted_.store(canonical, TokenExtractionCache::Entry{*sig, x->extraction});
        cacheStored_ = true;
      }
    } else if (auto* u = std::get_if<RootScanOutcome::Unavailable>(&outcome.value)) {
      // Old rows are dropped on a failure, so the root reports the reason and not outdated counts.
      state.dbEvents.clear();
      state.aggregateSessions.clear();
      state.malformedRows = 0;
      state.truncated = false;
      state.dbFailure = u->reason;
      state.dbRead = false;
      state.dbUnverified = false;
      clean = false;
    } else {
      // The remaining outcome counts as a good read of nothing: dbRead is true, so there is no
      // retry until the database changes.
      state.dbEvents.clear();
      state.aggregateSessions.clear();
      state.malformedRows = 0;
      state.truncated = false;
      state.dbFailure.reset();
      state.dbRead = true;
      state.dbUnverified = false;
    }
  }
  state.dbSignature = *sig;
  // For example, a failure at second 100 sets the next try to 100 + kRetrySeconds; a clean read
  // clears the time.
  state.dbRetryAt = clean ? std::nullopt : std::optional(now + kRetrySeconds);
  ++state.projectionStamp;
  if (state.dbFailure) {
    // Saved here because scanRoot returns at once and would discard its copy, losing the failure
    // and the retry time, and the next scan would open the database again.
    roots_[canonical] = state;
    return RootScanOutcome{RootScanOutcome::Unavailable{*state.dbFailure}};
  }
  return std::nullopt;
}

// Opens the database and extracts from it. An empty result tells the caller to keep its last good
// read, and incoherent is set when the reason is an incoherent snapshot; other failures come back
// as Unavailable with their text.
std::optional<RootScanOutcome> OpenCodeTokenRecordSource::extractDB(
    const std::string& dbURL, const std::string& canonical, const DatabaseFileSignature& signature,
    bool holdsGoodRead, bool hourly, bool& incoherent) {
  std::string failure;
  // The second round is for I/O errors on a snapshot handle only, and asks for a new target. Other
  // errors end the loop at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto target = StoreOpen::target(dbURL, signature, canonical, staging_);
    if (!target) {
      failure = stagingText(target.error());
      break;
    }
    // Counts attempts, so a retried read adds two.
    ++databaseOpens_;
    auto store = seams_.makeStore(*target);
    if (!store) {
      failure = store.error().description();
      if (attempt == 0 && StoreOpen::isSnapshotHandleIOError(store.error())) continue;
      // Without a good read to fall back on, the same error is reported as Unavailable.
      if (holdsGoodRead && store.error().kind == ReadOnlyDatabaseError::Kind::snapshotIncoherent) {
        incoherent = true;
        return std::nullopt;
      }
      break;
    }
    // A store that only stands in for the real one must not replace a good read already held;
    // without one it is accepted.
    if (holdsGoodRead && (*store)->standsIn()) return std::nullopt;
    // A small query first brings out read errors while a retry is still possible; once extract has
    // begun, its outcome is final.
    auto probe = (*store)->query(OpenCodeDatabaseExtraction::kTablesQuery, {});
    if (!probe) {
      failure = probe.error().description();
      if (attempt == 0 && StoreOpen::isSnapshotHandleIOError(probe.error())) continue;
      break;
    }
    return OpenCodeDatabaseExtraction::extract(**store, canonical, hourly);
  }
  return RootScanOutcome{RootScanOutcome::Unavailable{"opencode db under " + canonical +
                                                      " unreadable (" + failure + ")"}};
}

// Updates the message file part of state, reading as little as the poller allows, and raises the
// stamp only if the outcome differs.
void OpenCodeTokenRecordSource::refreshMessageFiles(const std::string& root,
                                                    const std::string& canonical,
                                                    OpenCodeRootState& state, Instant now,
                                                    bool hourly) {
  const std::string dir = root + "/storage/message";
  if (!seams_.fm->isDirectory(dir)) {
    if (!state.fileIndex.empty()) {
      state.fileIndex.clear();
      state.fileEvents.clear();
      state.fileBad.clear();
      state.fileUnread.clear();
      state.filesTruncated = false;
      ++state.projectionStamp;
    }
    return;
  }
  std::shared_ptr<TokenTreeChanges> poller;
  if (const auto it = messageChanges_.find(canonical); it != messageChanges_.end()) {
    poller = it->second;
  } else if (seams_.makeMessageChanges) {
    poller = seams_.makeMessageChanges(dir);
    if (poller) messageChanges_[canonical] = poller;
  }
  // Left empty, this asks for a full walk, which is also what happens without a poller or when the
  // poller gives no set of paths.
  std::optional<std::set<std::string>> selection;
  if (poller) {
    const auto change = poller->poll({dir}, now);
    if (const auto* paths = std::get_if<std::set<std::string>>(&change)) {
      // A changed path not yet in the index calls for a full walk, because a selection reads any
      // file it names, even a nested one that the walk would pass over.
      const bool unknown = std::any_of(paths->begin(), paths->end(), [&](const std::string& p) {
        return !state.fileIndex.contains(p);
      });
      // After a truncated walk the index may lack files, so a selection based on it would not be
      // enough.
      if (!unknown && !state.filesTruncated) {
        // No path has changed, so the state stands as it is.
        if (paths->empty()) return;
        selection = *paths;
      }
    }
  }
  // Copies from before the scan, which changes state in place; the comparison below needs both
  // sides.
  const auto index = state.fileIndex;
  const auto events = state.fileEvents;
  const auto bad = state.fileBad;
  const auto unread = state.fileUnread;
  const bool truncated = state.filesTruncated;
  // Cleared so that the flag describes this scan alone. Nothing is lost with a selection, which is
  // used only when the flag was already false.
  state.filesTruncated = false;
  OpenCodeMessageFiles::scan(dir, state, selection, *seams_.fm, hourly);
  if (state.fileIndex != index || state.fileEvents != events || state.fileBad != bad ||
      state.fileUnread != unread || state.filesTruncated != truncated) {
    ++state.projectionStamp;
  }
}

// Merges both sources by dedupKey. emplace keeps the first entry, so the database goes first and
// wins over a file with the same message; between files the lower path wins. The map holds
// pointers into state, which must not change until the events are copied.
void OpenCodeTokenRecordSource::rebuildExtraction(OpenCodeRootState& state) {
  std::map<std::string, const UsageEvent*> merged;
  for (const auto& [k, e] : state.dbEvents) merged.emplace(k, &e);
  for (const auto& [path, e] : state.fileEvents) merged.emplace(e.dedupKey, &e);
  RootExtraction x;
  x.events.reserve(merged.size());
  for (const auto& [k, e] : merged) x.events.push_back(*e);
  x.aggregateSessions = state.aggregateSessions;
  // Each bad file counts as one malformed row: 2 bad rows and 3 bad files give 5.
  x.malformedRows = state.malformedRows + static_cast<std::int64_t>(state.fileBad.size());
  // A file too large to read leaves the root incomplete for as long as it stays.
  x.truncated = state.truncated || state.filesTruncated || !state.fileUnread.empty();
  x.unverified = state.dbUnverified;
  state.extraction = std::move(x);
}

}  // namespace oskel::engine
