// What the Codex token source answers from the state its last scan left:
// analytics buckets, interval and activity answers, run figures. Each
// request counts once, through the rollout copy that won it.

#include "base/time.h"
#include "engine/core/tokens/token_activity_builder.h"
#include "engine/core/tokens/token_run_span_builder.h"
#include "engine/sources/tokens/codex/codex_token_record_source.h"

namespace oskel::engine {

// The buckets are built once per analyticsVersion and reused until it changes, while the capture
// time, completeness and reason are filled in afresh on each call.
TokenAnalyticsSnapshot CodexTokenRecordSource::analyticsSnapshot() {
  std::lock_guard guard(lock_);
  // The merge has to be in place before the version is compared and the aggregates are read.
  materializeDeferredMerge();
  if (!analyticsMemo_ || analyticsMemo_->first != analyticsVersion) {
    analyticsMemo_.emplace(analyticsVersion, aggregates.analyticsBuckets());
    ++diagnosticAnalyticsBuilds;
  }
  TokenAnalyticsSnapshot out;
  out.kind = AgentKind::codex;
  out.buckets = analyticsMemo_->second;
  out.capturedAt = lastScanNow.value_or(base::now());
  out.timeZoneIdentifier = timeZoneID_;
  out.isComplete = hasScanned && analyticsScanComplete;
  out.unavailableReason = analyticsScanReason;
  // A reason given by the scan itself takes precedence; this text fills in only when there is none
  // and no scan has run.
  if (!out.unavailableReason && !hasScanned)
    out.unavailableReason = "codex token log scan has not run yet";
  return out;
}

// Takes no lock itself: the public answers hold lock_ while they reach it through edgeKey and
// intervalEvidence. The returned reference points at the member that the next version change
// replaces.
UsageClockIndex<TokenClaimHash>& CodexTokenRecordSource::clockIndex() {
  materializeDeferredMerge();
  if (clockIndexVersion_ != analyticsVersion) {
    // Starts from an empty index so that clocks of the former version do not linger among the new
    // ones.
    usageClockIndex_ = UsageClockIndex<TokenClaimHash>();
    aggregates.fillClockIndex(usageClockIndex_);
    clockIndexVersion_ = analyticsVersion;
  }
  return usageClockIndex_;
}

// The snapshots compare this key instead of the bounds themselves, so a query with other bounds
// can still reuse a result when its key comes out the same.
std::string CodexTokenRecordSource::edgeKey(Instant start, Instant end) {
  return clockIndex().edgeKey(
      start, end,
      [this](const std::string&, const TokenClaimHash& hash) {
        return aggregates.countedClock(hash);
      },
      dayOverlapRule(calendar_, start, end));
}

// Part of the memo keys because these flags also go into the results: a scan that settles without
// new usage must not bring back an answer built as unsettled. Scanned, not settled, complete and
// without a reason reads "|true|false|true|".
std::string CodexTokenRecordSource::scanStatusText() const {
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("|") + flag(hasScanned) + "|" + flag(lastScanSettled_) + "|" +
         flag(analyticsScanComplete) + "|" + analyticsScanReason.value_or("");
}

std::vector<UsageIntervalEvidence> CodexTokenRecordSource::intervalEvidence(
    const TokenIntervalQuery& query) {
  std::vector<UsageIntervalEvidence> out;
  const auto selected = clockIndex().select(
      query.start, query.end,
      [this](const std::string&, const TokenClaimHash& hash) {
        return aggregates.countedClock(hash);
      },
      dayOverlapRule(calendar_, query.start, query.end));
  // A selected request for which the aggregates return no evidence is left out of the result.
  for (const auto& [owner, hash] : selected)
    if (auto evidence = aggregates.evidence(hash, owner, files))
      out.push_back(std::move(*evidence));
  return out;
}

TokenIntervalResult CodexTokenRecordSource::intervalSnapshot(const TokenIntervalQuery& query) {
  std::lock_guard guard(lock_);
  const Instant capturedAt = lastScanNow.value_or(kDistantPast);
  // The bins' edges join the key as well, since a bin may move across a record while the outer
  // interval still selects the same ones.
  std::string key = edgeKey(query.start, query.end);
  for (const TimeInterval& bin : query.bins)
    key += "#" + edgeKey(bin.start, bin.start + bin.duration);
  key += scanStatusText();
  // The key and the version must both match. A hit is then fitted to the present query and capture
  // time, because its bounds may differ from those the result was built for.
  if (intervalMemo_ && intervalMemo_->edges == key && intervalMemo_->analytics == analyticsVersion)
    return retarget(intervalMemo_->result, query, capturedAt);
  const TokenIntervalBuilder::LaneState lane{hasScanned, lastScanSettled_, analyticsScanComplete,
                                             analyticsScanReason};
  TokenIntervalResult result = TokenIntervalBuilder::build(
      query, intervalEvidence(query), AgentKind::codex, calendar_, capturedAt, lane, true);
  // One result is held at a time, so two alternating queries with different keys rebuild on every
  // call.
  intervalMemo_ = IntervalMemo{key, analyticsVersion, result};
  return result;
}

TokenActivityResult CodexTokenRecordSource::activitySnapshot(const TokenActivityQuery& query) {
  std::lock_guard guard(lock_);
  const Instant capturedAt = lastScanNow.value_or(kDistantPast);
  const TokenIntervalQuery& interval = query.interval;
  const std::string key = edgeKey(interval.start, interval.end) + scanStatusText();
  // The gaps are compared on their own because the edge key covers the interval alone.
  if (activityMemo_ && activityMemo_->edges == key && activityMemo_->gaps == query.gaps &&
      activityMemo_->analytics == analyticsVersion)
    return TokenActivityBuilder::retarget(activityMemo_->result, query, capturedAt, calendar_);
  TokenActivityResult result = TokenActivityBuilder::build(
      query, intervalEvidence(interval), calendar_, capturedAt, hasScanned,
      lastScanSettled_ && analyticsScanComplete, AgentKind::codex, analyticsScanReason);
  activityMemo_ = ActivityMemo{key, query.gaps, analyticsVersion, result};
  return result;
}

// Nothing is memoized here. The callback relies on the lock taken below, as intervalEvidence takes
// none.
std::map<std::string, TokenRunSpanOutcome> CodexTokenRecordSource::runSpans(
    const std::vector<TokenRunSpanQuery>& queries) {
  std::lock_guard guard(lock_);
  const TokenRunSpanBuilder::Lane lane{hasScanned, lastScanSettled_, analyticsScanComplete,
                                       lastScanNow.value_or(kDistantPast), true};
  return TokenRunSpanBuilder::build(
      queries, lane, calendar_,
      [this](const TokenIntervalQuery& query) { return intervalEvidence(query); });
}

}  // namespace oskel::engine
