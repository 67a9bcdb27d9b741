/*
 * Scans Devin's databases, one per state root, and folds their usage events into session records
 * and today's totals. scan holds the lock throughout and calls extract for each root, which picks
 * the cheapest valid answer: the state in memory, the entry in the persisted cache, or a fresh
 * read through extractUncached. Reused rows still waiting for confirmation are worked off by
 * verifyOutstanding on later scans, and an extraction enters the cache once none are left.
 * projectionCounter_ hands out a new stamp whenever the published extraction of a root may have
 * changed.
 */
#include "engine/sources/tokens/devin/devin_token_record_source.h"

#include <cstdlib>
#include <set>
#include <unordered_set>

#include "engine/core/access/read_only_database.h"
#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/access/scan_performance.h"
#include "engine/core/access/scan_work.h"
#include "engine/sources/devin/devin_pipeline_session_scan.h"
#include "engine/sources/devin/devin_session_lock_owner.h"
#include "engine/sources/devin/devin_state_roots.h"

namespace oskel::engine {
namespace {

constexpr const char* kSpanName = "tokens.devin";

// The three stamps are compared as one array, so a change to the write-ahead log or the journal
// counts even when the main file looks the same.
DevinRootState::ContentStamp contentStamps(const std::string& dbURL) {
  return {RuntimeFileStamp::read(dbURL), RuntimeFileStamp::read(dbURL + "-wal"),
          RuntimeFileStamp::read(dbURL + "-journal")};
}

}  // namespace

DevinTokenRecordSource::DevinTokenRecordSource(std::optional<std::string> cacheDirectory)
    : DevinTokenRecordSource(std::move(cacheDirectory), Seams{}) {}

// The base class reads seams.calendar before seams is moved into seams_, because bases are
// initialised before members.
DevinTokenRecordSource::DevinTokenRecordSource(std::optional<std::string> cacheDirectory,
                                               Seams seams)
    : DatabaseTokenRecordSource(AgentKind::devin, seams.calendar,
                                {"Devin", "no Devin usage database was found", true}),
      seams_(std::move(seams)),
      persisted_(cacheDirectory ? std::optional<std::string>(*cacheDirectory + "/" + kCacheFileName)
                                : std::nullopt) {
  // Fills the seams the caller left empty, so a test can replace one and keep the real behaviour
  // of the others.
  if (!seams_.dataDirectory) {
    seams_.dataDirectory = [](const std::string& home) { return home + "/.local/share/devin"; };
  }
  if (!seams_.vnodePaths) seams_.vnodePaths = OpenFileInventory::vnodePaths;
  if (!seams_.makeStore) seams_.makeStore = readOnlyStore;
  if (!seams_.fm) seams_.fm = &FileSystemFacade::standard();
  if (!seams_.wallClock) seams_.wallClock = base::now;
}

DevinScanStats DevinTokenRecordSource::stats() const {
  std::lock_guard guard(lock_);
  return stats_;
}

std::int64_t DevinTokenRecordSource::analyticsFolds() const {
  std::lock_guard guard(lock_);
  return projections_.analyticsFolds();
}

// Takes no lock itself, unlike the two accessors above.
DatabaseTokenProjections::RootLookup DevinTokenRecordSource::lookup() const {
  return lookupIn(roots_);
}

TokenRecordSnapshot DevinTokenRecordSource::scan(const TokenRecordScanContext& context) {
  const auto timing = ScanPerformance::begin(kSpanName);
  const auto work = ScanWork::begin(kSpanName);
  // Held to the end of the scan. extract, verifyOutstanding and persistCache change roots_ and the
  // cache fields without locking and rely on this.
  std::lock_guard guard(lock_);
  const bool hourly = hourlyEnabled_.load();  // once per scan
  const Instant now = context.now;
  // If the calendar cannot give a day start or a day end, `now` stands in for it.
  const Instant dayStart = calendar_.startOfDay(now).value_or(now);
  const Instant dayEnd = calendar_.addingDays(dayStart, 1).value_or(now);

  auto [liveRows, processes] = liveRowsOf(context, AgentKind::devin, "devin");
  // Roots come from the data directory and from the running Devin processes; the filter accepts
  // each process because the list was already built for this agent.
  const std::vector<std::string> roots =
      DevinPipelineSessionScan::distinctFiles(DevinStateRootDiscovery::cliDirectories(
          seams_.dataDirectory(context.homeDirectory), processes,
          [](const ProcessRecord&) { return true; }, seams_.vnodePaths, *seams_.fm));

  auto [key, outcomes] = walkRoots(roots, dayStart, hourly,
                                   [&](const std::string& root, const std::string& canonical) {
                                     return extract(root, canonical, hourly);
                                   });
  // Comes before the early return below, so pending cache entries are also written in scans that
  // reuse the last result.
  persistCache();
  if (auto last = reused(key, now, !liveRows.empty())) return *last;

  std::map<TokenSessionKey, SessionAccum> sessions;
  // Sessions are deduplicated per root and session, today's totals across all roots. If two roots
  // hold the same session and request, each root's session counts it, but today counts it once.
  std::map<TokenSessionKey, std::unordered_set<std::string>> taken;
  std::unordered_set<std::string> takenToday;
  UsageTotals today;
  std::map<TokenModelKey, UsageTotals> todayByModel;
  std::vector<std::string> reasons;
  std::set<std::string> extracted;
  bool allComplete = true;
  for (const auto& [canonical, outcome] : outcomes) {
    // An unreadable root gives its reason and makes the day incomplete. A root without a database
    // is skipped further down and does neither.
    if (const auto* u = std::get_if<RootScanOutcome::Unavailable>(&outcome.value)) {
      reasons.push_back(u->reason);
      allComplete = false;
      continue;
    }
    const auto* x = std::get_if<RootScanOutcome::Extracted>(&outcome.value);
    if (!x) continue;
    extracted.insert(canonical);
    for (const UsageEvent& e : x->extraction.events) {
      TokenSessionKey sessionKey{AgentKind::devin, canonical, e.sessionID};
      if (taken[sessionKey].insert(e.dedupKey).second) {
        auto [it, inserted] = sessions.try_emplace(sessionKey, sessionKey);
        // A new session starts complete; the check after the event loop can only lower this.
        if (inserted) it->second.isComplete = true;
        it->second.add(e, hourly);
      }
      // The day is half-open, so an event at exactly dayEnd belongs to the next day, and an event
      // without a time is not counted. The insert stands last so that an event outside the day
      // does not claim its key.
      if (e.eventAt && dayStart <= *e.eventAt && *e.eventAt < dayEnd &&
          takenToday.insert(e.dedupKey).second) {
        today.add(e);
        todayByModel[e.model].add(e);
      }
    }
    if (!x->extraction.isComplete()) {
      // Runs once the root's events are folded in, so that all its sessions exist, and compares
      // the storage root to leave sessions of other roots alone.
      for (auto& [sessionKey, accum] : sessions) {
        if (sessionKey.storageRoot == canonical) accum.isComplete = false;
      }
      allComplete = false;
    }
  }

  const auto attachments = liveAttachment(sessions, liveRows, roots);
  const Instant cutoff = now - kLookbackSeconds;
  std::vector<SessionTokenRecord> records;
  for (const auto& [sessionKey, accum] : sessions) {
    const auto attach = attachments.find(sessionKey);
    const bool attached = attach != attachments.end();
    // A session attached to a live row is kept however old it is. Others need a last event time
    // within the lookback period.
    if (!attached && (!accum.lastEventAt || *accum.lastEventAt < cutoff)) continue;
    records.push_back(makeRecord(accum, attached ? std::optional(attach->second) : std::nullopt,
                                 accum.isComplete, hourly));
  }
  // Live sessions without any usage event still get a record, with empty totals, so that their
  // rows have something to show.
  for (const auto& [sessionKey, attach] : attachments) {
    if (sessions.contains(sessionKey)) continue;
    SessionAccum empty(sessionKey);
    empty.isComplete = true;
    records.push_back(makeRecord(empty, attach, true, hourly));
  }

  const bool dayComplete = allComplete && !today.partialCoverage();
  // Takes a pointer to outcomes, which therefore has to outlive the finishScan call below.
  DatabaseTokenProjections::ScanEnd end{std::move(records),   today,     std::move(todayByModel),
                                        dayComplete,          &outcomes, std::move(reasons),
                                        std::move(extracted), hourly};
  return finishScan(std::move(end), key, dayStart, now, !liveRows.empty());
}

// Tries the held state, then the persisted entry, then the database. Whatever it publishes from a
// state is also stored in roots_, so the next scan can start from there.
RootScanOutcome DevinTokenRecordSource::extract(const std::string& root,
                                                const std::string& canonical, bool hourly) {
  const std::string dbURL = root + "/sessions.db";
  // A missing folder or database is absent, which scan ignores; a file that exists but gives no
  // signature is reported as unavailable.
  if (!seams_.fm->fileExists(root) || !seams_.fm->fileExists(dbURL))
    return {RootScanOutcome::Absent{}};
  const auto signature = DatabaseFileSignature::read(dbURL);
  if (!signature) {
    return {RootScanOutcome::Unavailable{"sessions.db under " + canonical +
                                         " is not a readable regular file"}};
  }
  // Taken before the read: if the database is written during it, the stored stamps are already out
  // of date and the next scan reads again.
  const auto stamps = contentStamps(dbURL);
  const auto prior = roots_.find(canonical);
  // Without an earlier stamp nothing counts as changed, so the first scan of a root may still use
  // the persisted cache.
  const bool contentChanged =
      prior != roots_.end() && prior->second.contentStamp && *prior->second.contentStamp != stamps;
  if (prior != roots_.end() && prior->second.signature == *signature && !prior->second.rereadDue) {
    if (!contentChanged) {
      // Nothing has changed, but some reused rows are unconfirmed, so this scan spends one batch
      // on them instead of returning at once.
      if (!prior->second.unverifiedRows.empty()) {
        return verifyOutstanding(dbURL, canonical, *signature, prior->second, hourly);
      }
      return {RootScanOutcome::Extracted{prior->second.extraction}};
    }
  }
  if (!contentChanged) {
    const auto* entry = persisted_.entryForRoot(canonical);
    // Entries that are still unverified are refused because the cache holds no rows with which to
    // finish the checking.
    if (entry && entry->signature == *signature && !entry->extraction.unverified) {
      // The adopted state has no rows. It serves as long as the files stay unchanged, and the next
      // real read then fetches all payloads as a cold extraction.
      DevinRootState adopted;
      adopted.contentStamp = stamps;
      adopted.signature = *signature;
      adopted.extraction = entry->extraction;
      adopted.projectionStamp = ++projectionCounter_;
      roots_[canonical] = std::move(adopted);
      return {RootScanOutcome::Extracted{entry->extraction}};
    }
  } else {
    staging_.forget(canonical);
  }
  // The last good state stays aside until a read that can be trusted
  // replaces it; it is the merge base only while the file is the same one.
  std::optional<DevinRootState> held;
  if (prior != roots_.end()) {
    held = std::move(prior->second);
    roots_.erase(prior);
  }
  std::optional<DevinRootState> base;
  // Row ids of another file say nothing about the held rows, so a different inode leaves the base
  // empty. Moving out of `held` does not disengage the optional, which is why `base` is preferred
  // over `held` below.
  if (held && held->signature.dbInode == signature->dbInode) base = std::move(held);
  const bool holdsGoodState = held || base;
  Untrusted untrusted = Untrusted::none;
  auto read =
      extractUncached(dbURL, canonical, *signature, base, holdsGoodState, untrusted, hourly);
  // An empty result requires holdsGoodState, so at least one of `base` and `held` is there to be
  // published again.
  if (!read) {
    // The database was caught changing: publish the last good counts again
    // rather than an older or partial picture, and read again next scan.
    // Without any snapshot at all its newer rows are known to be missing.
    DevinRootState& kept = base ? *base : *held;
    kept.rereadDue = true;
    // An earlier copy standing in does not set this flag. The stamp rises only when the flag
    // flips, because otherwise the published extraction is the same as before.
    if (untrusted == Untrusted::incoherent && !kept.extraction.unverified) {
      kept.extraction.unverified = true;
      kept.projectionStamp = ++projectionCounter_;
    }
    auto& stored = roots_[canonical] = std::move(kept);
    return {RootScanOutcome::Extracted{stored.extraction}};
  }
  RootScanOutcome outcome = std::move(*read);
  if (!std::holds_alternative<RootScanOutcome::Extracted>(outcome.value)) return outcome;
  // A successful extraction has filled `base`, even if it was empty before the call.
  base->rereadDue = false;
  base->contentStamp = stamps;
  base->projectionStamp = ++projectionCounter_;
  // Read before `base` is moved into roots_ on the next line.
  const bool verified = base->unverifiedRows.empty();
  auto& stored = roots_[canonical] = std::move(*base);
  if (verified) storeInCache(canonical, *signature, stored.extraction);
  return outcome;
}

DatabaseResult<std::shared_ptr<SessionDatabaseReading>, std::string>
DevinTokenRecordSource::openStore(const std::string& dbURL, const DatabaseFileSignature& signature,
                                  const std::string& canonical, bool probe, bool* incoherent) {
  std::string failure;
  // Makes at most two attempts. The second follows only a snapshot handle I/O error, and the
  // target is worked out again for it; any other failure returns at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto target = StoreOpen::target(dbURL, signature, canonical, staging_);
    if (!target) return stagingText(target.error());
    auto store = seams_.makeStore(*target);
    if (!store) {
      failure = store.error().description();
      if (attempt == 0 && StoreOpen::isSnapshotHandleIOError(store.error())) continue;
      // Tells the caller that the snapshot was incoherent, so that it can fall back on a held
      // state. Callers that do not need this pass no pointer.
      if (incoherent)
        *incoherent = store.error().kind == ReadOnlyDatabaseError::Kind::snapshotIncoherent;
      return failure;
    }
    if (probe) {
      // The schema probe runs again inside the extraction; here it only
      // tells a stale snapshot handle from a usable one.
      auto columns = (*store)->query("PRAGMA table_info(message_nodes)", {});
      if (!columns) {
        failure = columns.error().description();
        if (attempt == 0 && StoreOpen::isSnapshotHandleIOError(columns.error())) continue;
        return failure;
      }
    }
    return std::move(*store);
  }
  return failure;
}

// Returns nothing when the held state should be published instead, with the cause in `untrusted`.
// Other failures come back as an unavailable outcome.
std::optional<RootScanOutcome> DevinTokenRecordSource::extractUncached(
    const std::string& dbURL, const std::string& canonical, const DatabaseFileSignature& signature,
    std::optional<DevinRootState>& prior, bool holdsGoodState, Untrusted& untrusted, bool hourly) {
  bool incoherent = false;
  auto store = openStore(dbURL, signature, canonical, true, &incoherent);
  if (!store) {
    // Without a held state there is nothing to fall back on, so the incoherent snapshot is
    // reported as unavailable.
    if (incoherent && holdsGoodState) {
      untrusted = Untrusted::incoherent;
      return std::nullopt;
    }
    return RootScanOutcome{RootScanOutcome::Unavailable{
        "sessions.db under " + canonical + ": message_nodes unreadable (" + store.error() + ")"}};
  }
  if ((*store)->standsIn() && holdsGoodState) {
    untrusted = Untrusted::standIn;
    return std::nullopt;
  }
  return DevinMessageNodes::extract(**store, canonical, signature, prior, stats_, hourly);
}

// Takes the state by value and puts it back into roots_ at the end, so the entry there is replaced
// as a whole.
RootScanOutcome DevinTokenRecordSource::verifyOutstanding(const std::string& dbURL,
                                                          const std::string& canonical,
                                                          const DatabaseFileSignature& signature,
                                                          DevinRootState state, bool hourly) {
  auto store = openStore(dbURL, signature, canonical, false);
  // An earlier copy standing in could "correct" rows back to older values.
  if (!store || (*store)->standsIn()) {
    // The held counts are published again, marked unverified, and the outstanding rows stay queued
    // for the next scan.
    state.extraction.unverified = true;
    state.projectionStamp = ++projectionCounter_;
    auto& stored = roots_[canonical] = std::move(state);
    return {RootScanOutcome::Extracted{stored.extraction}};
  }
  const std::int64_t corrections = DevinMessageNodes::verifyBatch(**store, state, stats_, hourly);
  // Corrections change single rows only, so the event list has to be built again before it is
  // published.
  state.rebuildExtraction();
  const bool unverified = !state.unverifiedRows.empty();
  // A batch that confirms its rows but leaves others outstanding changes nothing visible, and the
  // stamp stays as it is.
  if (corrections > 0 || unverified != state.extraction.unverified)
    state.projectionStamp = ++projectionCounter_;
  state.extraction.unverified = unverified;
  auto& stored = roots_[canonical] = std::move(state);
  if (!unverified) storeInCache(canonical, signature, stored.extraction);
  return {RootScanOutcome::Extracted{stored.extraction}};
}

// Updates the entry in persisted_ and marks it pending; writing it out is left to persistCache.
void DevinTokenRecordSource::storeInCache(const std::string& canonical,
                                          const DatabaseFileSignature& signature,
                                          const RootExtraction& extraction) {
  persisted_.store(canonical, TokenExtractionCache::Entry{signature, extraction});
  cachePending_ = true;
}

void DevinTokenRecordSource::persistCache() {
  if (!cachePending_) return;
  const Instant wall = seams_.wallClock();
  // Too soon after the last write: cachePending_ stays set, so a later scan does the writing.
  if (!(wall - lastPersistAt_ > kPersistInterval)) return;
  lastPersistAt_ = wall;
  cachePending_ = false;
  std::set<std::string> keep;
  for (const auto& [root, state] : roots_) keep.insert(root);
  (void)persisted_.persist(keep);  // a failed write keeps the old file
}

std::map<TokenSessionKey, DevinTokenRecordSource::Attachment>
DevinTokenRecordSource::liveAttachment(const std::map<TokenSessionKey, SessionAccum>& sessions,
                                       const std::vector<AgentRow>& liveRows,
                                       const std::vector<std::string>& roots) {
  std::map<TokenSessionKey, Attachment> out;
  // With no live rows, no open-file lookup or lock check is needed.
  if (liveRows.empty()) return out;
  static constexpr std::string_view kPrefix = "devin:session:";
  std::map<std::string, std::vector<const AgentRow*>, std::less<>> bySlug;
  for (const auto& row : liveRows) {
    if (!row.id.starts_with(kPrefix)) continue;
    const std::string rest = row.id.substr(kPrefix.size());
    // An id is either "devin:session:abc" or "devin:session:abc@" followed by a process key.
    // Without an '@' the whole rest is the slug.
    const auto at = rest.find('@');
    std::string slug = rest.substr(0, at);
    // The key after the '@' must be that of the row's own process, or the row is left out.
    if (at != std::string::npos && rest.substr(at + 1) != row.process.key()) continue;
    if (slug.empty()) continue;
    bySlug[slug].push_back(&row);
  }
  // Sessions are keyed by canonical path, but the lock check takes the root as it was discovered,
  // so this maps back.
  std::map<std::string, std::string, std::less<>> rootByCanonical;
  for (const auto& root : roots) rootByCanonical[canonicalRootPath(root)] = root;
  // Joins sessions that have events with each live slug under each root; the latter lets a session
  // without usage be attached as well.
  std::set<TokenSessionKey> candidates;
  for (const auto& [sessionKey, accum] : sessions) candidates.insert(sessionKey);
  for (const auto& [slug, rows] : bySlug) {
    for (const auto& [canonical, root] : rootByCanonical)
      candidates.insert({AgentKind::devin, canonical, slug});
  }
  std::vector<ProcessRecord> devinProcesses;
  for (const auto& row : liveRows) {
    devinProcesses.emplace_back(row.process, 0, "devin", "", std::vector<std::string>{},
                                std::nullopt, 0);
  }
  const auto vnodePaths = seams_.vnodePaths;
  // Adapts the open-file seam for the lock check: an unavailable answer becomes no snapshot, so it
  // cannot pass for a process with no open files.
  ScanFDTable fdTable(
      [vnodePaths](std::int32_t pid) -> std::optional<OpenFileInventory::FDSnapshot> {
        auto result = vnodePaths(pid);
        if (result.isUnavailable()) return std::nullopt;
        OpenFileInventory::FDSnapshot snapshot;
        snapshot.paths = std::move(*result.paths);
        snapshot.complete = true;
        return snapshot;
      });
  const auto isDevin = [](const ProcessRecord&) { return true; };
  for (const auto& candidate : candidates) {
    const auto rows = bySlug.find(candidate.sessionID.view());
    const auto root = rootByCanonical.find(candidate.storageRoot.view());
    // Drops sessions without a live row of the same name before the costlier ownership check.
    if (rows == bySlug.end() || root == rootByCanonical.end()) continue;
    // The slug alone does not tell which root a live session belongs to; the process must own the
    // session's lock there. The first owner wins, giving a session at most one attachment.
    for (const AgentRow* row : rows->second) {
      const ProcessRecord process(row->process, 0, "devin", "", {}, std::nullopt, 0);
      if (DevinSessionLockOwner::owns(root->second, candidate.sessionID.str(), process, isDevin,
                                      devinProcesses, &fdTable)) {
        out.emplace(candidate, Attachment{row->id, row->process});
        break;
      }
    }
  }
  return out;
}

SessionTokenRecord DevinTokenRecordSource::makeRecord(const SessionAccum& accum,
                                                      const std::optional<Attachment>& attach,
                                                      bool complete, bool hourly) const {
  // Partial totals make a record incomplete even when its root was read in full. The combined flag
  // is also passed to the hourly activity and the per-model records, so all three agree.
  const bool isComplete = complete && !accum.totals.partialCoverage();
  std::optional<RecordedOutputActivity> activity;
  if (hourly && accum.outputActivity) activity = accum.outputActivity->activity(isComplete);
  // Stays empty when no event has set latestModelEvent, as in the blank records made for live
  // sessions.
  std::optional<TokenModelKey> current;
  if (accum.latestModelEvent) current = accum.latestModelEvent->model;
  return SessionTokenRecord(accum.key, accum.totals.recorded(), accum.lastEventAt, isComplete,
                            attach ? std::optional(attach->rowID) : std::nullopt,
                            attach ? std::optional(attach->process) : std::nullopt,
                            accum.modelRecords(isComplete), current, activity);
}

}  // namespace oskel::engine
