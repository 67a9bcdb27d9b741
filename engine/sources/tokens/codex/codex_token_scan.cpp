// One scan of the Codex token source: find the rollouts, read what each
// gained within the scan's byte budget (resuming from the cache file after a
// restart), hand rate-limit lines and the newest rollouts to the limit
// mailbox, merge the changed files and publish the sessions and today.

#include <algorithm>
#include <climits>
#include <utility>

#include "base/file_io.h"
#include "engine/core/access/outside_path.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/state_location.h"
#include "engine/core/tokens/token_usage_timestamp.h"
#include "engine/sources/tokens/codex/codex_token_record_source.h"

namespace oskel::engine {

namespace {

// Only rows whose id starts with this count as live sessions. What follows it is the thread id:
// "codex:abc" gives "abc", which is then compared with rollout names and session ids.
constexpr std::string_view kLivePrefix = "codex:";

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

// The id a rollout's name carries, or its stem without "rollout-".
std::string sessionOfStem(std::string_view stem) {
  if (stem.starts_with("rollout-")) stem.remove_prefix(8);
  return CodexSessionAggregates::sessionUUIDFromStem(stem).value_or(std::string(stem));
}

// The Codex home of a session root: the parent of "sessions" or
// "archived_sessions", else the root itself.
std::string limitRootOf(const std::string& canonicalRoot) {
  const std::string last = lastPathComponent(canonicalRoot);
  if (last != "sessions" && last != "archived_sessions") return canonicalRoot;
  const auto slash = canonicalRoot.find_last_of('/');
  // For "/home/u/.codex/sessions" the result is "/home/u/.codex". "/sessions" has its slash at 0
  // and gives "/", as an empty prefix would not name a folder. A bare "sessions" has no parent to
  // cut to and is returned as it is.
  if (slash == std::string::npos) return canonicalRoot;
  return slash == 0 ? std::string("/") : canonicalRoot.substr(0, slash);
}

}  // namespace

// Resolves links once per root and remembers the answer, including the fallback to the given path
// when it cannot be resolved. scan() clears the memo at its start, so a link that points elsewhere
// is noticed by the next scan and every caller within one scan sees the same answer.
std::string CodexTokenRecordSource::canonicalRoot(const std::string& root) {
  if (const auto it = canonicalRoots_.find(root); it != canonicalRoots_.end()) return it->second;
  std::string canonical = standardizedPath(base::realPath(root).value_or(root));
  canonicalRoots_[root] = canonical;
  return canonical;
}

// A stored snapshot is reused only under an equal key, so a new day, a switch of the hourly
// setting, or a step of either counter retires it. Anything else that alters the published result
// has to move one of these parts.
std::string CodexTokenRecordSource::memoKey(const std::string& dayKey) const {
  return dayKey + "|" + text(hourlyEnabled) + "|" + std::to_string(fileStampCounter) + "|" +
         std::to_string(analyticsVersion);
}

// Answers from the file states as they are at the moment of the call. The same question can
// therefore get a better answer later in a scan, once the parent rollout was read.
// lastDiscoveryComplete must be set before the first read, as scan() does.
CodexForkBaseline CodexTokenRecordSource::forkBaseline(const CodexBaselineQuestion& question) {
  return baselines.answer(question, files, fileEpochs, lastDiscoveryComplete, calendar_);
}

// Chooses between two ways to fill the visit list: a full walk of the roots, or the index of the
// last walk narrowed to files with a reason to be looked at. The second is possible only with a
// change watcher that names the changed paths and an index that knows them all.
CodexTokenRecordSource::Discovery CodexTokenRecordSource::discover(
    const TokenRecordScanContext& context) {
  Discovery out;
  for (const AgentRow& row : context.liveRows) {
    // Any Codex row can report a home, even one without the live prefix; only prefixed rows are
    // matched to sessions.
    if (row.kind != AgentKind::codex) continue;
    if (row.id.starts_with(kLivePrefix)) {
      out.liveRows.push_back(&row);
      out.liveTIDs.insert(row.id.substr(kLivePrefix.size()));
    }
    // A home a row reports is used only as an absolute path to a folder.
    if (row.codexRoot && OutsidePath::isAbsolute(*row.codexRoot) &&
        fm_->isDirectory(*row.codexRoot))
      discoveredRoots[*row.codexRoot] = context.now;
  }
  std::erase_if(discoveredRoots, [&](const auto& entry) { return !fm_->isDirectory(entry.first); });
  // Homes stay known after their row is gone, so the map needs a bound. Over the limit, the ones
  // reported most recently are kept.
  if (discoveredRoots.size() > kMaxDiscoveredRoots) {
    std::vector<std::pair<std::string, Instant>> byAge(discoveredRoots.begin(),
                                                       discoveredRoots.end());
    std::stable_sort(byAge.begin(), byAge.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    byAge.resize(kMaxDiscoveredRoots);
    discoveredRoots = std::map<std::string, Instant>(byAge.begin(), byAge.end());
  }

  const SessionRoots roots =
      sessionRoots(sessionsRootsOverride_, environment_, context.homeDirectory);
  std::vector<std::string> candidates = roots.all;
  std::vector<std::string> discoveredFolders;
  for (const auto& [home, seen] : discoveredRoots)
    for (const char* folder : {"sessions", "archived_sessions"}) {
      candidates.push_back(joinPath(home, folder));
      discoveredFolders.push_back(candidates.back());
    }
  // Two spellings of one root share a file key, so the root is scanned once, under the spelling
  // that came first in the candidates.
  std::set<std::string> keys;
  for (const std::string& root : candidates)
    if (OutsidePath::isAbsolute(root) && keys.insert(TokenLogIdentity::fileKey(root)).second)
      out.scanRoots.push_back(root);
  // These are the roots whose sessions may be tied to a live row in publish(). They come from the
  // primary and the discovered roots, not from the whole scan list, so a session under another
  // scanned root is counted but gets no row.
  for (const std::string& root : roots.primary) out.rootPaths.insert(canonicalRoot(root));
  for (const std::string& root : discoveredFolders) out.rootPaths.insert(canonicalRoot(root));

  // Work left from the last scan, such as files the byte budget did not reach, is visited again
  // even when no change is reported for it.
  std::set<std::string> pending = pendingIndexedPaths;
  out.full = true;
  if (treeChanges_) {
    const auto change = treeChanges_->poll(out.scanRoots, context.now);
    if (const auto* paths = std::get_if<std::set<std::string>>(&change);
        paths && !indexedProbes.empty()) {
      out.full = false;
      for (const std::string& key : *paths) {
        // A changed path the index does not know may be a new rollout, and only a walk can add it.
        // One such path is enough to give up the narrowed visit.
        const auto hit = indexedEventPaths.find(key);
        if (hit == indexedEventPaths.end()) {
          out.full = true;
          break;
        }
        pending.insert(hit->second);
      }
    }
  }
  if (out.full) {
    walkRoots(out);
    return out;
  }

  // Files of live sessions are visited on every scan, whether or not a change was reported: first
  // those whose name carries the thread id, then those merged into that session.
  for (const std::string& tid : out.liveTIDs) {
    if (const auto it = indexedSessionPaths.find(tid); it != indexedSessionPaths.end())
      pending.insert(it->second.begin(), it->second.end());
    for (const std::string& root : out.scanRoots) {
      const auto& contributors = aggregates.contributors();
      const auto it =
          contributors.find(TokenSessionKey{AgentKind::codex, canonicalRoot(root), tid});
      if (it != contributors.end()) pending.insert(it->second.begin(), it->second.end());
    }
  }
  // Parked forks join only when something else is visited. Alone they could not resolve, since a
  // parent has to be read first, and leaving the list empty lets scan() return the remembered
  // snapshot.
  if (!pending.empty()) pending.insert(deferredIndexedPaths.begin(), deferredIndexedPaths.end());
  // Without a walk nothing new is learned about completeness, so the verdict of the last walk
  // still holds.
  out.complete = indexedDiscoveryComplete;
  for (const std::string& path : pending) {
    const auto it = indexedProbes.find(path);
    if (it == indexedProbes.end()) continue;
    // A reference, so the refreshed metadata stays in the index for later scans; the visit list
    // gets a copy.
    Probe& probe = it->second;
    refreshProbeMeta(path, probe);
    probe.namesLiveSession = stemNamesLiveSession(probe.sessionHint, out.liveTIDs);
    out.visit.push_back(probe);
  }
  return out;
}

// Walks each root depth first with its own stack, under limits on depth, folders, files and
// entries per folder. Hitting a limit does not fail the scan: what was found is used, and complete
// turns false so that the totals are not published as whole.
void CodexTokenRecordSource::walkRoots(Discovery& discovery) {
  // With a watcher, listings are not carried from one walk to the next, so each walk reads the
  // folders anew. Without one, every scan walks, and the cache lives on between them.
  if (treeChanges_) dirCache_ = TokenDirListingCache();
  std::set<std::string> listedFolders, rawPaths, paths;
  for (const std::string& root : discovery.scanRoots) {
    if (!fm_->fileExists(root)) continue;
    const std::string canonical = canonicalRoot(root);
    std::int64_t folders = 0, taken = 0;
    std::vector<std::pair<std::string, int>> stack{{root, 0}};
    while (!stack.empty()) {
      const auto [folder, depth] = stack.back();
      stack.pop_back();
      // The root has depth 0, so folders at depths 0 to kMaxDepth - 1 are listed. The loop goes on
      // after a refusal, as shallower folders may still be on the stack.
      if (depth >= kMaxDepth || folders >= kMaxFolders) {
        discovery.complete = false;
        continue;
      }
      ++folders;
      listedFolders.insert(folder);
      // Sub-folders are listed without following links, so the walk never
      // leaves the root through one.
      const auto listing = dirCache_.listing(folder, kMaxFolderEntries, *fm_);
      if (!listing) continue;
      for (const std::string& sub : listing->dirs) stack.emplace_back(sub, depth + 1);
      bool allFiles = true;
      for (const auto& file : listing->files) {
        if (file.ext != "jsonl") continue;
        if (taken >= kMaxFilesPerRoot) {
          discovery.complete = false;
          allFiles = false;
          break;
        }
        Probe probe;
        probe.rawPath = file.path;
        probe.path = pathCache_.standardizedPath(file.path);
        probe.canonicalRoot = canonical;
        probe.sessionHint = file.stem;
        ++diagnosticStatFallbacks;
        // No metadata means the file vanished after it was listed. The probe is kept, with time 0,
        // so that scan() can take back what the file had counted.
        probe.meta = TokenFileMeta::lstat(file.path);
        probe.mtimeNS = probe.meta ? probe.meta->mtimeNS : 0;
        probe.namesLiveSession = stemNamesLiveSession(file.stem, discovery.liveTIDs);
        rawPaths.insert(file.path);
        paths.insert(probe.path);
        discovery.visit.push_back(std::move(probe));
        ++taken;
      }
      if (allFiles && !listing->complete) discovery.complete = false;
    }
  }
  dirCache_.keepOnly(listedFolders);
  pathCache_.keepOnly(rawPaths);

  // The indexes are rebuilt together from this walk, so they agree with each other. They turn a
  // change event, a thread id or a path into a probe on later scans that do not walk.
  indexedProbes.clear();
  indexedEventPaths.clear();
  indexedSessionPaths.clear();
  indexedMtimes.clear();
  for (const Probe& probe : discovery.visit) {
    indexedProbes.insert_or_assign(probe.path, probe);
    indexedEventPaths[fileKeys_.keyForFile(probe.rawPath)] = probe.path;
    indexedSessionPaths[sessionOfStem(probe.sessionHint)].insert(probe.path);
    indexedMtimes[probe.path] = probe.mtimeNS;
  }
  indexedPaths = std::move(paths);
  indexedDiscoveryComplete = discovery.complete;
}

void CodexTokenRecordSource::restore(const Probe& probe, const std::set<std::string>& storedPaths,
                                     Instant dayStart) {
  // Creates an empty state first, on purpose before any early return: scan() passes over paths
  // without a state, so a file that cannot be restored still has to have one to be read from its
  // start.
  CodexRolloutFileState& state = files[probe.path];
  if (!storedPaths.contains(probe.path) || restoreFailed.contains(probe.path) || !probe.meta)
    return;
  std::optional<TokenLogFileSignature> signature =
      persisted_.unchangedSignature(probe.path, *probe.meta);
  // The cheaper check by metadata comes first; only if it gives nothing is the signature read from
  // the file itself.
  if (!signature) signature = TokenLogFileSignature::read(probe.rawPath);
  if (!signature) return;
  ++diagnosticSignatureReads;
  auto stored = persisted_.takeState(probe.path, *signature);
  // A rewind's segment ("..._<segment>.jsonl") read under older rules
  // counted the history it points at a second time.
  const bool olderSegment =
      stored && stored->accountingVersion != CodexRolloutFileState::kAccountingVersion &&
      probe.sessionHint.find('_') != std::string::npos;
  // The path is remembered as failed, so the stored entry is not tried again. The state stays
  // empty and the file is read in full.
  if (!stored || !stored->reusable(timeZoneID_) || olderSegment) {
    restoreFailed.insert(probe.path);
    return;
  }
  state = std::move(*stored);
  // Usage of the last 90 days without event clocks (from an older cache)
  // gets them back from a second reading of the file.
  const std::string cutoff = TokenUsageTimestamp::dayKey(
      calendar_.addingDays(dayStart, -89).value_or(dayStart), calendar_);
  // Today and the 89 days before it make the 90. Day keys are compared as text, so their format
  // must sort in date order. Rows with an empty day key do not ask for a replay.
  if (state.deltas.mayLackClocks() &&
      std::any_of(state.deltas.rows().begin(), state.deltas.rows().end(),
                  [&](const CodexUsageDelta& d) {
                    if (d.packedClock != 0) return false;
                    const std::string day = d.dayKey();
                    return !day.empty() && day >= cutoff;
                  }))
    clockBackfills.insert(probe.path);
  if (hourlyEnabled && !hasScanned) hourlyRestored[probe.path] = state;
  // Both counters move because a restored state is a change like any other: it may be the parent
  // that a parked fork waits for.
  bumpFileEpoch(probe.path);
  ++stateEpoch;
}

// Tries again to finish a file that waits for its fork baseline or holds back subagent lines.
// Returns true only if the state moved, in which case the caller must count the scan as changed so
// that the file is merged again.
bool CodexTokenRecordSource::retryParked(const std::string& path, CodexRolloutFileState& state,
                                         const CodexBaselineResolver& resolver) {
  const bool parked = state.hasUnresolvedForkBaseline || state.pendingSubagentLines.has_value();
  // Once per change of any file state: only such a change can bring a parent.
  if (!parked || state.deferredRetryEpoch == stateEpoch) return false;
  ++diagnosticDeferredRetries;
  const bool moved =
      CodexRolloutParser::finalizePass(state, calendar_, hourlyParserDays(), resolver);
  // Recorded before the counter steps below. At epoch 7, a fork that fails stores 7 and is left
  // alone until some state changes. If another file moves, the epoch becomes 8 and the first fork
  // gets a new try.
  state.deferredRetryEpoch = stateEpoch;
  if (!moved) return false;
  if (hourlyEnabled) hourlyCheckpointValid = false;
  bumpFileEpoch(path);
  ++stateEpoch;
  return true;
}

// Removes a file and everything counted from it. The state is erased before the merge is undone,
// so the aggregates work from the remaining files. References into files for this path are dead
// afterwards, and the caller must not use them. File epochs are left to the pruning step in
// scan().
void CodexTokenRecordSource::forgetFile(const std::string& path) {
  files.erase(path);
  aggregates.detachMerged(path, files, hourlyEnabled);
  aggregates.forget(path);
  forgetHourly(path);
  dropClockReplay(path);
  ++stateEpoch;
}

// Ranks rollouts per Codex home, not per session folder, so "sessions" and "archived_sessions" of
// one home compete for the same few places. Homes are taken in path order up to the limit, and
// within each the newest files win.
void CodexTokenRecordSource::offerRollouts(const std::vector<Probe>& ordered) {
  std::map<std::string, std::vector<const Probe*>> byRoot;
  for (const Probe& probe : ordered) byRoot[limitRootOf(probe.canonicalRoot)].push_back(&probe);
  std::vector<LimitRolloutLocator> locators;
  std::size_t roots = 0;
  for (auto& [root, probes] : byRoot) {
    if (roots++ == kMaxLimitRoots) break;
    std::stable_sort(probes.begin(), probes.end(),
                     [](const Probe* a, const Probe* b) { return a->mtimeNS > b->mtimeNS; });
    for (std::size_t i = 0; i < probes.size() && i < kLimitFilesPerRoot; ++i)
      locators.push_back(LimitRolloutLocator{
          probes[i]->rawPath, root,
          Instant::fromUnixSeconds(static_cast<double>(probes[i]->mtimeNS) / 1e9)});
  }
  limitMailbox_->offerRollouts(locators);
}

namespace {

std::int64_t retainedUnits(const CodexRolloutFileState& state) {
  const auto lines = [](const auto& list) {
    return list ? static_cast<std::int64_t>(list->size()) : 0;
  };
  return static_cast<std::int64_t>(state.deltas.size()) + lines(state.pendingSubagentLines) +
         lines(state.bufferedUnresolvedForkLines);
}

}  // namespace

// Keeps the sum of retained rows and held lines under a limit by emptying the files with the most
// rows. No list of paths means every file is recounted; otherwise only the named ones are, which
// is right only if no other state changed.
void CodexTokenRecordSource::enforceRetainedEventBound(
    const std::optional<std::vector<std::string>>& changedPaths) {
  const auto countOf = [](const CodexRolloutFileState& state) { return retainedUnits(state); };
  if (!changedPaths)
    retained.recount(files, countOf);
  else
    retained.update(*changedPaths, files, countOf);
  if (retained.total() <= maxTotalRetainedEvents) return;

  std::vector<std::pair<std::string, std::size_t>> bySize;
  for (const auto& [path, state] : files) bySize.emplace_back(path, state.deltas.size());
  std::stable_sort(bySize.begin(), bySize.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Stops as soon as the sum fits. With a limit of 100 and files of 60, 50 and 30 rows, the total
  // of 140 drops to 80 after the first, and the other two are kept.
  for (const auto& [path, rows] : bySize) {
    if (retained.total() <= maxTotalRetainedEvents) break;
    // Held lines are not removed here, so emptying a file without rows would free nothing and only
    // mark it incomplete.
    if (rows == 0) continue;
    // Out of the aggregates first: the claims it won pass to other copies.
    aggregates.detachMerged(path, files, hourlyEnabled);
    CodexRolloutFileState& state = files.at(path);
    state.deltas = CompactDeltas();
    state.hourlyClocks.reset();
    // The read offset is left alone, so the file goes on from where it was. The dropped rows are
    // not coming back that way, and the flag keeps its totals from passing as complete.
    state.permanentlyIncomplete = true;
    bumpFileEpoch(path);
    ++diagnosticEvictedFiles;
    retained.set(path, retainedUnits(state));
  }
}

TokenRecordSnapshot CodexTokenRecordSource::scan(const TokenRecordScanContext& context) {
  const auto work = ScanWork::begin("tokens.codex");
  // Held for the whole scan, as the states, indexes and aggregates are changed step by step and do
  // not agree with each other in between.
  std::lock_guard guard(lock_);
  canonicalRoots_.clear();
  const Instant now = context.now;
  const std::string dayKey = TokenUsageTimestamp::dayKey(now, calendar_);
  const Instant dayStart = calendar_.startOfDay(now).value_or(now);
  if (hourlyEnabled) {
    aggregates.hourly = &hourlyKnown();
    configureHourlyWindow(now, dayStart);
  }

  Discovery discovery = discover(context);
  // The shortcut needs all of this: no walk, nothing to visit, no cache write owed and no clocks
  // to replay. Otherwise returning early would put off work that nothing else may trigger.
  if (!discovery.full && discovery.visit.empty() && !persistNeeded && clockBackfills.empty()) {
    if (auto memo = recordMemo_.reused(memoKey(dayKey), now, !discovery.liveRows.empty())) {
      lastScanNow = now;
      return *memo;
    }
  }
  lastDiscoveryComplete = discovery.complete;

  const std::set<std::string> storedPaths = persisted_.loadedEntryPaths();
  for (const Probe& probe : discovery.visit)
    if (!files.contains(probe.path)) restore(probe, storedPaths, dayStart);

  // Files with something to read go first: live sessions, then the newest.
  std::vector<Probe> ordered, settled;
  for (Probe& probe : discovery.visit) {
    const auto state = files.find(probe.path);
    const bool isSettled = state != files.end() && fileIsSettled(state->second, probe) &&
                           !clockBackfills.contains(probe.path);
    (isSettled ? settled : ordered).push_back(std::move(probe));
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const Probe& a, const Probe& b) {
    if (a.namesLiveSession != b.namesLiveSession) return a.namesLiveSession;
    return a.mtimeNS > b.mtimeNS;
  });
  // Settled files use no read budget but stay in the list, as they still take part in fork
  // retries, in the limit offer and in the merge.
  ordered.insert(ordered.end(), std::make_move_iterator(settled.begin()),
                 std::make_move_iterator(settled.end()));

  if (limitMailbox_) offerRollouts(ordered);

  TokenScanBudget budget{kScanBytes, kScanFiles};
  bool changed = false, readable = true;
  std::set<std::string> unfinished;
  std::vector<std::string> reasons;
  const CodexBaselineResolver resolver = [this](const CodexBaselineQuestion& question) {
    return forkBaseline(question);
  };
  const double limitCutoff = now.unixSeconds() - kLimitLineAge;

  for (const Probe& probe : ordered) {
    const std::string& path = probe.path;
    const auto stateIt = files.find(path);
    // Each visited path was given a state above, so one is missing only if an earlier turn of this
    // loop forgot the same path.
    if (stateIt == files.end()) continue;
    CodexRolloutFileState& state = stateIt->second;
    if (hourlyEnabled) state.hourlyEnabled = true;
    // The call stands left of the ||, so it runs even when changed is already true. Swapping the
    // two would skip the replay; the same holds for the retry below.
    if (clockBackfills.contains(path))
      changed = replayClocks(probe, budget, now, resolver) || changed;

    if (fileIsSettled(state, probe)) {
      changed = retryParked(path, state, resolver) || changed;
      continue;
    }
    if (const auto meta = aggregates.mergeMeta().find(path); meta != aggregates.mergeMeta().end())
      aggregates.dirtySessionPublications().insert(meta->second.sessionKey);

    // The file is gone. If anything was read from it, its share is taken back; an untouched empty
    // state has nothing to undo.
    if (!probe.meta) {
      if (state.signature || state.committedOffset >= 1) {
        forgetFile(path);
        changed = true;
      }
      continue;
    }

    // A pass that stopped midway goes on from its own resume point, which takes precedence over
    // the committed offset.
    const std::int64_t from = state.resumeState ? state.resumeState->offset : state.committedOffset;
    const auto read = startRead(budget, probe.rawPath, state, from, probe.meta->size, kMinShare);
    // No read was granted, so the file counts as unfinished and comes up again on the next scan.
    if (!read) {
      unfinished.insert(path);
      continue;
    }
    if (!read->incremental) {
      // Read from the start: what the file counted so far goes back first.
      CodexRolloutFileState held = std::move(state);
      // The state is lifted out of the map while the merge is undone, then put back. This leaves
      // stateIt and state unusable, which is why the file is looked up again below.
      files.erase(stateIt);
      aggregates.detachMerged(path, files, hourlyEnabled);
      dropClockReplay(path);
      if (hourlyEnabled && held.signature) hourlyCheckpointValid = false;
      files.emplace(path, std::move(held));
    }
    CodexRolloutFileState& current = files.at(path);
    // Old files are read without the mailbox, so the rate-limit lines in them are not reported as
    // current.
    PassiveLimitMailbox* mailbox =
        limitMailbox_ && static_cast<double>(probe.meta->mtimeNS) / 1e9 >= limitCutoff
            ? limitMailbox_.get()
            : nullptr;
    const ScanOutcome outcome = scanFile(probe.rawPath, current, read->signature, read->incremental,
                                         read->grant, calendar_, hourlyEnabled, hourlyParserDays(),
                                         mailbox, limitRootOf(probe.canonicalRoot), now, resolver);
    bumpFileEpoch(path);
    ++stateEpoch;
    // A file that never gave anything is forgotten and reported, and the scan counts as not fully
    // readable. One with earlier results keeps them and is only tried again, so a passing read
    // error does not wipe its usage.
    if (outcome.unreadable) {
      if (current.committedOffset == 0 && current.deltas.empty()) {
        reasons.push_back("codex: rollout unreadable: " + path);
        forgetFile(path);
        changed = true;
        readable = false;
      } else {
        unfinished.insert(path);
      }
      continue;
    }
    countRead(outcome.bytesRead, outcome.lines);
    current.caughtUp = outcome.caughtUp;
    if (!outcome.caughtUp) unfinished.insert(path);
    changed = true;
  }

  // A fork read before its parent in this pass is parked; once the parent
  // was read it resolves now rather than waiting for some later change.
  for (bool moved = true; moved;) {
    // Chains resolve over several rounds. If C forks B, B forks A, and they are visited in that
    // order, round one resolves B, round two C, and round three moves nothing and ends the loop.
    moved = false;
    for (const Probe& probe : ordered) {
      const auto it = files.find(probe.path);
      if (it != files.end() && fileIsSettled(it->second, probe) &&
          retryParked(probe.path, it->second, resolver)) {
        moved = true;
        changed = true;
      }
    }
  }

  const std::size_t statesAfterPrune = [&] {
    // More states than indexed paths means some files left the index. The paths are collected
    // first, because forgetFile() erases from the map being walked.
    if (files.size() > indexedPaths.size()) {
      std::vector<std::string> gone;
      for (const auto& [path, state] : files)
        if (!indexedPaths.contains(path)) gone.push_back(path);
      for (const std::string& path : gone) forgetFile(path);
      std::erase_if(fileEpochs,
                    [&](const auto& entry) { return !indexedPaths.contains(entry.first); });
    }
    return files.size();
  }();

  if (discovery.full) {
    enforceRetainedEventBound(std::nullopt);
  } else {
    std::vector<std::string> paths;
    paths.reserve(ordered.size());
    for (const Probe& probe : ordered) paths.push_back(probe.path);
    enforceRetainedEventBound(paths);
  }

  // A file that is no longer indexed cannot be finished, and would otherwise keep the results
  // marked incomplete for good.
  std::erase_if(unfinished, [&](const std::string& path) { return !indexedPaths.contains(path); });
  diagnosticPendingCount = static_cast<std::int64_t>(unfinished.size());
  pendingIndexedPaths = unfinished;
  pendingIndexedPaths.insert(clockBackfills.begin(), clockBackfills.end());
  // Only visited files change their place in the parked set; the others keep the one they had.
  for (const Probe& probe : ordered) {
    const auto it = files.find(probe.path);
    if (it != files.end() &&
        (it->second.hasUnresolvedForkBaseline || it->second.pendingSubagentLines))
      deferredIndexedPaths.insert(probe.path);
    else
      deferredIndexedPaths.erase(probe.path);
  }

  // Written before the merge below, so the merged result can be stored afterwards as belonging to
  // these states.
  if (cacheWriteDue(statesAfterPrune != indexedPaths.size(), changed, storedPaths, now))
    persistCacheLocked(now);

  std::vector<CodexMergeProbe> merge;
  merge.reserve(ordered.size());
  for (const Probe& probe : ordered) {
    const auto it = files.find(probe.path);
    merge.push_back(CodexMergeProbe{probe.path, probe.canonicalRoot, probe.sessionHint,
                                    it != files.end() && fileIsSettled(it->second, probe)});
  }
  // Adopted totals stand while every state is as it was; any change merges
  // every file afresh.
  if (aggregates.deferred() && !aggregates.deferredCurrent(files, fileEpochs))
    materializeDeferredMerge();
  if (!aggregates.deferred() && (changed || !adoptMergedResult(merge)))
    aggregates.mergeAggregates(merge, files, fileEpochs, hourlyEnabled);
  mergedBody_.reset();  // only a first scan adopts
  // The cache file holds these states: only their merged result may be missing.
  if (!persistNeeded) persistMergedResult();
  if (hourlyEnabled)
    for (const CodexMergeProbe& probe : merge)
      if (const auto it = files.find(probe.path);
          it != files.end() && aggregates.mergeMeta().contains(probe.path))
        hourlyProof.update(probe.path, it->second, it->second.committedOffset);

  return publish(context, discovery, dayKey, dayStart, unfinished, readable, std::move(reasons));
}

TokenRecordSnapshot CodexTokenRecordSource::publish(const TokenRecordScanContext& context,
                                                    const Discovery& discovery,
                                                    const std::string& dayKey, Instant dayStart,
                                                    const std::set<std::string>& unfinished,
                                                    bool readable,
                                                    std::vector<std::string> reasons) {
  const Instant now = context.now;
  const auto& dayTotals = aggregates.dayTotals();
  const auto& dayModels = aggregates.dayModels();
  const auto& inexact = aggregates.inexactPaths();
  const TokenFieldTotals today =
      dayTotals.contains(dayKey) ? dayTotals.at(dayKey) : TokenFieldTotals{};
  const std::map<TokenModelKey, TokenFieldTotals> todayModels =
      dayModels.contains(dayKey) ? dayModels.at(dayKey)
                                 : std::map<TokenModelKey, TokenFieldTotals>{};
  const auto dayStartNS = static_cast<std::int64_t>(dayStart.unixSeconds() * 1e9);
  const auto touchesToday = [&](const std::string& path) {
    const auto it = indexedMtimes.find(path);
    // A file with no known time is taken as touching today. An unfinished file last written before
    // today leaves today's total complete, though the scan as a whole is not settled.
    return it == indexedMtimes.end() || it->second >= dayStartNS;
  };
  const bool whole = readable && discovery.complete;
  const bool settled = whole && inexact.empty() && unfinished.empty();
  const bool todayIncomplete = !whole ||
                               std::any_of(unfinished.begin(), unfinished.end(), touchesToday) ||
                               std::any_of(inexact.begin(), inexact.end(), touchesToday);
  if (!inexact.empty()) {
    reasons.push_back("codex: " + std::to_string(inexact.size()) +
                      " rollout file(s) carry partial usage coverage");
    std::int64_t skipped = 0;
    // The sum stops at the largest value: on overflow the builtin stores a wrapped number, which
    // is replaced at once.
    for (const std::string& path : inexact)
      if (const auto it = files.find(path);
          it != files.end() &&
          __builtin_add_overflow(skipped, std::max<std::int64_t>(0, it->second.droppedUsageLines),
                                 &skipped))
        skipped = INT64_MAX;
    if (skipped > 0)
      reasons.push_back("codex: " + std::to_string(skipped) + " usage line(s) skipped");
    const auto gone = std::count_if(inexact.begin(), inexact.end(), [&](const std::string& path) {
      const auto it = files.find(path);
      return it != files.end() && it->second.forkBaseGone;
    });
    if (gone > 0)
      reasons.push_back("codex: " + std::to_string(gone) +
                        " fork(s) whose parent rollout is gone count their own requests; "
                        "the inherited baseline is unresolved");
  }

  std::map<std::string, std::vector<const AgentRow*>, std::less<>> rowsByThread;
  std::vector<std::string> rowTexts;
  for (const AgentRow* row : discovery.liveRows) {
    rowsByThread[row->id.substr(kLivePrefix.size())].push_back(row);
    rowTexts.push_back(row->id + "|" + row->process.key() + "|" + row->codexRoot.value_or("") +
                       "|" + row->projectPath.value_or(""));
  }
  // Sorted, so the same rows in another order give the same context key and do not force a
  // rebuild.
  std::sort(rowTexts.begin(), rowTexts.end());
  const std::vector<std::string> rootPaths(discovery.rootPaths.begin(), discovery.rootPaths.end());
  const std::string contextKey = dayKey + "|" + timeZoneID_ + "|" + text(hourlyEnabled) + "|" +
                                 joined(rootPaths, "|") + "|" + joined(rowTexts, "|");

  auto& dirty = aggregates.dirtySessionPublications();
  // All sessions are rebuilt after a walk, when the day, roots or rows changed, when the clock
  // went backwards, or when a session has aged out. Otherwise only those marked dirty are.
  const bool everything = discovery.full || publicationContext_ != contextKey || !publicationAt_ ||
                          now < *publicationAt_ || now > publicationExpiry_;
  std::set<TokenSessionKey> build;
  if (everything) {
    for (const auto& [key, accum] : aggregates.sessions()) build.insert(key);
    sessionPublications.clear();
  } else {
    build = dirty;
    // Dirty records are removed before the rebuild, so a session that lost its files or no longer
    // qualifies disappears instead of keeping its old record.
    for (const TokenSessionKey& key : dirty) sessionPublications.erase(key);
  }
  const auto& contributors = aggregates.contributors();
  for (const TokenSessionKey& key : build) {
    const auto accumIt = aggregates.sessions().find(key);
    if (accumIt == aggregates.sessions().end()) continue;
    const CodexSessionAggregates::SessionAccum& accum = accumIt->second;
    const AgentRow* live = nullptr;
    // A row is tied to a session only if it is the sole row for that thread. With two, neither is
    // chosen, as the log does not tell which process wrote it. A row that reports a home must also
    // match the session's root; one without a home is accepted by its id.
    if (const auto rows = rowsByThread.find(key.sessionID.view());
        discovery.rootPaths.contains(key.storageRoot.view()) && rows != rowsByThread.end() &&
        rows->second.size() == 1) {
      const AgentRow* row = rows->second.front();
      if (!row->codexRoot ||
          canonicalRoot(joinPath(*row->codexRoot, "sessions")) == key.storageRoot ||
          canonicalRoot(joinPath(*row->codexRoot, "archived_sessions")) == key.storageRoot)
        live = row;
    }
    const bool recent =
        accum.totals.eventCount >= 1 && accum.lastEventAt && *accum.lastEventAt >= now - kLookback;
    // A session without a live row is still published if it is recent or lost data.
    if (!live && !accum.sawDataLoss && !recent) continue;
    bool complete = accum.complete && !accum.totals.partialCoverage();
    if (const auto paths = contributors.find(key); paths != contributors.end())
      complete =
          complete && std::none_of(paths->second.begin(), paths->second.end(),
                                   [&](const std::string& p) { return unfinished.contains(p); });
    SessionTokenRecord record(key, accum.totals.recorded(), accum.lastEventAt, complete);
    if (live) {
      record.liveRowID = live->id;
      record.process = live->process;
    }
    record.modelBreakdown = TokenLogAggregation::breakdown(accum.modelBuckets, complete);
    if (accum.latestModelObservation && accum.latestModelObservation->model)
      record.currentModel = TokenModelKey{std::nullopt, accum.latestModelObservation->model};
    if (hourlyEnabled && accum.outputActivity)
      record.outputActivity = accum.outputActivity->activity(complete);
    sessionPublications.insert_or_assign(key, std::move(record));
  }
  publicationContext_ = contextKey;
  publicationAt_ = now;
  publicationExpiry_ = kDistantFuture;
  // Finds when the next record ages out. With a lookback of 50 and last events at 100 and 160, a
  // scan at 140 sets 150; at 150 the first still counts, at 151 all are rebuilt. Records already
  // past the window, such as idle live ones, are left out, or every scan would rebuild.
  for (const auto& [key, record] : sessionPublications)
    if (record.lastEventAt && *record.lastEventAt + kLookback >= now)
      publicationExpiry_ = std::min(publicationExpiry_, *record.lastEventAt + kLookback);
  dirty.clear();

  DailyTokenRecord todayRecord{dayStart, today.recorded(),
                               !todayIncomplete && !today.partialCoverage(),
                               TokenLogAggregation::breakdown(todayModels, !todayIncomplete)};
  // Must come before the snapshot is stored at the end, since the version is part of its key.
  // Otherwise the next scan would look under another key and miss it.
  if (aggregates.analyticsDirty) {
    ++analyticsVersion;
    aggregates.analyticsDirty = false;
  }
  if (hourlyEnabled) adoptCacheCheckpoint();
  std::optional<TokenHourlyOutput> hourly;
  if (hourlyEnabled) hourly = hourlyProjection();
  hasScanned = true;
  lastScanNow = now;
  analyticsScanComplete = settled;
  analyticsScanReason = reasons.empty() ? std::nullopt : std::optional(joined(reasons, "; "));
  // Looser than analyticsScanComplete: files with partial coverage do not count against it, only
  // unfinished reads, unreadable files and an incomplete walk.
  lastScanSettled_ = unfinished.empty() && whole;
  lastScanRoots_.emplace();
  for (const std::string& root : discovery.scanRoots)
    if (fm_->fileExists(root)) lastScanRoots_->push_back(root);

  std::vector<SessionTokenRecord> sessions;
  sessions.reserve(sessionPublications.size());
  for (const auto& [key, record] : sessionPublications) sessions.push_back(record);
  // Equal session ids can occur under different roots; the stable sort leaves those in the order
  // of the map.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const SessionTokenRecord& a, const SessionTokenRecord& b) {
                     return a.key.sessionID < b.key.sessionID;
                   });
  TokenRecordSnapshot snapshot(AgentKind::codex, std::move(sessions), std::move(todayRecord), now,
                               analyticsScanReason, std::move(hourly));
  recordMemo_.store(snapshot, memoKey(dayKey), kLookback, !discovery.liveRows.empty());
  return snapshot;
}

}  // namespace oskel::engine
