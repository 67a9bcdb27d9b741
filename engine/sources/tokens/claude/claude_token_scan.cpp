// One scan of the Claude token source: find the transcripts, read what each
// gained within the scan's byte budget (resuming from the cache file after a
// restart), merge the changed files and publish the sessions and today.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "base/file_io.h"
#include "engine/core/access/scan_performance.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/state_location.h"
#include "engine/core/tokens/engine_store_switch.h"
#include "engine/core/tokens/token_usage_timestamp.h"
#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {

namespace {

// Stripping this prefix from a row id leaves the session name that transcripts are matched by:
// "claude:sess:abc" stands for session "abc".
constexpr std::string_view kLivePrefix = "claude:sess:";
// Entry caps passed to the listing of a root and of a single folder. A listing that comes back
// incomplete makes the whole discovery incomplete, and today's record is then marked incomplete
// too.
constexpr std::int64_t kRootEntries = 4096;
constexpr std::int64_t kFolderEntries = 2048;
// Unlike the per-folder cap, this one counts entries over the whole subagent tree of one session.
constexpr std::int64_t kSubagentEntries = 8192;
// The "subagents" folder itself has depth 0, so folders are listed down to depth 6, seven levels
// in all.
constexpr int kSubagentDepth = 6;

std::optional<std::string> cacheFile(const std::optional<std::string>& folder,
                                     std::string_view name) {
  if (!folder) return std::nullopt;
  return joinPath(*folder, std::string(name));
}

const char* text(bool b) {
  return b ? "true" : "false";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

// The base class takes the time zone id from options.calendar before calendar_ moves the calendar
// away. Bases are initialised before members, so this order must not be turned round by making the
// zone a later member.
ClaudeTokenRecordSource::ClaudeTokenRecordSource(Options options)
    : TokenLogScanState(options.hourlyEnabled, kMaxTotalRetainedEvents,
                        options.calendar.timeZoneID()),
      fm_(options.fm),
      calendar_(std::move(options.calendar)),
      environment_(std::move(options.environment)),
      projectsRootsOverride_(std::move(options.projectsRoots)),
      treeChanges_(std::move(options.treeChanges)),
      configRoots_(options.configRoots),
      persisted_(cacheFile(options.cacheDirectory, kCacheFileName)),
      knownRootsFile_(cacheFile(options.cacheDirectory, kKnownRootsFileName)) {
  // Hourly output rebuilds from the merged claims on every start, so only
  // without it can a start skip the merge.
  if (!hourlyEnabled) mergedFile_ = cacheFile(options.cacheDirectory, kMergedFileName);
  if (mergedFile_) persisted_.keepDigest();
}

ClaudeTokenRecordSource::ClaudeTokenRecordSource(const TokenCalendar& calendar, bool hourlyEnabled)
    : ClaudeTokenRecordSource(Options{.calendar = calendar, .hourlyEnabled = hourlyEnabled}) {}

std::shared_ptr<ClaudeTokenRecordSource> ClaudeTokenRecordSource::make(
    std::optional<std::string> cacheDirectory) {
  Options options;
  options.cacheDirectory = std::move(cacheDirectory);
  // getenv returns null for an unset variable, and building a string from null is undefined, so
  // the entry is made only when there is a value.
  if (const char* folder = std::getenv("CLAUDE_CONFIG_DIR"))
    options.environment["CLAUDE_CONFIG_DIR"] = folder;
  options.calendar = TokenCalendar::current();
  options.treeChanges = std::make_shared<TokenTreeChanges>(false, DirectoryChangeWatcher::make());
  options.configRoots = &ClaudeConfigRoots::shared();
  options.hourlyEnabled = engineStoreSwitchOn();
  return std::make_shared<ClaudeTokenRecordSource>(std::move(options));
}

// When the real path cannot be resolved, as for a missing folder, the lexical form is used so that
// a key still exists. Discovery, scan and publish must all go through this method, because storage
// roots are compared as plain strings.
std::string ClaudeTokenRecordSource::canonicalRoot(const std::string& root) {
  if (auto real = base::realPath(root)) return standardizedPath(*real);
  return standardizedPath(root);
}

// Each part that can make an earlier snapshot stale goes into the key. For day D, hourly output
// off, stamp counter 7 and analytics version 3 the key is "D|false|7|3"; a new day or a raised
// counter no longer matches it.
std::string ClaudeTokenRecordSource::memoKey(const std::string& dayKey) const {
  return dayKey + "|" + text(hourlyEnabled) + "|" + std::to_string(fileStampCounter) + "|" +
         std::to_string(analyticsVersion);
}

// Walks root, project folder and session folder, collecting "jsonl" files as probes, then either
// refreshes the metadata of the existing index or rebuilds the index. Later scans that skip
// discovery live on the index and the outcome left here.
ClaudeTokenRecordSource::Discovery ClaudeTokenRecordSource::discoverAll(
    const std::vector<std::string>& roots, const std::set<std::string>& liveSessions) {
  // With change reports available, a full discovery happens because those reports were not enough,
  // so it must not trust listings from an earlier pass. Without them the listing cache is carried
  // over from pass to pass.
  if (treeChanges_) dirCache_ = TokenDirListingCache();
  Discovery out;
  std::vector<Probe> probes;
  std::set<std::string> listedDirs;
  const auto probeOf = [&](const TokenDirListingCache::FileEntry& file, const std::string& dir,
                           const std::string& root, const std::string& hint,
                           const std::string& project) {
    Probe p;
    p.rawPath = file.path;
    p.dirPath = dir;
    p.name = file.name;
    p.canonicalRoot = root;
    p.sessionHint = hint;
    p.projectDirName = project;
    // For a subagent file the hint is the name of the enclosing session folder, so the subagent
    // transcripts of a live session count as live as well.
    p.namesLive = liveSessions.contains(hint);
    return p;
  };

  for (const std::string& root : roots) {
    // A root that does not exist is passed over without a reason. One that exists but cannot be
    // listed makes the result unreadable, since its transcripts are then unknown rather than
    // absent.
    if (!fm_->fileExists(root)) continue;
    // A root reached through a link ("projects" linked elsewhere) is listed
    // where it leads; links below the root are still not followed.
    const std::string canonical = canonicalRoot(root);
    const auto rootListing = dirCache_.listing(canonical, kRootEntries, *fm_);
    if (!rootListing) {
      out.reasons.push_back("claude: projects root unreadable: " + root);
      out.readable = false;
      continue;
    }
    listedDirs.insert(canonical);
    out.complete = out.complete && rootListing->complete;
    for (const std::string& project : rootListing->dirs) {
      const auto projectListing = dirCache_.listing(project, kFolderEntries, *fm_);
      if (!projectListing) continue;
      listedDirs.insert(project);
      out.complete = out.complete && projectListing->complete;
      const std::string projectName = lastPathComponent(project);
      // The stem is the session name here, "abc.jsonl" giving "abc"; a file with an empty stem
      // names no session and is left out.
      for (const auto& file : projectListing->files)
        if (file.ext == "jsonl" && !file.stem.empty())
          probes.push_back(probeOf(file, project, canonical, file.stem, projectName));

      for (const std::string& sessionFolder : projectListing->dirs) {
        const std::string session = lastPathComponent(sessionFolder);
        std::vector<std::pair<std::string, int>> queue{{joinPath(sessionFolder, "subagents"), 0}};
        std::int64_t entries = 0;
        // Breadth-first walk over a queue that grows while it is read, hence the index instead of
        // iterators. If "subagents" cannot be listed, the queue holds nothing else and the walk
        // ends at once.
        for (std::size_t next = 0; next < queue.size(); ++next) {
          // The pair is copied on purpose: emplace_back below may reallocate the queue, and a
          // reference into it would then dangle.
          const auto [folder, depth] = queue[next];
          const auto listing = dirCache_.listing(folder, kFolderEntries, *fm_);
          if (!listing) continue;
          listedDirs.insert(folder);
          entries += static_cast<std::int64_t>(listing->files.size() + listing->dirs.size());
          // The folder that passes the bound adds none of its files, while those found before it
          // stay. Four folders of 2048 entries make exactly 8192 and still pass; one more entry
          // stops the walk.
          if (entries > kSubagentEntries) {
            out.complete = false;
            break;
          }
          for (const auto& file : listing->files)
            if (file.ext == "jsonl")
              probes.push_back(probeOf(file, folder, canonical, session, projectName));
          if (depth < kSubagentDepth)
            for (const std::string& sub : listing->dirs) queue.emplace_back(sub, depth + 1);
          out.complete = out.complete && listing->complete;
        }
      }
    }
  }
  dirCache_.keepOnly(listedDirs);

  // The very files the last full discovery found, each under its own path
  // (the usual case from one pass to the next): indexing them again would
  // rebuild the same index, so only each file's metadata is read again.
  const auto sameFile = [](const Probe& a, const Probe& b) {
    // Liveness and metadata are left out of the comparison because they change between passes
    // without changing the index. The branch below refreshes both.
    return a.rawPath == b.rawPath && a.dirPath == b.dirPath && a.name == b.name &&
           a.canonicalRoot == b.canonicalRoot && a.sessionHint == b.sessionHint &&
           a.projectDirName == b.projectDirName;
  };
  // The sizes are compared first because this form of std::equal reads as many elements from the
  // second range as the first one has. The shortcut also needs one path per probe, since it copies
  // paths over by position.
  if (lastDiscoveryDistinct_ && probes.size() == lastDiscovered_.size() &&
      std::equal(probes.begin(), probes.end(), lastDiscovered_.begin(), sameFile)) {
    for (std::size_t i = 0; i < probes.size(); ++i) {
      Probe& probe = probes[i];
      probe.path = lastDiscovered_[i].path;
      probe.meta = TokenFileMeta::lstat(probe.rawPath);
      ++diagnosticStatFallbacks;
      probe.mtimeNS = probe.meta ? probe.meta->mtimeNS : 0;
      // A file whose metadata cannot be read loses its modification time. The scan treats an
      // unknown time as one that may touch today, so a stale entry must not remain.
      if (probe.meta)
        indexedMtimes[probe.path] = probe.meta->mtimeNS;
      else
        indexedMtimes.erase(probe.path);
      // at() throws for an unknown path; it relies on the last rebuild having stored a probe for
      // each path in lastDiscovered_.
      Probe& indexed = indexedProbes.at(probe.path);
      indexed.meta = probe.meta;
      indexed.mtimeNS = probe.mtimeNS;
      indexed.namesLive = probe.namesLive;
    }
  } else {
    std::set<std::string> rawPaths, paths;
    std::map<std::string, std::int64_t> mtimes;
    indexedProbes.clear();
    indexedEventPaths.clear();
    indexedSessionPaths.clear();
    for (Probe& probe : probes) {
      probe.path = pathCache_.standardizedPath(probe.rawPath);
      rawPaths.insert(probe.rawPath);
      probe.meta = TokenFileMeta::lstat(probe.rawPath);
      ++diagnosticStatFallbacks;
      paths.insert(probe.path);
      if (probe.meta) mtimes[probe.path] = probe.meta->mtimeNS;
      probe.mtimeNS = probe.meta ? probe.meta->mtimeNS : 0;
      indexedProbes.insert_or_assign(probe.path, probe);
      // Changed paths are reported under the key of the raw path, while states are kept under the
      // standardized one. This map lets scan() get from the first to the second with one lookup.
      indexedEventPaths[fileKeys_.keyForFile(probe.rawPath)] = probe.path;
      indexedSessionPaths[probe.sessionHint].insert(probe.path);
    }
    pathCache_.keepOnly(rawPaths);
    // Ten probes but nine paths mean that two raw paths standardize to the same file. One index
    // entry then stands for both, so the next full discovery has to rebuild.
    lastDiscoveryDistinct_ = paths.size() == probes.size();
    indexedPaths = std::move(paths);
    indexedMtimes = std::move(mtimes);
    // Copied only after the loop has filled in path, which the shortcut reads back, and before the
    // probes are moved into the result.
    lastDiscovered_ = probes;
  }
  // A scan that skips discovery takes these three over as its own, so an incomplete or unreadable
  // outcome holds until the next full discovery.
  indexedDiscoveryComplete = out.complete;
  indexedRootsReadable = out.readable;
  indexedDiscoveryReasons = out.reasons;
  out.visit = std::move(probes);
  return out;
}

// Holds the lock for the whole scan. The order is fixed: choose the files, restore or read their
// states, merge, write the cache, then publish, since each stage uses what the one before it left
// in the shared maps.
TokenRecordSnapshot ClaudeTokenRecordSource::scan(const TokenRecordScanContext& context) {
  std::lock_guard guard(lock_);
  const auto work = ScanWork::begin("tokens.claude");
  const auto timing = ScanPerformance::begin("tokens.claude");
  const Instant now = context.now;
  const std::string dayKey = TokenUsageTimestamp::dayKey(now, calendar_);
  const Instant dayStart = calendar_.startOfDay(now).value_or(now);
  if (hourlyEnabled) configureHourlyWindow(now, dayStart);

  // Roots: only absolute paths; the same folder reached twice is listed once.
  std::vector<std::string> roots =
      projectsRoots(projectsRootsOverride_, environment_, context.homeDirectory, *fm_);
  if (!projectsRootsOverride_)
    for (const std::string& folder : refreshKnownCustomRoots(now))
      roots.push_back(joinPath(folder, "projects"));
  std::vector<std::string> uniqueRoots;
  {
    // insert().second is false for a key already seen, so the first spelling of a folder wins and
    // the order of the roots is kept.
    std::set<std::string> keys;
    for (const std::string& root : roots)
      if (WindowsPaths::isAbsolute(root) && keys.insert(TokenLogIdentity::fileKey(root)).second)
        uniqueRoots.push_back(root);
  }

  std::vector<const AgentRow*> liveRows;
  std::set<std::string> liveSessions;
  for (const AgentRow& row : context.liveRows) {
    if (row.kind != AgentKind::claude || !row.id.starts_with(kLivePrefix)) continue;
    liveRows.push_back(&row);
    liveSessions.insert(row.id.substr(kLivePrefix.size()));
  }

  TokenScanBudget budget{kScanBytes, kScanFiles};
  // Starts with the files the last scan could not finish, then gains the changed files and those
  // of live sessions. A visit takes a file out, and puts it back if there is still something to
  // read.
  std::set<std::string> pending = pendingIndexedPaths;
  // Stays true without change reports, or when the poll yields something other than a set of
  // paths. An empty set, given a filled index, means nothing changed, and only pending and live
  // files are visited.
  bool fullDiscovery = true;
  if (treeChanges_) {
    const auto change = treeChanges_->poll(uniqueRoots, now);
    if (const auto* paths = std::get_if<std::set<std::string>>(&change)) {
      // Nothing indexed, or a path no indexed file explains: list everything.
      fullDiscovery = indexedEventPaths.empty();
      for (const std::string& changedPath : *paths) {
        const auto hit = indexedEventPaths.find(changedPath);
        if (hit == indexedEventPaths.end())
          fullDiscovery = true;
        else
          pending.insert(hit->second);
      }
    }
  }
  // Files of live sessions are visited on each scan, even with no change reported. Looking only at
  // session hints would miss files filed under another name that contributed to the session in the
  // merge, so the contributors are added too.
  for (const std::string& session : liveSessions) {
    if (const auto it = indexedSessionPaths.find(session); it != indexedSessionPaths.end())
      pending.insert(it->second.begin(), it->second.end());
    for (const std::string& root : uniqueRoots) {
      const auto it =
          mergeContributors.find(TokenSessionKey{AgentKind::claude, canonicalRoot(root), session});
      if (it == mergeContributors.end()) continue;
      for (const auto& [path, count] : it->second) pending.insert(path);
    }
  }

  Discovery discovery;
  if (fullDiscovery) {
    discovery = discoverAll(uniqueRoots, liveSessions);
  } else {
    discovery.complete = indexedDiscoveryComplete;
    discovery.readable = indexedRootsReadable;
    discovery.reasons = indexedDiscoveryReasons;
    for (const std::string& path : pending) {
      const auto it = indexedProbes.find(path);
      if (it == indexedProbes.end()) continue;
      Probe& probe = it->second;
      refreshProbeMeta(path, probe);
      probe.namesLive = liveSessions.contains(probe.sessionHint);
      // A copy, because the probes in visit are moved from further down while the index must keep
      // its own.
      discovery.visit.push_back(probe);
    }
    // With no file to visit and no write outstanding, the last snapshot can be returned as it is.
    // A due write must prevent this, since the write happens only further down.
    if (discovery.visit.empty() && !persistNeeded) {
      if (auto memo = recordMemo_.reused(memoKey(dayKey), now, !liveRows.empty())) {
        lastScanNow = now;
        return *memo;
      }
    }
  }
  bool readable = discovery.readable;
  std::vector<std::string> reasons = discovery.reasons;

  // Files with something to read go first: live sessions, then the newest.
  std::vector<Probe> order, settled;
  for (Probe& probe : discovery.visit) {
    // A file without a state is never settled, so new transcripts take part in the ordering.
    // Settled ones still follow at the end: they cost no read budget, but the merge is given the
    // whole list.
    const auto state = files.find(probe.path);
    const bool isSettled =
        probe.meta && state != files.end() && fileIsSettled(state->second, *probe.meta);
    (isSettled ? settled : order).push_back(std::move(probe));
  }
  // A live file modified at 5 comes before a non-live one modified at 9, and ties keep discovery
  // order. The read budget is handed out in this order, so the files at the end are the ones that
  // wait.
  std::stable_sort(order.begin(), order.end(), [](const Probe& a, const Probe& b) {
    if (a.namesLive != b.namesLive) return a.namesLive;
    return a.mtimeNS > b.mtimeNS;
  });
  order.insert(order.end(), std::make_move_iterator(settled.begin()),
               std::make_move_iterator(settled.end()));

  bool changed = false;
  const std::set<std::string> persistedPaths = [&] {
    // With a merged result to stand for them, packed claims wait to be
    // decoded until a state needs them.
    std::optional<ClaudeTranscriptFileState::KeepClaimsStored> keep;
    if (mergedFile_) keep.emplace();
    return persisted_.loadedEntryPaths();
  }();
  // Only the first scan may leave claims packed, and only if a stored merged result belongs to
  // this cache. Otherwise the merge needs the claims themselves.
  const bool claimsMayWait = !hasScanned && mergedResultNamesCache();
  for (const Probe& probe : order) {
    const std::string& path = probe.path;
    // Pending until this visit says otherwise.
    pending.erase(path);
    // Must be taken before files[path], which inserts an empty state. It tells a placeholder made
    // by this visit from a state that was there before.
    const bool had = files.contains(path);
    ClaudeTranscriptFileState& state = files[path];

    // Restores at most once per file: a state with a signature is already in use, and a failed
    // attempt is remembered so that later scans do not repeat it.
    if (!state.signature && persistedPaths.contains(path) && !restoreFailed.contains(path)) {
      std::optional<TokenLogFileSignature> signature;
      // The metadata may be enough to show that the cached signature still holds; only otherwise
      // is the signature read from the file.
      if (probe.meta) signature = persisted_.unchangedSignature(path, *probe.meta);
      if (!signature) signature = TokenLogFileSignature::read(path);
      if (signature) {
        ++diagnosticSignatureReads;
        auto restored = persisted_.takeState(path, *signature);
        // The order of the tests matters. A state from another time zone is refused, claims that
        // may wait are left packed, and decoding is the last resort; if that fails, the state is
        // refused too and the file is treated as not restored.
        if (restored &&
            (!restored->timeZoneIdentifier || *restored->timeZoneIdentifier == timeZoneID_) &&
            (!restored->storedClaims ||
             (claimsMayWait && probe.meta && fileIsSettled(*restored, *probe.meta)) ||
             restored->decodeStoredClaims())) {
          state = std::move(*restored);
          state.signature = signature;
          if (hourlyEnabled && !hasScanned) hourlyRestored[path] = state;
          bumpFileEpoch(path);
          // The cache file already holds this state: rewriting it would
          // only repeat it. A read that follows makes the write due.
        } else {
          restoreFailed.insert(path);
        }
      }
    }

    // Removing a state that had been read changes the totals, so it forces a merge. Removing an
    // empty placeholder does not.
    if (!probe.meta) {
      if (state.signature || state.committedOffset >= 1) {
        files.erase(path);
        changed = true;
        forgetHourly(path);
      } else if (!had) {
        files.erase(path);
      }
      continue;
    }
    // Comes after the restore, because a state just taken from the cache may already cover the
    // file and then needs no read.
    if (fileIsSettled(state, *probe.meta)) continue;

    // The sessions the file fed so far and the one it is named after are both marked before the
    // read, as its content may shift between them. A file that gets no budget is marked as well,
    // so its session is republished as incomplete.
    if (const auto sessions = contributedSessions.find(path); sessions != contributedSessions.end())
      dirtySessionPublications.insert(sessions->second.begin(), sessions->second.end());
    dirtySessionPublications.insert(
        TokenSessionKey{AgentKind::claude, probe.canonicalRoot, probe.sessionHint});

    // An interrupted pass goes on from its own position. With 1000 bytes committed, a resume
    // offset of 5000 and a file size of 9000, the read starts at 5000 and 4000 bytes are left.
    const std::int64_t from = state.resumeState ? state.resumeState->offset : state.committedOffset;
    const auto read = startRead(budget, path, state, from, probe.meta->size, kMinShare);
    if (!read) {
      pending.insert(path);
      continue;
    }
    // Claims still packed since the restore have to be unpacked before scanFile works on the
    // state.
    decodeClaims(path, state);
    // A read that starts over replaces what the file contributed earlier, so an hourly checkpoint
    // that includes the old content no longer holds.
    if (hourlyEnabled && !read->incremental && state.signature) hourlyCheckpointValid = false;

    const auto outcome = scanFile(path, state, read->signature, read->incremental, read->grant,
                                  calendar_, probe.sessionHint, hourlyEnabled,
                                  hourlyEnabled ? hourlyKnown().retainedDays() : std::nullopt);
    bumpFileEpoch(path);
    // A file that never yielded anything is dropped and reported. One with earlier results keeps
    // them and is tried again, so a passing read error does not lower the totals.
    if (outcome.kind == ScanOutcome::Kind::unreadable) {
      if (state.committedOffset == 0 && state.keyedClaims.isEmpty()) {
        reasons.push_back("claude: transcript unreadable: " + path);
        files.erase(path);
        forgetHourly(path);
        changed = true;
        readable = false;
      } else {
        pending.insert(path);
      }
      continue;
    }
    countRead(outcome.bytesRead, outcome.linesSeen);
    state.caughtUp = outcome.caughtUp;
    if (!outcome.caughtUp) pending.insert(path);
    changed = true;
  }

  if (files.size() > indexedPaths.size()) {
    std::erase_if(files, [&](const auto& entry) {
      if (indexedPaths.contains(entry.first)) return false;
      forgetHourly(entry.first);
      return true;
    });
    std::erase_if(fileEpochs,
                  [&](const auto& entry) { return !indexedPaths.contains(entry.first); });
  }
  // A path outside the index is never visited again; left in pending, it would keep the scan
  // unsettled for good.
  std::erase_if(pending, [&](const std::string& path) { return !indexedPaths.contains(path); });

  if (fullDiscovery) {
    enforceRetainedEventBound(std::nullopt);
  } else {
    std::vector<std::string> paths;
    for (const Probe& probe : order) paths.push_back(probe.path);
    enforceRetainedEventBound(paths);
  }

  diagnosticPendingCount = static_cast<std::int64_t>(pending.size());
  pendingIndexedPaths = pending;
  // Written after the merge, so that the merged result written beside the
  // states is the one of these states.
  const bool writeDue =
      cacheWriteDue(files.size() != indexedPaths.size(), changed, persistedPaths, now);

  {
    const auto merging = ScanPerformance::begin("token.merge");
    // Any change rules out the stored merged result, which is not even tried then. With no change,
    // merging is the fallback when that result cannot be adopted.
    if (changed || !adoptMergedResult(order, pending)) mergeAggregates(order);
    mergedBody_.reset();
  }
  if (writeDue)
    persistCacheLocked(now);
  else if (!persistNeeded)
    persistMergedResult();  // the cache file holds these states; only their merged result may be
                            // missing
  auto publication = ScanPerformance::begin("token.publication");
  if (hourlyEnabled) adoptCacheCheckpoint();

  std::vector<SessionTokenRecord> sessions = publish(context, fullDiscovery, dayKey, pending);

  const auto dayTotals = mergeDayTotals.find(dayKey);
  const TokenFieldTotals todayTotals =
      dayTotals == mergeDayTotals.end() ? TokenFieldTotals{} : dayTotals->second;
  const auto dayModels = mergeDayModels.find(dayKey);
  const std::map<TokenModelKey, TokenFieldTotals> todayModels =
      dayModels == mergeDayModels.end() ? std::map<TokenModelKey, TokenFieldTotals>{}
                                        : dayModels->second;
  const auto dayStartNS = static_cast<std::int64_t>(dayStart.unixSeconds() * 1e9);
  // A file last modified before the day began cannot have gained lines today, so it does not make
  // today incomplete. A file of unknown time is counted as if it could.
  const auto touchesToday = [&](const std::string& path) {
    const auto it = indexedMtimes.find(path);
    return it == indexedMtimes.end() || it->second >= dayStartNS;
  };
  const bool allSettled = readable && discovery.complete && pending.empty();
  // Narrower than allSettled: a pending file last modified yesterday leaves the scan unsettled,
  // yet today can still be complete.
  const bool todayIncomplete =
      std::any_of(pending.begin(), pending.end(), touchesToday) ||
      !(readable && discovery.complete) ||
      std::any_of(inexactMergePaths.begin(), inexactMergePaths.end(), touchesToday);
  DailyTokenRecord today{dayStart, todayTotals.recorded(),
                         !todayIncomplete && !todayTotals.partialCoverage(),
                         TokenLogAggregation::breakdown(todayModels, !todayIncomplete)};

  // Raised before the memo is stored below, so the snapshot is filed under the version the next
  // scan will look up.
  if (analyticsDirty) {
    ++analyticsVersion;
    analyticsDirty = false;
  }
  std::optional<TokenHourlyOutput> hourly;
  if (hourlyEnabled) hourly = hourlyProjection();
  // Set only at the end, so that the restores above see the first scan as the first throughout.
  hasScanned = true;
  lastScanNow = now;

  analyticsScanComplete = dataLossMergePaths.empty() && allSettled;
  if (!pending.empty())
    reasons.push_back("claude: " + std::to_string(pending.size()) +
                      " transcript file(s) still catching up");
  if (!dataLossMergePaths.empty()) {
    reasons.push_back("claude: " + std::to_string(dataLossMergePaths.size()) +
                      " transcript file(s) carry partial usage coverage");
    std::int64_t skipped = 0;
    for (const std::string& path : dataLossMergePaths)
      if (const auto it = files.find(path); it != files.end())
        if (__builtin_add_overflow(skipped, std::max<std::int64_t>(0, it->second.droppedUsageLines),
                                   &skipped))
          skipped = INT64_MAX;
    if (skipped > 0)
      reasons.push_back("claude: " + std::to_string(skipped) + " usage line(s) skipped");
  }
  analyticsScanReason = reasons.empty() ? std::nullopt : std::optional(joined(reasons, "; "));
  lastScanSettled_ = pending.empty() && readable && discovery.complete;
  lastScanRoots_.emplace();
  for (const std::string& root : uniqueRoots)
    if (fm_->fileExists(root)) lastScanRoots_->push_back(root);

  TokenRecordSnapshot snapshot(AgentKind::claude, std::move(sessions), std::move(today), now,
                               analyticsScanReason, std::move(hourly));
  recordMemo_.store(snapshot, memoKey(dayKey), kLookback, !liveRows.empty());
  publication.reset();
  return snapshot;
}

// Brings sessionPublications up to date and returns its records. Normally only the dirty sessions
// are rebuilt; when the context can no longer be relied on, every merged or shell session is. It
// reads the merge maps, so it must run after the merge.
std::vector<SessionTokenRecord> ClaudeTokenRecordSource::publish(
    const TokenRecordScanContext& context, bool fullDiscovery, const std::string& dayKey,
    const std::set<std::string>& pending) {
  const Instant now = context.now;
  std::map<std::string, std::vector<const AgentRow*>, std::less<>> rowsBySession;
  std::map<std::string, std::string> liveRootByRow;
  std::vector<std::string> rowTexts;
  for (const AgentRow& row : context.liveRows) {
    if (row.kind != AgentKind::claude || !row.id.starts_with(kLivePrefix)) continue;
    rowsBySession[row.id.substr(kLivePrefix.size())].push_back(&row);
    std::optional<ClaudeConfigLocation> location;
    if (configRoots_) location = configRoots_->location(row.process, now);
    // A process without a known location is assumed to use the standard folder. The result is
    // canonicalised because it is compared with the storage root of a session below.
    const ClaudeConfigLocation folder = location.value_or(ClaudeConfigLocation::standard());
    liveRootByRow[row.id] =
        canonicalRoot(joinPath(folder.directory(context.homeDirectory), "projects"));
    rowTexts.push_back(row.id + "|" + row.process.key() + "|" + row.projectPath.value_or(""));
  }
  // Sorted so that the same rows in another order give the same context key; the roots come from a
  // map and are already in order.
  std::sort(rowTexts.begin(), rowTexts.end());
  std::string contextKey = dayKey + "|" + timeZoneID_ + "|" + text(hourlyEnabled) + "|";
  {
    std::vector<std::string> roots;
    for (const auto& [id, root] : liveRootByRow) roots.push_back(id + ":" + root);
    contextKey += joined(roots, "|") + "|" + joined(rowTexts, "|");
  }

  // A full discovery, another day or set of rows, a clock that went back, or a record that has
  // aged out since each force a complete rebuild.
  const bool incremental = !fullDiscovery && publicationContext_ == contextKey && publicationAt_ &&
                           now >= *publicationAt_ && now <= publicationExpiry_;
  std::set<TokenSessionKey> rebuild;
  if (incremental) {
    rebuild = dirtySessionPublications;
    // Erased first because a session that fails the test below is skipped; its old record would
    // otherwise stay published.
    for (const TokenSessionKey& key : rebuild) sessionPublications.erase(key);
  } else {
    for (const auto& [key, accum] : mergeSessions) rebuild.insert(key);
    // A shell key may have no entry in mergeSessions. It is then handled with empty totals, and
    // takes its project name from its first file.
    for (const auto& [key, paths] : shellIndex) rebuild.insert(key);
    sessionPublications.clear();
  }

  const auto metaOf = [&](const std::string& path) -> const MergeMeta* {
    const auto it = mergeMeta.find(path);
    return it == mergeMeta.end() ? nullptr : &it->second;
  };
  for (const TokenSessionKey& key : rebuild) {
    const auto accumIt = mergeSessions.find(key);
    const SessionAccum accum = accumIt == mergeSessions.end() ? SessionAccum{} : accumIt->second;
    const auto shellIt = shellIndex.find(key);
    const std::set<std::string> shellPaths =
        shellIt == shellIndex.end() ? std::set<std::string>{} : shellIt->second;
    std::optional<std::string> projectDirName = accum.projectDirName;
    if (!projectDirName && !shellPaths.empty())
      if (const MergeMeta* m = metaOf(*shellPaths.begin())) projectDirName = m->projectDirName;

    std::set<std::string> paths = shellPaths;
    if (const auto it = mergeContributors.find(key); it != mergeContributors.end())
      for (const auto& [path, count] : it->second) paths.insert(path);

    const AgentRow* live = nullptr;
    // A row is attached only if it is the sole one for the session; with two there is no telling
    // which is meant. The root must match as well, and so must the project when the row names one,
    // since the same session name can occur in several places.
    if (const auto rows = rowsBySession.find(key.sessionID.view());
        rows != rowsBySession.end() && rows->second.size() == 1) {
      const AgentRow* row = rows->second.front();
      const bool sameRoot = liveRootByRow[row->id] == key.storageRoot;
      const bool sameProject =
          !row->projectPath || (projectDirName && ClaudePaths::escapedProjectDirectoryName(
                                                      *row->projectPath) == *projectDirName);
      if (sameRoot && sameProject) live = row;
    }
    const bool lostUsage =
        accum.sawDataLoss || std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
          const MergeMeta* m = metaOf(p);
          return m && m->hadDataLoss;
        });
    // A session that is neither live nor missing usage needs an event within the lookback. One
    // exactly kLookback old still counts, as the comparison is strict.
    if (!live && !lostUsage &&
        (accum.totals.eventCount < 1 || !accum.lastEventAt || *accum.lastEventAt < now - kLookback))
      continue;
    const bool incompleteSource =
        std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
          const MergeMeta* m = metaOf(p);
          return pending.contains(p) || (m && !m->exact);
        });
    const bool complete = accum.complete && !incompleteSource && !accum.totals.partialCoverage();
    SessionTokenRecord record(key, accum.totals.recorded(), accum.lastEventAt, complete);
    if (live) {
      record.liveRowID = live->id;
      record.process = live->process;
    }
    record.modelBreakdown = TokenLogAggregation::breakdown(accum.modelBuckets, complete);
    if (accum.latestModelEvent) record.currentModel = accum.latestModelEvent->model;
    if (hourlyEnabled && accum.outputActivity)
      record.outputActivity = accum.outputActivity->activity(complete);
    sessionPublications.insert_or_assign(key, std::move(record));
  }

  publicationContext_ = contextKey;
  publicationAt_ = now;
  // The first moment a published record leaves the lookback. With now 140, a lookback of 50 and
  // last events at 100 and 160, the ends are 150 and 210, so incremental publishing stops after
  // 150. Records already past their end are ignored, or the expiry would lie in the past and each
  // call would rebuild everything.
  publicationExpiry_ = kDistantFuture;
  for (const auto& [key, record] : sessionPublications)
    if (record.lastEventAt && *record.lastEventAt + kLookback >= now)
      publicationExpiry_ = std::min(publicationExpiry_, *record.lastEventAt + kLookback);
  dirtySessionPublications.clear();

  std::vector<SessionTokenRecord> out;
  out.reserve(sessionPublications.size());
  for (const auto& [key, record] : sessionPublications) out.push_back(record);
  // The same session name under two roots compares equal here, and the stable sort keeps the map's
  // order for such records.
  std::stable_sort(out.begin(), out.end(),
                   [](const SessionTokenRecord& a, const SessionTokenRecord& b) {
                     return a.key.sessionID < b.key.sessionID;
                   });
  return out;
}

void ClaudeTokenRecordSource::persistCacheLocked(Instant at) {
  // The merged result is written only once the states have been, so it does not stand beside
  // states it was not made from.
  if (persistStates(persisted_, files, at, hourlyEnabled && knownRootsFile_)) persistMergedResult();
}

std::optional<TokenHourlyOutput> ClaudeTokenRecordSource::flushTokenCache() {
  std::lock_guard guard(lock_);
  // Read before the write, because the flag may change with it, while the hourly part still
  // depends on whether a write was due. Before the first scan the current time serves as the write
  // time.
  const bool writes = persistNeeded;
  if (writes) persistCacheLocked(lastScanNow.value_or(base::now()));
  return flushedHourly(hourlyEnabled && writes);
}

void ClaudeTokenRecordSource::forgetHourly(const std::string& path) {
  if (hourlyEnabled) forgetHourlyFile(path);
}

}  // namespace oskel::engine
