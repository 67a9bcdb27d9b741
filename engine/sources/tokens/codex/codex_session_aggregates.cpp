/*
 * Merges the usage rows of many rollout files into session, day and model totals, counting a row
 * that several files carry once. mergeAggregates folds the new rows of each changed file through
 * applyDelta, which claims every row by hash; a claimant whose path sorts before the winner's
 * takes the claim over. Each claim keeps the copy it counted, so a takeover or a file leaving
 * through detachMerged can subtract that very copy and count another. Totals taken in by adopt
 * have no claims, so until clear runs, detaching or forgetting a file only marks them stale.
 * Clocks, evidence and analytics buckets are derived from the claims, not from the totals.
 */
#include "engine/sources/tokens/codex/codex_session_aggregates.h"

#include <algorithm>

#include "engine/core/tokens/token_bucket_order.h"
#include "engine/core/tokens/token_symbols.h"

namespace oskel::engine {
namespace {

// Symbol 0 stands for no model and leaves modelID as the key's default, so rows without a model
// share one bucket.
TokenModelKey modelKeyOf(const CodexUsageDelta& d) {
  TokenModelKey key;
  if (d.modelSymbol != 0) key.modelID = TokenSymbols::identifiers().text(d.modelSymbol);
  return key;
}

// Input, output, cache read and total (input + output) present; cache write absent.
void count(TokenFieldTotals& t, const CodexUsageDelta& d, bool removing) {
  // A sum that does not fit is held at INT64_MAX: an input of INT64_MAX with an output of 1 gives
  // INT64_MAX. Adding and removing work the total out the same way, so a removal passes the same
  // figure that was added.
  std::int64_t total = 0;
  if (__builtin_add_overflow(d.input, d.output, &total)) total = INT64_MAX;
  if (removing) {
    t.subtract(d.input, d.output, d.cached, std::nullopt, std::nullopt, total);
  } else {
    t.add(d.input, d.output, d.cached, std::nullopt, std::nullopt, total);
  }
}

// Clocks are filed by row position in the file's delta list. No clock is returned when hourly
// counting is off, when the file keeps no clocks or when this row has none.
std::optional<CodexOutputClock> clockAt(const CodexRolloutFileState& state, std::int64_t index,
                                        bool hourlyEnabled) {
  if (!hourlyEnabled || !state.hourlyClocks) return std::nullopt;
  const auto it = state.hourlyClocks->find(index);
  return it == state.hourlyClocks->end() ? std::nullopt
                                         : std::optional<CodexOutputClock>(it->second);
}

std::uint32_t pathSymbol(const std::string& path) {
  return TokenSymbols::identifiers().intern(path);
}
std::string pathOf(std::uint32_t symbol) {
  return TokenSymbols::identifiers().text(symbol);
}

// The delta's output into (or, with a sign of -1, out of) its hour.
void feedHourly(HourlyOutputBuilder* hourly, const CodexUsageDelta& delta,
                const TokenSessionKey& key, const std::optional<CodexOutputClock>& clock,
                std::int64_t sign) {
  if (!hourly) return;
  std::optional<Instant> at;
  if (clock && clock->at) at = HourlyOutputBuilder::hourStart(*clock->at);
  const std::optional<OutputTimestampBasis> basis =
      clock ? std::optional(clock->basis) : std::nullopt;
  // INT64_MIN has no positive counterpart in 64 bits, so the output is raised to -INT64_MAX before
  // it is negated. A normal output of 40 is fed as -40 when it is taken out.
  hourly->addClock(key, delta.dayKey(), modelKeyOf(delta),
                   sign < 0 ? -std::max(delta.output, -INT64_MAX) : delta.output, at, basis);
}

// Observations at the same time are ordered by model text, with a missing model as the empty
// string, so the pick does not depend on the order in which files are visited.
bool laterObservation(const CodexModelObservation& a, const CodexModelObservation& b) {
  if (a.at != b.at) return a.at > b.at;
  return a.model.value_or("") > b.model.value_or("");
}

}  // namespace

// Takes the last 36 characters of the stem and returns them in lower case if they have the shape
// of a UUID. At least one more character must come before them once "rollout-" is gone, so a stem
// that is nothing but a UUID gives no result and recordOf falls back to the hint itself.
std::optional<std::string> CodexSessionAggregates::sessionUUIDFromStem(std::string_view stem) {
  if (stem.rfind("rollout-", 0) == 0) stem.remove_prefix(8);
  if (stem.size() < 37) return std::nullopt;
  std::string id(stem.substr(stem.size() - 36));
  for (std::size_t i = 0; i < id.size(); ++i) {
    char& c = id[i];
    // These positions give the 8-4-4-4-12 grouping; a dash anywhere else fails the hex check
    // below.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return id;
}

// Counts one row outside a fold, for a file that inherits a claim. With no fold to finish the
// bookkeeping later, it marks the session for publication and adds the contributor itself.
void CodexSessionAggregates::addDelta(const CodexUsageDelta& delta, const TokenSessionKey& key,
                                      const std::string& path,
                                      const std::optional<CodexOutputClock>& clock,
                                      bool hourlyEnabled) {
  countDelta(delta, key, clock, hourlyEnabled, sessions_[key], nullptr);
  dirty_.insert(key);
  contributors_[key].insert(path);
}

// Adds a row to the hourly output, the session, its model bucket and, if the row has a day, the
// day and that day's model. A fold remembers the buckets of its last row, so a run of rows with
// the same day and model skips the lookups.
void CodexSessionAggregates::countDelta(const CodexUsageDelta& delta, const TokenSessionKey& key,
                                        const std::optional<CodexOutputClock>& clock,
                                        bool hourlyEnabled, SessionAccum& accum, Fold* fold) {
  if (hourlyEnabled) feedHourly(hourly, delta, key, clock, 1);
  if (hourlyEnabled && delta.output >= 1 && clock) {
    if (!accum.outputActivity) accum.outputActivity.emplace();
    accum.outputActivity->add(delta.output, clock, false);
  }
  count(accum.totals, delta, false);
  // Both symbols must match the previous row's. The day pointers are null if that row had no day,
  // in which case this one has none either.
  if (fold && fold->placed && fold->daySymbol == delta.dayKeySymbol &&
      fold->modelSymbol == delta.modelSymbol) {
    count(*fold->model, delta, false);
    if (fold->day) {
      count(*fold->day, delta, false);
      count(*fold->dayModel, delta, false);
    }
    return;
  }
  const TokenModelKey model = modelKeyOf(delta);
  TokenFieldTotals& bucket = accum.modelBuckets[model];
  count(bucket, delta, false);
  TokenFieldTotals* day = nullptr;
  TokenFieldTotals* dayModel = nullptr;
  if (const std::string dayKey = delta.dayKey(); !dayKey.empty()) {
    day = &dayTotals_[dayKey];
    dayModel = &dayModels_[dayKey][model];
    count(*day, delta, false);
    count(*dayModel, delta, false);
  }
  if (!fold) return;
  // These pointers hold only while the entries exist, which is why subtractDelta clears placed
  // before it may erase one.
  fold->placed = true;
  fold->daySymbol = delta.dayKeySymbol;
  fold->modelSymbol = delta.modelSymbol;
  fold->model = &bucket;
  fold->day = day;
  fold->dayModel = dayModel;
}

// Undoes countDelta for a copy counted earlier. The copy carries its own session key and clock, so
// the amounts leave the places they went into even if the file's state has changed since.
void CodexSessionAggregates::subtractDelta(const CountedCopy& copy, bool hourlyEnabled) {
  if (fold_) fold_->placed = false;  // what it counted into may go
  if (hourlyEnabled) feedHourly(hourly, copy.delta, copy.sessionKey, copy.clock, -1);
  const auto it = sessions_.find(copy.sessionKey);
  if (it == sessions_.end()) return;
  SessionAccum& accum = it->second;
  const CodexUsageDelta& delta = copy.delta;
  if (accum.outputActivity && hourlyEnabled)
    accum.outputActivity->add(delta.output, copy.clock, true);
  const TokenModelKey model = modelKeyOf(delta);
  count(accum.totals, delta, true);
  if (const auto bucket = accum.modelBuckets.find(model); bucket != accum.modelBuckets.end()) {
    count(bucket->second, delta, true);
    // An emptied bucket is removed so that the session does not go on listing a model with no
    // events.
    if (bucket->second.eventCount < 1) accum.modelBuckets.erase(bucket);
  }
  dirty_.insert(copy.sessionKey);
  const std::string day = delta.dayKey();
  if (day.empty()) return;
  const auto dayIt = dayTotals_.find(day);
  if (dayIt == dayTotals_.end()) return;
  count(dayIt->second, delta, true);
  // When the last event of a day goes, all its model buckets go with it, so dayModels_ keeps no
  // day that dayTotals_ has dropped.
  if (dayIt->second.eventCount == 0) {
    dayTotals_.erase(dayIt);
    dayModels_.erase(day);
    return;
  }
  if (const auto models = dayModels_.find(day); models != dayModels_.end()) {
    if (const auto m = models->second.find(model); m != models->second.end()) {
      count(m->second, delta, true);
      if (m->second.eventCount == 0) models->second.erase(m);
    }
  }
}

// Counts the row behind a claim for the file that has just inherited it. The file's claimIndex
// gives the row's position; if the file, its merge record or the row cannot be found, the claim
// keeps its winner but has nothing counted.
void CodexSessionAggregates::countWinnerCopy(ClaimRecord& record, const TokenClaimHash& hash,
                                             const std::string& path, const Files& files,
                                             bool hourlyEnabled) {
  record.counted.reset();
  const auto meta = mergeMeta_.find(path);
  const auto state = files.find(path);
  if (meta == mergeMeta_.end() || state == files.end()) return;
  const std::int64_t* position = meta->second.claimIndex.find(hash);
  const auto& deltas = state->second.deltas.rows();
  // The position dates from an earlier merge, so it is checked against the list as it is now.
  if (!position || *position < 0 || *position >= static_cast<std::int64_t>(deltas.size())) return;
  CountedCopy copy{deltas[static_cast<std::size_t>(*position)], meta->second.sessionKey,
                   clockAt(state->second, *position, hourlyEnabled)};
  addDelta(copy.delta, copy.sessionKey, path, copy.clock, hourlyEnabled);
  record.counted = std::move(copy);
}

// Claims one row for the file being folded and counts it only if this file becomes the winner. Say
// b.jsonl has counted a row: when a.jsonl brings the same hash, b's copy is subtracted and a's is
// counted. Had a.jsonl come first, b.jsonl would only join the others.
void CodexSessionAggregates::applyDelta(const CodexUsageDelta& delta, std::int64_t index,
                                        const CodexRolloutFileState& state, MergeMeta& meta,
                                        Fold& fold, bool hourlyEnabled) {
  const TokenClaimHash hash = delta.claimHash(fold.owner);
  // The position is recorded even if the file loses the claim, because countWinnerCopy looks it up
  // if the file inherits the claim later. A hash repeated within the file keeps its last position
  // here, while the copy already counted stays.
  meta.claimIndex[hash] = index;
  const auto [it, fresh] = claims_.try_emplace(hash);
  ClaimRecord& record = it->second;
  if (fresh) {
    record.winnerSymbol = fold.pathSymbol;
  } else {
    // Symbols name texts one to one: equal symbols, equal paths.
    const std::uint32_t previous = record.winnerSymbol;
    // Nothing changes for a file that already holds this claim or is already listed among the
    // others.
    if (previous != fold.pathSymbol && !(record.others && record.others->count(*fold.path))) {
      if (!record.others) record.others.emplace();
      std::string winner = pathOf(previous);
      if (*fold.path < winner) {
        record.others->insert(std::move(winner));
        record.winnerSymbol = fold.pathSymbol;
      } else {
        record.others->insert(*fold.path);
      }
    }
    if (record.winnerSymbol == previous) return;  // the copy counted before stays the counted one
    if (record.counted) subtractDelta(*record.counted, hourlyEnabled);  // the previous winner's
  }
  // The clock is stored with the copy so that a later subtraction uses the one that was counted.
  record.counted = CountedCopy{delta, meta.sessionKey, clockAt(state, index, hourlyEnabled)};
  // The file's path joins its session's contributors, and the session is
  // marked for publication, once the whole fold is done.
  if (!fold.accum) fold.accum = &sessions_[meta.sessionKey];
  countDelta(delta, meta.sessionKey, record.counted->clock, hourlyEnabled, *fold.accum, &fold);
}

// Takes one file off a claim. A file that is not the winner just leaves the others and no total
// changes. For the winner, its counted copy is subtracted first, then the claim passes to the
// first of the others, or disappears if there are none.
void CodexSessionAggregates::releaseClaim(const TokenClaimHash& hash, const std::string& path,
                                          const Files& files, bool hourlyEnabled) {
  const auto it = claims_.find(hash);
  if (it == claims_.end()) return;
  ClaimRecord& record = it->second;
  if (pathOf(record.winnerSymbol) != path) {
    if (record.others) {
      record.others->erase(path);
      if (record.others->empty()) record.others.reset();
    }
    return;
  }
  if (record.counted) {
    subtractDelta(*record.counted, hourlyEnabled);
    record.counted.reset();
  } else {
    // A winner with no counted copy has nothing to subtract; this is tallied as an anomaly, and
    // the claim is still passed on.
    ++diagnosticMergeAnomalies;
  }
  if (!record.others) {
    claims_.erase(it);
    return;
  }
  // The path is copied out first, because the next line erases the entry it comes from.
  const std::string next = *record.others->begin();
  record.others->erase(record.others->begin());
  if (record.others->empty()) record.others.reset();
  record.winnerSymbol = pathSymbol(next);
  countWinnerCopy(record, hash, next, files, hourlyEnabled);
}

// Takes a file's contribution out of the totals and hands its claims to other files that carry the
// same rows. The merge record must still exist, since its claimIndex lists the claims to release.
// The record itself stays, emptied, until the caller replaces or forgets it.
void CodexSessionAggregates::detachMerged(const std::string& path, const Files& files,
                                          bool hourlyEnabled) {
  // Adopted totals have no claims to pass on: they are merged afresh.
  if (deferred_) {
    stale_ = true;
    return;
  }
  const auto metaIt = mergeMeta_.find(path);
  if (metaIt == mergeMeta_.end()) return;
  analyticsDirty = true;
  for (const auto& hash : metaIt->second.claimIndex.orderedKeys())
    releaseClaim(hash, path, files, hourlyEnabled);
  MergeMeta& meta = metaIt->second;
  const TokenSessionKey key = meta.sessionKey;
  // A session that loses its last contributor is erased but still marked dirty, so the change can
  // be published. Otherwise its flags and latest times are rebuilt from the files that remain.
  if (auto set = contributors_.find(key); set != contributors_.end()) {
    set->second.erase(path);
    if (set->second.empty()) {
      contributors_.erase(set);
      dirty_.insert(key);
      sessions_.erase(key);
    } else {
      recomputeSessionShell(key);
    }
  }
  inexact_.erase(path);
  // With no merged rows and an empty index, a later merge under this record would fold the file
  // from its first row.
  meta.mergedDeltas = 0;
  meta.claimIndex = SettledMap<std::int64_t>();
}

// Takes a row's clock back out of the session's output activity while its tokens stay counted.
// Only the winner's clock was ever counted, so the call does nothing for a file that does not hold
// the claim.
void CodexSessionAggregates::withdrawClock(const std::string& path, const CodexUsageDelta& delta,
                                           const CodexOutputClock& clock) {
  if (deferred_) {
    stale_ = true;
    return;
  }
  const auto meta = mergeMeta_.find(path);
  if (meta == mergeMeta_.end()) return;
  const auto record =
      claims_.find(delta.claimHash(meta->second.claimSessionID, meta->second.fileIdentity));
  if (record == claims_.end() || record->second.winnerSymbol == 0 ||
      pathOf(record->second.winnerSymbol) != path)
    return;
  const auto session = sessions_.find(meta->second.sessionKey);
  if (session != sessions_.end() && session->second.outputActivity)
    session->second.outputActivity->add(delta.output, clock, true);
  // Once cleared, the withdrawn clock is not handed to subtractDelta a second time if the copy is
  // removed later.
  if (record->second.counted && record->second.counted->clock == clock)
    record->second.counted->clock.reset();
}

// Drops the merge record and epoch but neither claims nor totals. To give those up, detachMerged
// has to run first, because it finds the claims through the record erased here.
void CodexSessionAggregates::forget(const std::string& path) {
  if (deferred_) stale_ = true;
  mergeMeta_.erase(path);
  mergeEpochs_.erase(path);
}

// Rebuilds what cannot be subtracted, such as the latest event time and the completeness flags,
// from all contributing files. Token totals are left alone. One inexact file makes the whole
// session incomplete.
void CodexSessionAggregates::recomputeSessionShell(const TokenSessionKey& key) {
  const auto set = contributors_.find(key);
  if (set == contributors_.end()) return;
  SessionAccum& accum = sessions_[key];
  accum.complete = true;
  accum.sawDataLoss = false;
  accum.lastEventAt.reset();
  accum.latestModelObservation.reset();
  for (const auto& path : set->second) {
    const auto meta = mergeMeta_.find(path);
    if (meta == mergeMeta_.end()) continue;
    const MergeMeta& m = meta->second;
    accum.complete = accum.complete && m.exact;
    accum.sawDataLoss = accum.sawDataLoss || m.hadDataLoss;
    if (m.lastEventAt && (!accum.lastEventAt || *m.lastEventAt > *accum.lastEventAt))
      accum.lastEventAt = m.lastEventAt;
    if (m.latestModelObservation &&
        (!accum.latestModelObservation ||
         laterObservation(*m.latestModelObservation, *accum.latestModelObservation)))
      accum.latestModelObservation = m.latestModelObservation;
  }
  dirty_.insert(key);
}

namespace {

TokenAnalyticsBucketKey bucketKeyOf(const CodexSessionAggregates::CountedCopy& copy) {
  const std::string day = copy.delta.dayKey();
  // A row without a day goes into a bucket of its own with no day rather than under an empty
  // string.
  return TokenAnalyticsBucketKey{copy.sessionKey, day.empty() ? std::nullopt : std::optional(day),
                                 modelKeyOf(copy.delta)};
}

TokenInputSemantics semanticsOf(const CodexUsageDelta& delta) {
  if (delta.inputCachePresence == 2) return TokenInputSemantics::includesCache;
  if (delta.inputCachePresence == 1) return TokenInputSemantics::excludesCache;
  return TokenInputSemantics::unknown;
}

}  // namespace

void CodexSessionAggregates::fillClockIndex(UsageClockIndex<TokenClaimHash>& index) const {
  const auto clock = [this](const TokenClaimHash& hash) { return countedClock(hash); };
  // In claim-hash order: of claims at one time, the one filed first comes first.
  std::vector<const std::pair<const TokenClaimHash, ClaimRecord>*> counted;
  // Pointers into claims_ are sorted instead of copies; nothing here changes the map, so they stay
  // valid.
  counted.reserve(claims_.size());
  for (const auto& entry : claims_)
    if (entry.second.counted) counted.push_back(&entry);
  std::sort(counted.begin(), counted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : counted) {
    const CountedCopy& copy = *entry->second.counted;
    index.add(pathOf(entry->second.winnerSymbol), copy.sessionKey.sessionID, entry->first,
              copy.delta.clock(), copy.delta.dayKey(), clock);
  }
}

std::optional<Instant> CodexSessionAggregates::countedClock(const TokenClaimHash& hash) const {
  const auto it = claims_.find(hash);
  if (it == claims_.end() || !it->second.counted) return std::nullopt;
  return it->second.counted->delta.clock();
}

// Describes one counted row as a bucket with a single event. There is an answer only while the
// given owner holds the claim, so a caller with an outdated owner gets nothing rather than another
// file's copy.
std::optional<UsageIntervalEvidence> CodexSessionAggregates::evidence(const TokenClaimHash& hash,
                                                                      const std::string& owner,
                                                                      const Files& files) const {
  const auto it = claims_.find(hash);
  if (it == claims_.end() || !it->second.counted || pathOf(it->second.winnerSymbol) != owner)
    return std::nullopt;
  const auto meta = mergeMeta_.find(owner);
  if (meta == mergeMeta_.end()) return std::nullopt;
  const CountedCopy& copy = *it->second.counted;
  const CodexUsageDelta& delta = copy.delta;
  TokenFieldTotals totals;
  count(totals, delta, false);
  UsageIntervalEvidence out;
  out.bucket = TokenAnalyticsBucket{bucketKeyOf(copy), totals.recorded(), semanticsOf(delta), 1,
                                    meta->second.exact && !meta->second.hadDataLoss};
  out.at = delta.clock();
  out.basis = delta.clockBasis();
  if (delta.reasoningPresence == 1) out.reasoning = delta.reasoningValue;
  if (const auto state = files.find(owner); state != files.end() && delta.workspaceTag != 0) {
    const auto& table = state->second.workspaceTable;
    // Workspace tags start at 1, with 0 for none: tag 1 reads entry 0. A tag beyond the table
    // leaves the workspace unset.
    if (table && delta.workspaceTag <= table->size())
      out.workspace = (*table)[delta.workspaceTag - 1];
  }
  return out;
}

// Sums the counted copies afresh on each call, grouped by session, day and model. As every claim
// holds at most one counted copy, rows shared between files are not doubled. Right after adopt
// there are no claims, so the result is empty.
std::vector<TokenAnalyticsBucket> CodexSessionAggregates::analyticsBuckets() const {
  struct Accum {
    TokenFieldTotals totals;
    bool complete = true;
    std::optional<TokenInputSemantics> semantics;
    bool mixed = false;
  };
  std::map<TokenAnalyticsBucketKey, Accum> accums;
  for (const auto& [hash, record] : claims_) {
    if (!record.counted) continue;
    const CodexUsageDelta& delta = record.counted->delta;
    Accum& accum = accums[bucketKeyOf(*record.counted)];
    count(accum.totals, delta, false);
    const auto meta = mergeMeta_.find(pathOf(record.winnerSymbol));
    // One row won by an inexact file, or by a file with no merge record, makes its whole bucket
    // incomplete.
    accum.complete = accum.complete && meta != mergeMeta_.end() && meta->second.exact;
    const TokenInputSemantics semantics = semanticsOf(delta);
    if (!accum.semantics)
      accum.semantics = semantics;
    else if (*accum.semantics != semantics)
      accum.mixed = true;
  }
  // Data loss in any file marks every bucket of its session incomplete, even if that file won no
  // claim, since the lost rows could have belonged to any day or model.
  std::set<TokenSessionKey> lossy;
  for (const auto& [path, meta] : mergeMeta_)
    if (meta.hadDataLoss) lossy.insert(meta.sessionKey);
  std::vector<TokenAnalyticsBucket> out;
  out.reserve(accums.size());
  for (const auto& [key, accum] : accums) {
    const bool complete =
        accum.complete && !lossy.contains(key.session) && !accum.totals.partialCoverage();
    // Rows that disagree on whether input includes the cache leave the bucket's semantics unknown.
    out.push_back(TokenAnalyticsBucket{key, accum.totals.recorded(),
                                       accum.mixed
                                           ? TokenInputSemantics::unknown
                                           : accum.semantics.value_or(TokenInputSemantics::unknown),
                                       accum.totals.eventCount, complete});
  }
  // The buckets arrive in key order, and the stable sort keeps that order between buckets that
  // compare equal, so the output is repeatable.
  std::stable_sort(out.begin(), out.end(), tokenBucketOrder);
  return out;
}

// Builds the merge record a file should have now, without touching the totals. Its mergedDeltas is
// the full row count, folded or not, so mergeAggregates copies single fields instead of taking
// this record over whole.
CodexSessionAggregates::MergeMeta CodexSessionAggregates::recordOf(
    const CodexMergeProbe& probe, const CodexRolloutFileState& state) {
  MergeMeta meta;
  if (state.sessionId) {
    meta.sessionID = *state.sessionId;
  } else {
    std::string_view hint = probe.sessionHint;
    if (hint.rfind("rollout-", 0) == 0) hint.remove_prefix(8);
    // Without a session id in the file, the hint supplies one: the UUID at its end if there is
    // one, else the whole hint less "rollout-". A hint of rollout-notes gives notes.
    meta.sessionID = sessionUUIDFromStem(hint).value_or(std::string(hint));
  }
  // Device and inode identify the file when a signature is known, for example ino:1:42, so the
  // identity does not depend on the path. Otherwise the path serves.
  meta.fileIdentity = state.signature ? "ino:" + std::to_string(state.signature->dev) + ":" +
                                            std::to_string(state.signature->ino)
                                      : probe.path;
  meta.sessionKey = TokenSessionKey{AgentKind::codex, probe.canonicalRoot, meta.sessionID};
  meta.claimSessionID = state.sessionId;
  meta.canonicalRoot = probe.canonicalRoot;
  // A file is exact only when it was read to its end with no partly read line, lost usage,
  // unsettled fork baseline or held subagent lines. Data loss below is narrower: a file that is
  // merely behind is inexact but has lost nothing.
  meta.exact = state.caughtUp && !state.resumeState && state.droppedUsageLines == 0 &&
               !state.permanentlyIncomplete && !state.hasUnresolvedForkBaseline &&
               !state.forkBaseGone && !state.pendingSubagentLines;
  meta.hadDataLoss = state.droppedUsageLines > 0 || state.permanentlyIncomplete;
  meta.lastEventAt = state.lastEventAt;
  meta.latestModelObservation = state.parserFields().latestModelObservation;
  meta.mergedDeltas = static_cast<std::int64_t>(state.deltas.size());
  return meta;
}

// Replaces everything with totals computed elsewhere and rebuilds the sessions from the
// contributors. No claims come along, so rows cannot be subtracted one by one; deferred_ records
// that.
void CodexSessionAggregates::adopt(Adopted adopted, const Epochs& fileEpochs) {
  clear();
  mergeMeta_ = std::move(adopted.mergeMeta);
  contributors_ = std::move(adopted.contributors);
  dayTotals_ = std::move(adopted.dayTotals);
  dayModels_ = std::move(adopted.dayModels);
  for (const auto& [path, meta] : mergeMeta_) {
    const auto epoch = fileEpochs.find(path);
    // Taking the current epochs makes the adopted totals pass mergeCurrent until a file changes. A
    // file with no epoch counts as 0, here and in both comparisons.
    mergeEpochs_[path] = epoch == fileEpochs.end() ? 0 : epoch->second;
    if (!meta.exact) inexact_.insert(path);
  }
  for (const auto& [key, paths] : contributors_) {
    SessionAccum& accum = sessions_[key];
    if (auto totals = adopted.sessionTotals.find(key); totals != adopted.sessionTotals.end())
      accum.totals = totals->second;
    if (auto models = adopted.sessionModels.find(key); models != adopted.sessionModels.end())
      accum.modelBuckets = std::move(models->second);
    recomputeSessionShell(key);
  }
  analyticsDirty = true;
  // This has to come after clear, which resets the flag.
  deferred_ = true;
}

// The sizes must match as well as the epochs; otherwise a file that was merged and has since left
// files would go unnoticed.
bool CodexSessionAggregates::mergeCurrent(const Files& files, const Epochs& fileEpochs) const {
  if (files.size() != mergeMeta_.size()) return false;
  for (const auto& [path, state] : files) {
    const auto merged = mergeEpochs_.find(path);
    const auto epoch = fileEpochs.find(path);
    if (!mergeMeta_.contains(path) || merged == mergeEpochs_.end() ||
        merged->second != (epoch == fileEpochs.end() ? 0 : epoch->second))
      return false;
  }
  return true;
}

bool CodexSessionAggregates::deferredCurrent(const Files& files, const Epochs& fileEpochs) const {
  return deferred_ && !stale_ && mergeCurrent(files, fileEpochs);
}

void CodexSessionAggregates::clear() {
  // Sessions are marked before they are dropped, so those that vanish are still published as
  // changed; dirty_ itself is not cleared.
  for (const auto& [key, accum] : sessions_) dirty_.insert(key);
  mergeMeta_.clear();
  mergeEpochs_.clear();
  sessions_.clear();
  contributors_.clear();
  dayTotals_.clear();
  dayModels_.clear();
  inexact_.clear();
  claims_.clear();
  analyticsDirty = true;
  deferred_ = false;
  stale_ = false;
}

// Brings the totals up to date with the probed files. A file whose epoch and root are unchanged is
// skipped, one whose identity changed is detached and folded from the start, and any other has
// only the rows added since its last merge folded in.
void CodexSessionAggregates::mergeAggregates(const std::vector<CodexMergeProbe>& probed,
                                             const Files& files, const Epochs& fileEpochs,
                                             bool hourlyEnabled) {
  for (const auto& probe : probed) {
    const auto stateIt = files.find(probe.path);
    if (stateIt == files.end()) continue;
    const CodexRolloutFileState& state = stateIt->second;
    const auto epochIt = fileEpochs.find(probe.path);
    const std::uint64_t epoch = epochIt == fileEpochs.end() ? 0 : epochIt->second;
    const auto metaIt = mergeMeta_.find(probe.path);
    const auto mergedEpoch = mergeEpochs_.find(probe.path);
    if (mergedEpoch != mergeEpochs_.end() && mergedEpoch->second == epoch &&
        metaIt != mergeMeta_.end() && metaIt->second.canonicalRoot == probe.canonicalRoot) {
      if (probe.settled) metaIt->second.claimIndex.compact();
      continue;
    }

    MergeMeta now = recordOf(probe, state);
    const TokenSessionKey key = now.sessionKey;
    ++diagnosticMergeFileUpdates;
    analyticsDirty = true;

    // Claim hashes depend on the session id and file identity, so if either changes, the old
    // claims no longer match the file's rows and must be released.
    const bool sameRecord = metaIt != mergeMeta_.end() && metaIt->second.sessionKey == key &&
                            metaIt->second.fileIdentity == now.fileIdentity &&
                            metaIt->second.claimSessionID == state.sessionId &&
                            metaIt->second.canonicalRoot == probe.canonicalRoot;
    if (!sameRecord) {
      // This must run before the record is replaced, because the old claimIndex is what names the
      // claims to release. For a file never merged it finds no record and returns.
      detachMerged(probe.path, files, hourlyEnabled);
      MergeMeta fresh;
      fresh.sessionID = now.sessionID;
      fresh.sessionKey = key;
      fresh.fileIdentity = now.fileIdentity;
      fresh.claimSessionID = now.claimSessionID;
      fresh.canonicalRoot = probe.canonicalRoot;
      mergeMeta_[probe.path] = std::move(fresh);
    }
    MergeMeta& meta = mergeMeta_[probe.path];
    const auto& deltas = state.deltas.rows();
    const auto n = static_cast<std::int64_t>(deltas.size());
    std::int64_t m = meta.mergedDeltas;
    if (n < m) {
      // The list shrank under the same identity: the file's claims pass on,
      // its own counted copies are taken back, and it is folded afresh.
      ++diagnosticMergeAnomalies;
      for (const auto& hash : meta.claimIndex.orderedKeys())
        releaseClaim(hash, probe.path, files, hourlyEnabled);
      meta.claimIndex = SettledMap<std::int64_t>();
      m = 0;
      // The session changed even if the shorter list is now empty and no fold follows.
      dirty_.insert(key);
    }
    // With 5 rows merged and 8 in the list, rows 5, 6 and 7 are folded.
    if (n > m) {
      diagnosticFoldExecutions += n - m;
      Fold fold;
      fold.path = &probe.path;
      fold.pathSymbol = pathSymbol(probe.path);
      fold.owner = CodexUsageDelta::claimOwner(meta.claimSessionID, meta.fileIdentity);
      // subtractDelta reaches the running fold through this pointer to drop its remembered
      // buckets. It is reset after the loop because the fold is a local variable.
      fold_ = &fold;
      for (std::int64_t i = m; i < n; ++i)
        applyDelta(deltas[static_cast<std::size_t>(i)], i, state, meta, fold, hourlyEnabled);
      fold_ = nullptr;
    }
    // These fields are refreshed even when no row was added, since an epoch can move for other
    // reasons, such as a fork baseline being settled.
    meta.mergedDeltas = n;
    meta.exact = now.exact;
    meta.hadDataLoss = now.hadDataLoss;
    meta.lastEventAt = now.lastEventAt;
    meta.latestModelObservation = std::move(now.latestModelObservation);
    if (probe.settled) meta.claimIndex.compact();
    mergeEpochs_[probe.path] = epoch;
    // The file must be listed before recomputeSessionShell runs, which returns early for a session
    // without contributors and would otherwise skip a new one.
    contributors_[key].insert(probe.path);
    if (meta.exact) {
      inexact_.erase(probe.path);
    } else {
      inexact_.insert(probe.path);
    }
    recomputeSessionShell(key);
  }
}

}  // namespace oskel::engine
