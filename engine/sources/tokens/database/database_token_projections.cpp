/*
 * Turns the results of database usage scans into the views the engine serves: analytics buckets,
 * interval and activity answers, run spans and hourly output. endScan stores the scan time, the
 * failure reasons and the set of extracted roots, and the other projections read that state, so
 * what they report reflects the last finished scan. Extractions are not held here: callers pass a
 * RootLookup, and intervalInputs turns it into a sorted input list for the index and the analytics
 * fold. The analytics and hourly results are each memoized under a text stamp built from failures
 * and per-root revisions.
 */
#include "engine/sources/tokens/database/database_token_projections.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "engine/core/access/state_location.h"
#include "engine/core/tokens/hourly_output_builder.h"
#include "engine/core/tokens/token_analytics_fold.h"
#include "engine/core/tokens/token_claim_hash.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
// Falls back to the path as spelled when it cannot be resolved, so a root that does not exist
// still gets a usable key.
std::string canonicalRootPath(const std::string& root) {
  if (auto real = base::realPath(root)) return standardizedPath(*real);
  return standardizedPath(root);
}

namespace {

constexpr const char* kIncomplete = "local usage sources incomplete";

}  // namespace

DatabaseTokenProjections::DatabaseTokenProjections(AgentKind kind, TokenCalendar calendar,
                                                   Texts texts)
    : kind_(kind), calendar_(std::move(calendar)), texts_(std::move(texts)) {}

// Roots with no view or no extraction are dropped here, which is why later code dereferences
// in.extraction without checking it. The extractions are referenced, not rebuilt, for each call.
DatabaseUsageClockIndex::Inputs DatabaseTokenProjections::intervalInputs(
    const RootLookup& roots) const {
  std::vector<std::string> paths(analyticsExtracted.begin(), analyticsExtracted.end());
  // A fixed order keeps the analytics stamp the same for the same set of roots, whatever order the
  // container yields.
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return base::compareNfcCodePoints(a, b) < 0;
  });
  DatabaseUsageClockIndex::Inputs inputs;
  for (const auto& path : paths) {
    const auto view = roots(path);
    if (!view || !view->extraction) continue;
    inputs.push_back({path, view->projectionStamp, view->extraction});
  }
  return inputs;
}

// An empty input list passes the all_of test, so with no failed roots and nothing extracted the
// answer is true. Callers that need to tell "no data" apart must look at the inputs themselves.
bool DatabaseTokenProjections::complete(const DatabaseUsageClockIndex::Inputs& inputs) const {
  return analyticsFailedRoots == 0 && std::all_of(inputs.begin(), inputs.end(), [](const auto& in) {
           return in.extraction->isComplete();
         });
}

// Rebuilds its inputs from analyticsExtracted, so that set has to be current before this runs.
void DatabaseTokenProjections::reconcile(const RootLookup& roots) {
  index_.reconcile(intervalInputs(roots), calendar_);
}

TokenAnalyticsSnapshot DatabaseTokenProjections::analyticsSnapshot(const RootLookup& roots,
                                                                   Instant now) {
  const auto inputs = intervalInputs(roots);
  TokenAnalyticsSnapshot snapshot;
  snapshot.kind = kind_;
  snapshot.timeZoneIdentifier = calendar_.timeZoneID();
  // Returned before the cache is touched, so this placeholder is never stored as a real result.
  if (!analyticsScanAt) {
    snapshot.capturedAt = now;
    snapshot.unavailableReason = "no usage scan has completed yet";
    return snapshot;
  }
  // The stamp covers what can change between scans: failure count, failure texts, and each root
  // with its revision. With no failures and root /a at revision 3 it reads "f0|/a#3"; a new
  // revision or a new failure changes the text and forces a fresh fold.
  std::string stamp = "f" + std::to_string(analyticsFailedRoots);
  for (const auto& r : analyticsFailureReasons) stamp += "|" + r;
  std::vector<TokenAnalyticsFold::InputRef> folds;
  for (const auto& in : inputs) {
    stamp += "|" + in.root + "#" + std::to_string(in.revision);
  }
  // A rescan that found nothing new still moves the capture time forward, so only that field is
  // refreshed on a hit.
  if (analyticsCache_ && analyticsCache_->first == stamp) {
    analyticsCache_->second.capturedAt = *analyticsScanAt;
    return analyticsCache_->second;
  }
  // The fold reads the extractions where they lie.
  for (const auto& in : inputs) folds.push_back({&in.root, in.extraction});
  // The folds hold pointers to the root strings inside inputs, so inputs must stay alive and
  // unmodified until this call returns.
  snapshot.buckets =
      TokenAnalyticsFold::buckets(kind_, folds, calendar_, TokenInputSemantics::excludesCache);
  ++analyticsFolds_;

  // Each entry is one cause of incompleteness. The snapshot counts as complete only if this list
  // is still empty at the end.
  std::vector<std::string> reasons;
  if (analyticsFailedRoots > 0) {
    std::string why;
    for (const auto& r : analyticsFailureReasons) why += (why.empty() ? "" : "; ") + r;
    reasons.push_back(std::to_string(analyticsFailedRoots) + " data root(s) could not be read" +
                      (why.empty() ? "" : " (" + why + ")"));
  }
  // With no inputs there are two cases: every candidate failed to read, or no store was found at
  // all. The per-extraction checks below are skipped because they would have nothing to test.
  if (inputs.empty()) {
    reasons.push_back(analyticsFailedRoots > 0
                          ? "no readable " + texts_.product + " usage data remains"
                          : texts_.noStoreFound);
  } else {
    const auto any = [&](auto predicate) {
      return std::any_of(inputs.begin(), inputs.end(), predicate);
    };
    if (texts_.reportsUnverified && any([](const auto& in) { return in.extraction->unverified; })) {
      reasons.push_back("payload re-verification in progress");
    }
    if (any([](const auto& in) { return in.extraction->truncated; })) {
      reasons.push_back("a data root reached the record bound");
    }
    // Negative counts are clamped to zero so that one root cannot cancel out another's malformed
    // rows: 4 and -1 give 4, not 3.
    std::int64_t malformed = 0;
    for (const auto& in : inputs)
      malformed += std::max<std::int64_t>(in.extraction->malformedRows, 0);
    if (malformed > 0)
      reasons.push_back(std::to_string(malformed) + " malformed record(s) skipped");
    if (std::any_of(snapshot.buckets.begin(), snapshot.buckets.end(),
                    [](const auto& b) { return !b.isComplete; })) {
      reasons.push_back(
          "some buckets carry unresolved conflicts, ambiguous copies, or partial field coverage");
    }
  }
  snapshot.capturedAt = *analyticsScanAt;
  snapshot.isComplete = reasons.empty();
  if (!reasons.empty()) {
    std::string joined;
    for (const auto& r : reasons) joined += (joined.empty() ? "" : "; ") + r;
    snapshot.unavailableReason = std::move(joined);
  }
  analyticsCache_ = {std::move(stamp), snapshot};
  return snapshot;
}

// The incomplete reason is supplied exactly when the completeness flag is false, so the two cannot
// disagree.
TokenIntervalResult DatabaseTokenProjections::intervalSnapshot(const TokenIntervalQuery& query,
                                                               const RootLookup& roots) {
  const auto inputs = intervalInputs(roots);
  const bool isComplete = complete(inputs);
  return index_.snapshot(query, inputs, kind_, calendar_, analyticsScanAt, isComplete, isComplete,
                         isComplete ? std::nullopt : std::optional<std::string>(kIncomplete));
}

TokenActivityResult DatabaseTokenProjections::activitySnapshot(const TokenActivityQuery& query,
                                                               const RootLookup& roots) {
  const auto inputs = intervalInputs(roots);
  return index_.activitySnapshot(query, inputs, kind_, calendar_, analyticsScanAt,
                                 complete(inputs));
}

std::map<std::string, TokenRunSpanOutcome> DatabaseTokenProjections::runSpans(
    const std::vector<TokenRunSpanQuery>& queries, const RootLookup& roots) {
  const auto inputs = intervalInputs(roots);
  return index_.runSpans(queries, inputs, kind_, calendar_, analyticsScanAt, complete(inputs));
}

// Created on first use and then reused, so successive outputs from this object carry the same
// instance id.
const std::string& DatabaseTokenProjections::hourlyInstance() {
  if (!hourlyInstance_) hourlyInstance_ = base::randomUuidString();
  return *hourlyInstance_;
}

// Has two modes. The normal one emits day partitions for yesterday and today only; the diagnostic
// one drops the time window and adds per-session partitions. Root order matters, because the first
// root holding a duplicated event supplies its day entry.
TokenHourlyOutput DatabaseTokenProjections::hourlyProjection(
    const std::vector<std::string>& orderedRoots, const std::vector<SessionTokenRecord>& records,
    Instant at, const RootLookup& roots) {
  // The day key is part of the stamp because the two-day window moves at midnight even when no
  // root changes. For day D, no failures, /a extracted at revision 3 and /b without a view, it
  // reads "D|f0|/a#true#3|/b#false#0".
  std::string stamp = TokenUsageTimestamp::dayKey(at, calendar_) + "|f" +
                      std::to_string(analyticsFailedRoots) + "|";
  for (std::size_t i = 0; i < orderedRoots.size(); ++i) {
    const auto& path = orderedRoots[i];
    const auto view = roots(path);
    if (i > 0) stamp += "|";
    stamp += path + "#" + (analyticsExtracted.contains(path) ? "true" : "false") + "#" +
             std::to_string(view ? view->projectionStamp : 0);
  }
  if (hourlyMemo_ && hourlyMemo_->first == stamp) return hourlyMemo_->second;

  const bool diagnostic = hourlyDiagnosticPartitions;
  const Instant start = calendar_.startOfDay(at).value_or(at);
  // A calendar that cannot step a day falls back to a plain 24 hours.
  const Instant previous = calendar_.addingDays(start, -1).value_or(start - 86400);
  // Stepping by calendar day rather than by 86400 seconds keeps the bounds on local midnights when
  // a clock change makes a day 23 or 25 hours long.
  const Instant next = calendar_.addingDays(start, 1).value_or(start + 86400);
  const std::set<std::string> retained{TokenUsageTimestamp::dayKey(previous, calendar_),
                                       TokenUsageTimestamp::dayKey(start, calendar_)};

  HourlyOutputBuilder builder(calendar_.timeZoneID());
  std::unordered_map<TokenSessionKey, std::unordered_set<std::string>> sessionSeen;
  std::unordered_map<std::string, std::unordered_set<std::string>> daySeen;
  std::set<TokenSessionKey> sessionKeys;
  for (const auto& path : orderedRoots) {
    if (!analyticsExtracted.contains(path)) continue;
    const auto view = roots(path);
    if (!view || !view->extraction) continue;
    for (const UsageEvent& e : view->extraction->events) {
      std::optional<std::string> day;
      if (!diagnostic) {
        // The window is half-open: an event exactly at previous is kept, one exactly at next is
        // dropped. Events without a time cannot be placed in a day and are skipped.
        if (!e.eventAt || *e.eventAt < previous || !(*e.eventAt < next)) continue;
        day = TokenUsageTimestamp::dayKey(*e.eventAt, calendar_);
        // Matters when the bounds came from the fallbacks. If start fell back to the current
        // instant, next lies 24 hours ahead, and an event dated tomorrow would pass the range
        // check but is rejected by its day key.
        if (!retained.contains(*day)) continue;
      } else if (e.eventAt) {
        day = TokenUsageTimestamp::dayKey(*e.eventAt, calendar_);
      }
      std::optional<TokenSessionKey> session;
      if (diagnostic) {
        // The session key includes the root path, so an event copied into /a and /b counts once in
        // each root's session, while a repeat within one session is ignored.
        TokenSessionKey key{kind_, path, e.sessionID};
        if (sessionSeen[key].insert(e.dedupKey).second) session = key;
      }
      // Day deduplication ignores the root: the same copy in /a and /b adds its output to the day
      // once. Clearing day leaves the session entry unaffected.
      if (day && !daySeen[*day].insert(e.dedupKey).second) day.reset();
      const OutputTimestampBasis basis =
          e.hourlyBasis.value_or(OutputTimestampBasis::cachedEventBasisUnavailable);
      if (session) {
        builder.sessionAccum(*session).add(e.output, e.model, e.eventAt, basis);
        sessionKeys.insert(*session);
      }
      if (day && !day->empty())
        builder.dayAccum(*day, e.model).add(e.output, e.model, e.eventAt, basis);
    }
  }
  // Sessions that had no usable events still appear, with a total taken from their scan record.
  // Those already built from events are skipped so their output is not counted twice.
  if (diagnostic) {
    for (const auto& record : records) {
      if (sessionKeys.contains(record.key)) continue;
      auto& accum = builder.sessionAccum(record.key);
      if (record.tokens.output) accum.total = accum.total.value_or(0) + *record.tokens.output;
    }
  }

  TokenHourlyOutput output;
  output.instance = hourlyInstance();
  output.revision = 0;
  // Derived from the stamp, so equal inputs give an equal checkpoint. It must be computed before
  // the stamp is moved into the memo below.
  const TokenClaimHash hash{std::string_view(stamp)};
  output.checkpoint = std::to_string(hash.lo) + ":" + std::to_string(hash.hi);
  if (diagnostic) output.sessions = builder.sessionOutput();
  output.days = builder.dayOutput();
  // The second field is a length, not an end: normally 48 hours, but 47 or 49 when a clock change
  // falls within the two days.
  if (!diagnostic) output.window = TimeInterval{previous, next - previous};
  output.reportingTimeZoneID = calendar_.timeZoneID();
  hourlyMemo_ = {std::move(stamp), output};
  ++diagnosticHourlyBuilds_;
  return output;
}

// Largest total first. A missing total counts as -1 and so sorts after a real 0: 500, 0, missing.
// Ties fall to provider and then model, both in descending order, with a missing name treated as
// empty.
void DatabaseTokenProjections::sortModelRecords(std::vector<ModelTokenRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ModelTokenRecord& a, const ModelTokenRecord& b) {
                     const std::int64_t ta = a.tokens.total.value_or(-1);
                     const std::int64_t tb = b.tokens.total.value_or(-1);
                     if (ta != tb) return ta > tb;
                     if (int c = base::compareNfcCodePoints(a.model.providerID.value_or(""),
                                                            b.model.providerID.value_or(""))) {
                       return c > 0;
                     }
                     return base::compareNfcCodePoints(a.model.modelID.value_or(""),
                                                       b.model.modelID.value_or("")) > 0;
                   });
}

// Ascending by session id alone; the stable sort keeps records that share an id under different
// roots in their incoming order.
void DatabaseTokenProjections::sortSessionRecords(std::vector<SessionTokenRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const SessionTokenRecord& a, const SessionTokenRecord& b) {
                     return base::compareNfcCodePoints(a.key.sessionID, b.key.sessionID) < 0;
                   });
}

// A record is complete only if the caller's scan was complete and that model's own totals had no
// partial coverage.
std::vector<ModelTokenRecord> DatabaseTokenProjections::modelRecords(
    const std::map<TokenModelKey, UsageTotals>& totals, bool complete) {
  std::vector<ModelTokenRecord> out;
  for (const auto& [model, sums] : totals) {
    out.push_back(ModelTokenRecord{model, sums.recorded(), complete && !sums.partialCoverage()});
  }
  sortModelRecords(out);
  return out;
}

// Order matters here. The scan state is stored first because reconcile and hourlyProjection both
// read it, and the records are sorted and moved out only after the hourly step has used them.
TokenRecordSnapshot DatabaseTokenProjections::endScan(ScanEnd end, Instant dayStart, Instant now,
                                                      const RootLookup& roots) {
  DailyTokenRecord day;
  day.dayStart = dayStart;
  day.tokens = end.today.recorded();
  day.isComplete = end.dayComplete;
  if (!end.todayByModel.empty())
    day.modelBreakdown = modelRecords(end.todayByModel, end.dayComplete);

  analyticsScanAt = now;
  // The failed-root count is the number of reasons, so the scan is expected to supply one reason
  // per failed root.
  analyticsFailedRoots = static_cast<std::int64_t>(end.reasons.size());
  analyticsFailureReasons = end.reasons;
  analyticsExtracted = std::move(end.extracted);
  reconcile(roots);

  std::optional<TokenHourlyOutput> hourlyOutput;
  if (end.hourly) {
    std::vector<std::string> canonicalRoots;
    // Without outcomes the root list stays empty, and the hourly output then contains no events.
    if (end.outcomes != nullptr) {
      for (const auto& [canonical, outcome] : *end.outcomes) canonicalRoots.push_back(canonical);
    }
    hourlyOutput = hourlyProjection(canonicalRoots, end.records, now, roots);
  }
  sortSessionRecords(end.records);
  // Stays unset when nothing failed; otherwise reasons are joined in order, so "a" and "b" become
  // "a; b".
  std::optional<std::string> reason;
  for (const auto& r : end.reasons) reason = reason ? *reason + "; " + r : r;
  return TokenRecordSnapshot(kind_, std::move(end.records), day, now, reason,
                             std::move(hourlyOutput));
}

}  // namespace oskel::engine
