// The per-file merge of the Claude source: which copy of a keyed reply is
// counted, how a file's contribution goes in and comes back out, and the
// bound on what all file states hold.

#include <algorithm>
#include <utility>

#include "engine/core/access/scan_work.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {

namespace {

std::int64_t retainedUnits(const ClaudeTranscriptFileState& state) {
  return static_cast<std::int64_t>(state.claimCount() + state.unkeyedBuckets.size());
}

bool isExact(const ClaudeTranscriptFileState& state) {
  return state.droppedUsageLines == 0 && state.caughtUp && !state.permanentlyIncomplete;
}

bool lostUsage(const ClaudeTranscriptFileState& state) {
  return state.droppedUsageLines > 0 || state.permanentlyIncomplete;
}

bool dayRetained(const HourlyOutputBuilder& hourly, const std::string& day) {
  return !hourly.retainedDays() || hourly.retainedDays()->contains(day);
}

std::vector<TokenClaimHash> ascending(const SettledSet& set) {
  std::vector<TokenClaimHash> out;
  out.reserve(set.count());
  set.forEach([&](const TokenClaimHash& h) { out.push_back(h); });
  std::sort(out.begin(), out.end());
  return out;
}

TokenSessionKey shellKey(const ClaudeTokenRecordSource::MergeMeta& meta) {
  return TokenSessionKey{AgentKind::claude, meta.canonicalRoot, meta.fallbackSessionID};
}

bool sameIdentity(const ClaudeTokenRecordSource::MergeMeta& meta,
                  const ClaudeTokenRecordSource::Probe& probe) {
  return meta.canonicalRoot == probe.canonicalRoot && meta.fallbackSessionID == probe.sessionHint &&
         meta.projectDirName == probe.projectDirName;
}

}  // namespace

ClaudeTokenRecordSource::MergeMeta& ClaudeTokenRecordSource::metaFor(const std::string& path,
                                                                     const std::string& merging,
                                                                     MergeMeta& fallback) {
  if (path == merging) return fallback;
  const auto it = mergeMeta.find(path);
  return it == mergeMeta.end() ? fallback : it->second;
}

void ClaudeTokenRecordSource::applyEdit(const ClaudeContribEdit& edit, const std::string& path,
                                        MergeMeta& meta, ClaimTable* knownTable,
                                        const ClaudeCompactEvent* knownHeld) {
  if (!edit.key) {
    const ClaudeCompactEvent& e = edit.event;
    const ClaudeUnkeyedBucketKey key = ClaudeTranscriptFileState::unkeyedBucketKey(e);
    auto bucket = meta.mergedUnkeyedBuckets.find(key);
    if (bucket == meta.mergedUnkeyedBuckets.end()) {
      unplacedClockIndex.add(path, "", ClaudeUnplacedReference(key), std::nullopt, key.dayKey, {});
      bucket = meta.mergedUnkeyedBuckets
                   .emplace(key, ClaudeUnkeyedBucket{TokenFieldTotals{}, e.timestamp})
                   .first;
    }
    bucket->second.add(e);
    if (hourlyEnabled && !key.dayKey.empty() && dayRetained(hourlyKnown(), key.dayKey) &&
        e.has(ClaudeCompactEvent::kOutput)) {
      if (const auto hour = HourlyOutputBuilder::hourStart(e.timestamp)) {
        auto& amount = meta.mergedUnkeyedHours[key][*hour];
        amount = static_cast<std::int64_t>(static_cast<std::uint64_t>(amount) +
                                           static_cast<std::uint64_t>(e.outputValue));
      }
    }
    addContrib(e, path, meta, std::nullopt);
    return;
  }

  const TokenClaimHash& hash = *edit.key;
  if (!(reconcileMemo_.claimsListed && reconcileMemo_.path == &path)) meta.claimHashes.insert(hash);
  auto& table = knownTable ? *knownTable : keyedClaims[meta.canonicalRoot];
  const auto pathSymbol = [&] {
    if (reconcileMemo_.path != &path) return TokenSymbols::identifiers().intern(path);
    if (reconcileMemo_.pathSymbol == 0)
      reconcileMemo_.pathSymbol = TokenSymbols::identifiers().intern(path);
    return reconcileMemo_.pathSymbol;
  };
  auto found = table.end();
  if (knownHeld) {
    // The event is at hand: one lookup finds the claim or files it.
    const auto [placed, added] = table.try_emplace(hash, pathSymbol(), *knownHeld);
    if (added) {
      addContrib(*knownHeld, path, meta, hash);
      return;
    }
    found = placed;
  } else {
    found = table.find(hash);
  }
  const bool isNew = found == table.end();
  if (isNew) {
    // The first copy of a reply under this root: this file is the only
    // candidate owner, and counts the reply when its state holds it.
    const ClaudeCompactEvent* held = knownHeld;
    if (!held) {
      const auto state = files.find(path);
      held = state == files.end() ? nullptr : state->second.keyedClaims.find(hash);
    }
    if (!held) return;  // a record no copy backs would later take out what never went in
    const ClaudeCompactEvent event = *held;
    addContrib(event, path, meta, hash);
    table.emplace(hash, ClaudeClaimRecord(pathSymbol(), event));
    return;
  }
  ClaudeClaimRecord record = found->second;
  const std::string previous = record.winner();
  if (previous != path && !(record.others && record.others->contains(path))) {
    if (!record.others) record.others.emplace();
    record.others->insert(path);
  }

  const auto owner = bestOwner(record, hash, std::nullopt, files);
  std::optional<ClaudeCompactEvent> ownerEvent;
  if (owner) {
    if (const auto state = files.find(*owner); state != files.end())
      if (const ClaudeCompactEvent* held = state->second.keyedClaims.find(hash)) ownerEvent = *held;
  }
  if (owner == previous && ownerEvent && *ownerEvent == record.winnerEvent) {
    found->second = std::move(record);
    return;
  }
  subtractContrib(record.winnerEvent, previous, metaFor(previous, path, meta), hash);

  const std::string newOwner = owner.value_or(path);
  if (ownerEvent) {
    addContrib(*ownerEvent, newOwner, metaFor(newOwner, path, meta), hash);
    record.winnerEvent = *ownerEvent;
  }
  if (previous != newOwner) {
    if (!record.others) record.others.emplace();
    record.others->insert(previous);
  }
  if (record.others) {
    record.others->erase(newOwner);
    if (record.others->empty()) record.others.reset();
  }
  record.winnerSymbol = TokenSymbols::identifiers().intern(newOwner);
  table.insert_or_assign(hash, std::move(record));
}

void ClaudeTokenRecordSource::detachApplied(const std::string& path, MergeMeta& meta) {
  if (const auto table = keyedClaims.find(meta.canonicalRoot); table != keyedClaims.end()) {
    for (const TokenClaimHash& hash : ascending(meta.claimHashes)) {
      const auto found = table->second.find(hash);
      if (found == table->second.end()) continue;
      ClaudeClaimRecord& record = found->second;
      if (record.others) {
        record.others->erase(path);
        if (record.others->empty()) record.others.reset();
      }
      if (record.winner() != path) continue;
      subtractContrib(record.winnerEvent, path, meta, hash);
      const auto successor = bestOwner(record, hash, path, files);
      const ClaudeCompactEvent* held = nullptr;
      if (successor)
        if (const auto state = files.find(*successor); state != files.end())
          held = state->second.keyedClaims.find(hash);
      if (!held) {
        table->second.erase(found);
        continue;
      }
      record.winnerSymbol = TokenSymbols::identifiers().intern(*successor);
      record.winnerEvent = *held;
      if (record.others) {
        record.others->erase(*successor);
        if (record.others->empty()) record.others.reset();
      }
      const ClaudeCompactEvent promoted = *held;
      addContrib(promoted, *successor, metaFor(*successor, path, meta), hash);
    }
    if (table->second.empty()) keyedClaims.erase(table);
  }
  // Each bucket leaves the record as it is taken out, so what the session
  // rebuilds afterwards sees only the buckets still counted.
  const auto buckets = meta.mergedUnkeyedBuckets;
  for (const auto& [key, bucket] : buckets) {
    subtractBucketContrib(key, bucket, path, meta);
    meta.mergedUnkeyedBuckets.erase(key);
  }
  meta.claimHashes = SettledSet();
  meta.mergedUnkeyedBuckets.clear();
  meta.mergedUnkeyedHours.clear();
}

void ClaudeTokenRecordSource::reconcileFile(const std::string& path,
                                            const ClaudeTranscriptFileState& state,
                                            MergeMeta& meta) {
  ++diagnosticFoldExecutions;
  detachApplied(path, meta);
  // The root's table is looked up once, and the file's own events stand
  // for what its stored state holds when that state is the one given.
  ClaimTable& table = keyedClaims[meta.canonicalRoot];
  // Taking the file out drops its root's table once empty, room made for
  // this merge included: a table made again gets that room back.
  if (table.empty())
    if (const auto room = claimRoom_.find(meta.canonicalRoot); room != claimRoom_.end())
      table.reserve(room->second);
  const auto stored = files.find(path);
  const bool isStored = stored != files.end() && &stored->second == &state;
  const auto apply = [&](const TokenClaimHash& hash, const ClaudeCompactEvent& event) {
    applyEdit(ClaudeContribEdit{hash, event}, path, meta, &table, isStored ? &event : nullptr);
  };
  // The batch and the memo hold pointers to this file's path, record and
  // state: however the claims are left, even by an exception, both close
  // with them rather than stay open for the next merge.
  struct OpenBatch {
    ClaudeTokenRecordSource& source;
    explicit OpenBatch(ClaudeTokenRecordSource& s) : source(s) {}
    OpenBatch(const OpenBatch&) = delete;
    OpenBatch& operator=(const OpenBatch&) = delete;
    ~OpenBatch() {
      source.contribBatch_ = ContribBatch{};
      source.reconcileMemo_ = ReconcileMemo{};
    }
  };
  {
    reconcileMemo_ = ReconcileMemo{&path, isStored ? &stored->second : nullptr};
    beginContribBatch(path, meta);
    const OpenBatch closing(*this);
    if (state.keyedClaims.isSettled()) {
      if (isStored) {
        // Every claim the state holds is applied, and each applies with the
        // state's own event: the record lists them all at once, in order.
        meta.claimHashes = SettledSet::settled(state.keyedClaims.orderedKeys());
        reconcileMemo_.claimsListed = true;
      }
      state.keyedClaims.forEach(apply);  // in claim-hash order
    } else {
      for (const TokenClaimHash& hash : state.keyedClaims.orderedKeys())
        apply(hash, *state.keyedClaims.find(hash));
    }
    endContribBatch();
  }
  for (const auto& [key, bucket] : state.unkeyedBuckets) {
    meta.mergedUnkeyedBuckets.insert_or_assign(key, bucket);
    if (hourlyEnabled && dayRetained(hourlyKnown(), key.dayKey)) {
      if (const auto hours = state.unkeyedHours.find(key); hours != state.unkeyedHours.end())
        meta.mergedUnkeyedHours.insert_or_assign(key, hours->second);
      else
        meta.mergedUnkeyedHours.erase(key);
    }
    addBucketContrib(key, bucket, path, meta);
  }
}

void ClaudeTokenRecordSource::updateShell(const std::string& path, const MergeMeta* old,
                                          const MergeMeta* now) {
  if (old) {
    const TokenSessionKey key = shellKey(*old);
    if (const auto it = shellIndex.find(key); it != shellIndex.end()) {
      it->second.erase(path);
      if (it->second.empty()) shellIndex.erase(it);
    }
    dirtySessionPublications.insert(key);
  }
  if (now) {
    const TokenSessionKey key = shellKey(*now);
    shellIndex[key].insert(path);
    dirtySessionPublications.insert(key);
  }
}

void ClaudeTokenRecordSource::mergeAggregates(const std::vector<Probe>& probed) {
  if (mergeDeferred_) {
    if (mergeCurrent()) return;
    materializeDeferredMerge();
    return;  // which merged every file
  }
  for (auto& [path, state] : files) decodeClaims(path, state);
  // Files outside sub-agent folders first, then by path: the order in which
  // a reply's copies rank as owners, so the first copy merged is mostly the
  // one that keeps the claim and later copies only join it as holders
  // instead of taking the reply out and in again.
  std::vector<const Probe*> ordered;
  ordered.reserve(probed.size());
  for (const Probe& probe : probed) ordered.push_back(&probe);
  std::stable_sort(ordered.begin(), ordered.end(), [](const Probe* a, const Probe* b) {
    const bool aSub = a->path.find("/subagents/") != std::string::npos;
    const bool bSub = b->path.find("/subagents/") != std::string::npos;
    if (aSub != bSub) return bSub;
    return a->path < b->path;
  });
  // Room in each root's claim table for the files merged afresh, made once
  // rather than grown table by table.
  std::map<std::string, std::size_t> incoming;
  for (const Probe* probe : ordered)
    if (const auto state = files.find(probe->path);
        state != files.end() && !mergeMeta.contains(probe->path))
      incoming[probe->canonicalRoot] += state->second.keyedClaims.count();
  for (const auto& [root, claims] : incoming) {
    if (claims == 0) continue;
    ClaimTable& table = keyedClaims[root];
    table.reserve(table.size() + claims);
  }
  claimRoom_ = std::move(incoming);
  for (const Probe* probePointer : ordered) {
    const Probe& probe = *probePointer;
    const std::string& path = probe.path;
    const auto stateIt = files.find(path);
    if (stateIt == files.end()) continue;
    ClaudeTranscriptFileState& state = stateIt->second;
    const auto epochIt = fileEpochs.find(path);
    const std::uint64_t epoch = epochIt == fileEpochs.end() ? 0 : epochIt->second;
    const auto storedIt = mergeMeta.find(path);

    if (const auto merged = mergeEpochs.find(path);
        merged != mergeEpochs.end() && merged->second == epoch && storedIt != mergeMeta.end() &&
        sameIdentity(storedIt->second, probe)) {
      MergeMeta& stored = storedIt->second;
      if (!(state.keyedClaims.isSettled() && stored.claimHashes.isSettled()) && probe.meta &&
          fileIsSettled(state, *probe.meta)) {
        state.keyedClaims.compact();
        stored.claimHashes.compact();
      }
      continue;
    }

    if (hourlyEnabled) hourlyProof.update(path, state, state.committedOffset);
    ++diagnosticMergeFileUpdates;
    ScanWork::add(ScanWork::Counter::sessionsFolded, 1);
    analyticsDirty = true;

    std::optional<MergeMeta> old;
    if (storedIt != mergeMeta.end()) old = storedIt->second;
    // The record is worked on in place, so that what other files' moves
    // look up for this file is already its current record.
    MergeMeta& meta = mergeMeta[path];
    bool full = !state.contribLog;
    if (!old || !sameIdentity(*old, probe)) {
      if (old) detachApplied(path, meta);
      meta.canonicalRoot = probe.canonicalRoot;
      meta.fallbackSessionID = probe.sessionHint;
      meta.projectDirName = probe.projectDirName;
      full = true;
    }
    if (full) {
      // The state's log is not read by a full merge.
      reconcileFile(path, state, meta);
    } else {
      const std::vector<ClaudeContribEdit> log = std::move(*state.contribLog);
      state.contribLog.emplace();
      for (const ClaudeContribEdit& edit : log) applyEdit(edit, path, meta);
    }
    state.contribLog.emplace();
    meta.exact = isExact(state);
    meta.hadDataLoss = lostUsage(state);
    updateShell(path, old ? &*old : nullptr, &meta);
    if (meta.exact)
      inexactMergePaths.erase(path);
    else
      inexactMergePaths.insert(path);
    if (meta.hadDataLoss)
      dataLossMergePaths.insert(path);
    else
      dataLossMergePaths.erase(path);
    if (probe.meta && fileIsSettled(state, *probe.meta)) {
      state.keyedClaims.compact();
      meta.claimHashes.compact();
    }
    mergeEpochs[path] = epoch;

    const auto sessions = contributedSessions.find(path);
    if (sessions == contributedSessions.end()) continue;
    for (const TokenSessionKey& session : std::set<TokenSessionKey>(sessions->second)) {
      const auto contributors = mergeContributors.find(session);
      if (contributors == mergeContributors.end() || contributors->second.empty()) continue;
      recomputeCompleteness(session);
      const std::string& first = contributors->second.begin()->first;
      const auto firstMeta = mergeMeta.find(first);
      if (firstMeta == mergeMeta.end()) continue;
      dirtySessionPublications.insert(session);
      if (const auto accum = mergeSessions.find(session); accum != mergeSessions.end()) {
        accum->second.storageRoot = firstMeta->second.canonicalRoot;
        accum->second.projectDirName = firstMeta->second.projectDirName;
      }
    }
  }

  std::vector<std::string> gone;
  for (const auto& [path, meta] : mergeMeta)
    if (!files.contains(path)) gone.push_back(path);
  for (const std::string& path : gone) {
    MergeMeta& meta = mergeMeta.at(path);
    updateShell(path, &meta, nullptr);
    detachApplied(path, meta);
    inexactMergePaths.erase(path);
    dataLossMergePaths.erase(path);
    mergeMeta.erase(path);
    mergeEpochs.erase(path);
    analyticsDirty = true;
  }
  claimRoom_.clear();
}

void ClaudeTokenRecordSource::enforceRetainedEventBound(
    const std::optional<std::vector<std::string>>& changedPaths) {
  const auto countOf = [](const ClaudeTranscriptFileState& state) { return retainedUnits(state); };
  if (!changedPaths)
    retained.recount(files, countOf);
  else
    retained.update(*changedPaths, files, countOf);
  if (retained.total() <= maxTotalRetainedEvents) return;

  std::vector<std::pair<std::int64_t, std::string>> order;
  order.reserve(files.size());
  for (const auto& [path, state] : files) order.emplace_back(retainedUnits(state), path);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [units, path] : order) {
    if (retained.total() <= maxTotalRetainedEvents) break;
    ClaudeTranscriptFileState& state = files.at(path);
    state.keyedClaims = SettledMap<ClaudeCompactEvent>();
    state.storedClaims.reset();
    state.unkeyedBuckets.clear();
    state.unkeyedHours.clear();
    state.contribLog.reset();
    state.permanentlyIncomplete = true;
    bumpFileEpoch(path);
    ++diagnosticEvictedFiles;
    retained.set(path, retainedUnits(state));
  }
}

}  // namespace oskel::engine
