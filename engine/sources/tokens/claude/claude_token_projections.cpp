// What the Claude token source answers from the state its last scan left:
// analytics buckets, interval and activity answers, run figures. A reply
// held under several projects roots is counted and placed through one.

#include <algorithm>
#include <utility>

#include "engine/core/tokens/token_activity_builder.h"
#include "engine/core/tokens/token_bucket_order.h"
#include "engine/core/tokens/token_interval_builder.h"
#include "engine/core/tokens/token_run_span_builder.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {

namespace {

// An empty text becomes nullopt, so a missing day is a key of its own and not a day named "".
std::optional<std::string> nonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

void addEvent(TokenFieldTotals& totals, const ClaudeCompactEvent& e) {
  // An amount whose bit is unset goes in as nullopt, which keeps a recorded 0 apart from a missing
  // one: input 3 without the cache-read bit adds 3 and nullopt.
  const auto when = [&](std::uint8_t bit, std::int64_t value) {
    return e.has(bit) ? TokenFieldTotals::Amount(value) : std::nullopt;
  };
  totals.add(when(ClaudeCompactEvent::kInput, e.inputValue),
             when(ClaudeCompactEvent::kOutput, e.outputValue),
             when(ClaudeCompactEvent::kCacheRead, e.cacheReadValue),
             when(ClaudeCompactEvent::kCacheCreate, e.cacheCreateValue),
             when(ClaudeCompactEvent::kCacheCreate1h, e.cacheCreate1hValue),
             e.recordedTokens().total);
}

// Symbol 0 in modelSymbol stands for no model and gives a key without one. The provider is left
// unset here and in unkeyedKey, so both kinds of usage can land in the same bucket.
TokenAnalyticsBucketKey keyedKey(const std::string& root, const ClaudeCompactEvent& e) {
  return TokenAnalyticsBucketKey{
      TokenSessionKey{AgentKind::claude, root, TokenSymbols::identifiers().text(e.sessionIdSymbol)},
      nonEmpty(TokenSymbols::identifiers().text(e.dayKeySymbol)),
      TokenModelKey{std::nullopt,
                    e.modelSymbol ? std::optional(TokenSymbols::identifiers().text(e.modelSymbol))
                                  : std::nullopt}};
}

TokenAnalyticsBucketKey unkeyedKey(const std::string& root, const ClaudeUnkeyedBucketKey& key) {
  return TokenAnalyticsBucketKey{TokenSessionKey{AgentKind::claude, root, key.sessionID},
                                 nonEmpty(key.dayKey), TokenModelKey{std::nullopt, key.model}};
}

}  // namespace

// Decides which root's copy of one reply counts. A main-chain record beats a side-chain one
// whatever the roots; then the smaller root wins, then the smaller winner path. With roots /a and
// /b, /a wins unless only its copy is a side chain. Equal records give false, so the one already
// chosen stays.
bool ClaudeTokenRecordSource::preferredRecord(const std::string& root,
                                              const ClaudeClaimRecord& record,
                                              const std::string& otherRoot,
                                              const ClaudeClaimRecord& other) {
  const bool side = record.winnerEvent.has(ClaudeCompactEvent::kSidechain);
  const bool otherSide = other.winnerEvent.has(ClaudeCompactEvent::kSidechain);
  if (side != otherSide) return !side;
  if (root != otherRoot) return root < otherRoot;
  return record.winner() < other.winner();
}

// Works from the merged tables as they stand and does not materialize a deferred merge, so the
// caller has to do that first, as analyticsSnapshot does.
std::vector<TokenAnalyticsBucket> ClaudeTokenRecordSource::buildAnalyticsBuckets() const {
  // Both pointers lead into keyedClaims, which must not change while best is in use.
  struct Best {
    const std::string* root;
    const ClaudeClaimRecord* record;
  };
  std::map<TokenClaimHash, Best> best;
  for (const auto& [root, table] : keyedClaims)
    for (const auto& [hash, record] : table) {
      // One entry per hash over all the roots: a reply held under two roots is added to the totals
      // once, from the preferred copy.
      auto [it, inserted] = best.try_emplace(hash, Best{&root, &record});
      if (!inserted && preferredRecord(root, record, *it->second.root, *it->second.record))
        it->second = Best{&root, &record};
    }

  struct Accum {
    TokenFieldTotals totals;
    bool complete = true;
  };
  std::vector<std::pair<TokenAnalyticsBucketKey, Accum>> accums;
  std::unordered_map<TokenAnalyticsBucketKey, std::size_t> index;
  // The index holds positions because emplace_back may move the elements. For the same reason a
  // returned reference is good only until the next call of accumFor.
  const auto accumFor = [&](const TokenAnalyticsBucketKey& key) -> Accum& {
    const auto [it, inserted] = index.try_emplace(key, accums.size());
    if (inserted) accums.emplace_back(key, Accum{});
    return accums[it->second].second;
  };
  for (const auto& [hash, chosen] : best) {
    Accum& accum = accumFor(keyedKey(*chosen.root, chosen.record->winnerEvent));
    addEvent(accum.totals, chosen.record->winnerEvent);
    // Once false, complete stays false for the bucket. A winner without merge metadata counts as
    // inexact.
    if (accum.complete) {
      const auto meta = mergeMeta.find(chosen.record->winner());
      accum.complete = meta != mergeMeta.end() && meta->second.exact;
    }
  }
  // Unkeyed buckets have no claim hash to match copies by, so each file's buckets are added as
  // they are.
  for (const auto& [path, meta] : mergeMeta)
    for (const auto& [key, bucket] : meta.mergedUnkeyedBuckets) {
      Accum& accum = accumFor(unkeyedKey(meta.canonicalRoot, key));
      accum.totals.add(bucket.totals);
      accum.complete = accum.complete && meta.exact;
    }
  // Runs after both loops above, since it can only mark buckets that already exist. One lossy file
  // makes each day and model bucket of its own root and fallback session incomplete; buckets of
  // other sessions are left alone.
  for (const auto& [path, meta] : mergeMeta) {
    if (!meta.hadDataLoss) continue;
    for (auto& [key, accum] : accums)
      if (key.session.storageRoot == meta.canonicalRoot &&
          key.session.sessionID == meta.fallbackSessionID)
        accum.complete = false;
  }

  std::vector<TokenAnalyticsBucket> out;
  out.reserve(accums.size());
  for (const auto& [key, accum] : accums)
    out.push_back(TokenAnalyticsBucket{key, accum.totals.recorded(),
                                       TokenInputSemantics::excludesCache, accum.totals.eventCount,
                                       accum.complete && !accum.totals.partialCoverage()});
  // The stable sort leaves buckets that compare equal in the order they were first met, which
  // follows the ordered maps above and so is the same for the same state.
  std::stable_sort(out.begin(), out.end(), tokenBucketOrder);
  return out;
}

// Takes no lock itself: intervalSnapshot, activitySnapshot and runSpans hold lock_ while it runs.
// The steps that find no metadata, table or record skip the entry, so an index entry with nothing
// behind it adds no evidence.
std::vector<UsageIntervalEvidence> ClaudeTokenRecordSource::intervalEvidence(
    const TokenIntervalQuery& query) {
  materializeDeferredMerge();
  const auto overlaps = dayOverlapRule(calendar_, query.start, query.end);
  std::vector<UsageIntervalEvidence> out;

  for (const auto& entry : usageClockIndex.select(query.start, query.end, keyedClock(), overlaps)) {
    const auto& [path, hash] = entry;
    const auto& wantedHash = hash;  // a plain name the lambda below may capture
    const auto meta = mergeMeta.find(path);
    if (meta == mergeMeta.end()) continue;
    const auto table = keyedClaims.find(meta->second.canonicalRoot);
    if (table == keyedClaims.end()) continue;
    const auto record = table->second.find(hash);
    // Several files under one root can hold the same reply; only the entry of the current winner
    // passes.
    if (record == table->second.end() || record->second.winner() != path) continue;
    // The same choice between roots as in buildAnalyticsBuckets, made here per entry, so that
    // interval answers and analytics count the same copy of a reply.
    const bool outranked =
        std::any_of(keyedClaims.begin(), keyedClaims.end(), [&](const auto& other) {
          if (other.first == meta->second.canonicalRoot) return false;
          const auto rival = other.second.find(wantedHash);
          return rival != other.second.end() &&
                 preferredRecord(other.first, rival->second, meta->second.canonicalRoot,
                                 record->second);
        });
    if (outranked) continue;
    const ClaudeCompactEvent& e = record->second.winnerEvent;
    UsageIntervalEvidence evidence;
    evidence.bucket = TokenAnalyticsBucket{keyedKey(meta->second.canonicalRoot, e),
                                           e.recordedTokens(), TokenInputSemantics::excludesCache,
                                           1, meta->second.exact && !meta->second.hadDataLoss};
    // A reply without a day key is still reported, but with no time to place it by.
    if (!TokenSymbols::identifiers().text(e.dayKeySymbol).empty()) evidence.at = e.timestamp;
    evidence.basis = OutputTimestampBasis::assistantMessage;
    // The tag is an index into the workspace table of the file that holds the event, so both are
    // taken from that file's state and not from the merged record.
    if (const auto state = files.find(path); state != files.end()) {
      const ClaudeCompactEvent* own = state->second.keyedClaims.find(hash);
      const auto& table = state->second.workspaceTable;
      // Tags start at 1 and 0 means none: tag 1 reads element 0, and a tag equal to the table size
      // reads the last one.
      if (own && own->workspaceTag != 0 && table && own->workspaceTag <= table->size())
        evidence.workspace = (*table)[own->workspaceTag - 1];
    }
    out.push_back(std::move(evidence));
  }

  // An unkeyed bucket is a sum and has no single instant, so the clock gives kDistantPast for each
  // entry and the evidence leaves its time unset.
  for (const auto& [path, reference] : unplacedClockIndex.select(
           query.start, query.end,
           [](const std::string&, const auto&) { return std::optional<Instant>(kDistantPast); },
           overlaps)) {
    const ClaudeUnkeyedBucketKey key = reference.key();
    const auto meta = mergeMeta.find(path);
    if (meta == mergeMeta.end()) continue;
    const auto bucket = meta->second.mergedUnkeyedBuckets.find(key);
    if (bucket == meta->second.mergedUnkeyedBuckets.end()) continue;
    UsageIntervalEvidence evidence;
    // The event count comes from the bucket, which may sum many events, where a keyed reply above
    // counts as 1.
    evidence.bucket = TokenAnalyticsBucket{
        unkeyedKey(meta->second.canonicalRoot, key), bucket->second.totals.recorded(),
        TokenInputSemantics::excludesCache, bucket->second.totals.eventCount,
        meta->second.exact && !bucket->second.totals.partialCoverage()};
    out.push_back(std::move(evidence));
  }
  return out;
}

// The returned function captures this and reads files on each call, so it must not outlive the
// source and belongs under the same lock. An owner or hash that is gone gives kDistantPast, not an
// empty optional.
UsageClockIndex<TokenClaimHash>::OwnerClock ClaudeTokenRecordSource::keyedClock() const {
  return [this](const std::string& owner, const TokenClaimHash& hash) {
    const auto state = files.find(owner);
    const ClaudeCompactEvent* e =
        state == files.end() ? nullptr : state->second.keyedClaims.find(hash);
    return std::optional<Instant>(e ? e->timestamp : kDistantPast);
  };
}

// Part of the memo keys below, because the results depend on these flags as well as on the events.
// A scan that ran, has not settled, is complete for analytics and has no reason gives
// "|true|false|true|".
std::string ClaudeTokenRecordSource::scanStatusText() const {
  return std::string("|") + (hasScanned ? "true" : "false") + "|" +
         (lastScanSettled_ ? "true" : "false") + "|" + (analyticsScanComplete ? "true" : "false") +
         "|" + analyticsScanReason.value_or("");
}

TokenAnalyticsSnapshot ClaudeTokenRecordSource::analyticsSnapshot() {
  std::lock_guard guard(lock_);
  materializeDeferredMerge();
  // The buckets are reused until analyticsVersion moves, so a change to the merged data that does
  // not move it would not show here. The merge is materialized before the comparison so that its
  // effects are seen.
  if (!analyticsMemo_ || analyticsMemo_->first != analyticsVersion) {
    analyticsMemo_.emplace(analyticsVersion, buildAnalyticsBuckets());
    ++diagnosticAnalyticsBuilds;
  }
  TokenAnalyticsSnapshot out;
  out.kind = AgentKind::claude;
  out.buckets = analyticsMemo_->second;
  // The capture time, completeness and reason are set on each call, outside the memo, and so
  // follow the last scan even when the buckets are reused.
  out.capturedAt = lastScanNow.value_or(base::now());
  out.timeZoneIdentifier = timeZoneID_;
  out.isComplete = hasScanned && analyticsScanComplete;
  out.unavailableReason = analyticsScanReason;
  if (!out.unavailableReason && !hasScanned)
    out.unavailableReason = "claude token log scan has not run yet";
  return out;
}

// Keeps one memo entry, so two different queries asked in turn can rebuild each time. Before the
// first scan the capture time is kDistantPast, where analyticsSnapshot uses the current time.
TokenIntervalResult ClaudeTokenRecordSource::intervalSnapshot(const TokenIntervalQuery& query) {
  std::lock_guard guard(lock_);
  materializeDeferredMerge();
  const Instant capturedAt = lastScanNow.value_or(kDistantPast);
  const auto clock = keyedClock();
  const auto edge = [&](Instant start, Instant end) {
    return usageClockIndex.edgeKey(start, end, clock, dayOverlapRule(calendar_, start, end));
  };
  // The key is made of edge keys and not of the raw times, so a query whose bounds have moved can
  // still match. Each bin adds its own, since an event may change bins while the outer range holds
  // the same ones.
  std::string key = edge(query.start, query.end);
  for (const TimeInterval& bin : query.bins) key += "#" + edge(bin.start, bin.start + bin.duration);
  key += unplacedClockIndex.edgeKey(query.start, query.end, {},
                                    dayOverlapRule(calendar_, query.start, query.end));
  key += scanStatusText();
  // Equal edges are not enough: the index revision and the analytics version must match too. The
  // stored result is then fitted to the new query and capture time.
  if (intervalMemo_ && intervalMemo_->edges == key &&
      intervalMemo_->revision == usageClockIndex.revision() &&
      intervalMemo_->analytics == analyticsVersion)
    return retarget(intervalMemo_->result, query, capturedAt);
  TokenIntervalBuilder::LaneState lane{hasScanned, lastScanSettled_, analyticsScanComplete,
                                       analyticsScanReason};
  TokenIntervalResult result = TokenIntervalBuilder::build(
      query, intervalEvidence(query), AgentKind::claude, calendar_, capturedAt, lane, true);
  intervalMemo_ = IntervalMemo{key, usageClockIndex.revision(), analyticsVersion, result};
  return result;
}

TokenActivityResult ClaudeTokenRecordSource::activitySnapshot(const TokenActivityQuery& query) {
  std::lock_guard guard(lock_);
  materializeDeferredMerge();
  const Instant capturedAt = lastScanNow.value_or(kDistantPast);
  const TokenIntervalQuery& interval = query.interval;
  const auto overlaps = dayOverlapRule(calendar_, interval.start, interval.end);
  const std::string key =
      usageClockIndex.edgeKey(interval.start, interval.end, keyedClock(), overlaps) +
      unplacedClockIndex.edgeKey(interval.start, interval.end, {}, overlaps) + scanStatusText();
  // The gaps are compared on their own because the key does not contain them.
  if (activityMemo_ && activityMemo_->edges == key && activityMemo_->gaps == query.gaps &&
      activityMemo_->revision == usageClockIndex.revision() &&
      activityMemo_->analytics == analyticsVersion)
    return TokenActivityBuilder::retarget(activityMemo_->result, query, capturedAt, calendar_);
  TokenActivityResult result = TokenActivityBuilder::build(
      query, intervalEvidence(interval), calendar_, capturedAt, hasScanned,
      lastScanSettled_ && analyticsScanComplete, AgentKind::claude, analyticsScanReason);
  activityMemo_ =
      ActivityMemo{key, query.gaps, usageClockIndex.revision(), analyticsVersion, result};
  return result;
}

// Keeps no memo: the evidence is gathered anew for the intervals the builder asks for. The
// callback runs while lock_ is held, which is why it goes to intervalEvidence and not to
// intervalSnapshot.
std::map<std::string, TokenRunSpanOutcome> ClaudeTokenRecordSource::runSpans(
    const std::vector<TokenRunSpanQuery>& queries) {
  std::lock_guard guard(lock_);
  materializeDeferredMerge();
  const TokenRunSpanBuilder::Lane lane{hasScanned, lastScanSettled_, analyticsScanComplete,
                                       lastScanNow.value_or(kDistantPast), true};
  return TokenRunSpanBuilder::build(
      queries, lane, calendar_,
      [this](const TokenIntervalQuery& query) { return intervalEvidence(query); });
}

}  // namespace oskel::engine
