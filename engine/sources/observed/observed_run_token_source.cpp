/*
 * Turns the pipeline records of an observed-run folder into token figures. `scan` reads the folder
 * through the store, makes one session record per run and adds up the runs that started today. It
 * then replaces the kept records, scan time, completeness and reason, and the interval, activity
 * and run-span answers are built from those alone. Until a first `scan` those answers therefore
 * say that nothing has been read. The static `evidence` decides whether a run touches a window,
 * and the member overload applies it to the kept records.
 */
#include "engine/sources/observed/observed_run_token_source.h"

#include <array>
#include <limits>
#include <map>

#include "engine/core/tokens/token_activity_builder.h"
#include "engine/core/tokens/token_run_span_builder.h"
#include "engine/sources/observed/observed_run_source.h"

namespace oskel::engine {
namespace {

using Record = ObservedRunRecord;

constexpr std::size_t kFields = 5;

// The order fixes what each index means: `scan` sums by index and later writes slot 0 to input
// through slot 4 to total, so a change here must be matched there.
std::array<std::optional<std::int64_t>, kFields> fieldsOf(const RecordedTokens& t) {
  return {t.input, t.output, t.cacheRead, t.cacheWrite, t.total};
}

}  // namespace

ObservedRunTokenSource::ObservedRunTokenSource(ObservedRunStore& store,
                                               std::optional<std::string> directory,
                                               std::optional<TokenCalendar> calendar)
    : store_(store),
      directoryOverride_(std::move(directory)),
      calendar_(calendar ? std::move(*calendar) : TokenCalendar::current()) {}

TokenRecordSnapshot ObservedRunTokenSource::scan(const TokenRecordScanContext& context) {
  const std::string directory =
      directoryOverride_.value_or(ObservedRunSource::defaultDirectory(context.homeDirectory));
  // Cleanup is off and no owner check is passed, so this call asks the store for a reading only.
  const ObservedRunStore::Scan scanned = store_.scan(directory, context.now, false, {});

  // Points into `context.liveRows`, so it must not outlive this call. For a repeated id the first
  // row wins.
  std::map<std::string, const AgentRow*> rows;
  for (const AgentRow& row : context.liveRows) rows.try_emplace(row.id, &row);

  const base::Instant dayStart =
      calendar_.startOfDay(context.now)
          .value_or(base::startOfLocalDay(base::localDayOf(context.now)));
  // An absent slot means that no counted run gave the figure, which differs from zero. `reported`
  // counts the runs behind each sum and `counted` the runs that started today.
  std::array<std::optional<std::int64_t>, kFields> today{};
  std::array<std::int64_t, kFields> reported{};
  std::int64_t counted = 0;
  bool todayComplete = true;

  std::vector<SessionTokenRecord> sessions;
  std::vector<Record> kept;
  for (const auto& [key, entry] : scanned.records) {  // ascending run key
    const Record& r = entry.record;
    if (r.source != Record::Source::pipeline) continue;
    kept.push_back(r);
    SessionTokenRecord s;
    s.key = TokenSessionKey{AgentKind::pipeline, r.sourceRoot, r.sessionID.value_or(r.runID)};
    s.tokens = r.usage.value_or(RecordedTokens{});
    s.lastEventAt = r.lastEventAt.value_or(r.observedAt);
    s.isComplete = r.usage && r.usageComplete;
    s.currentModel = r.model;
    const auto live = rows.find(ObservedRunKey::rowID(AgentKind::pipeline, r.sourceRoot, r.runID));
    // A row with the same id but without observed facts is not linked.
    if (live != rows.end() && live->second->observed) {
      s.liveRowID = live->second->id;
      s.process = live->second->process;
    }
    sessions.push_back(std::move(s));

    // The latest known sign of the run: its end, else its last event, else the observation. Before
    // today it cannot add to today, so skipping it costs no completeness.
    const base::Instant last = r.endedAt.value_or(r.lastEventAt.value_or(r.observedAt));
    if (last < dayStart) continue;
    // The usage is one figure for the whole run and cannot be split at midnight. A run from 23:50
    // to 00:10 is left out entirely and the day becomes incomplete, as it does for an unknown
    // start.
    if (!r.startedAt || *r.startedAt < dayStart) {
      todayComplete = false;
      continue;
    }
    ++counted;
    if (!r.usage) {
      todayComplete = false;
      continue;
    }
    const auto values = fieldsOf(*r.usage);
    for (std::size_t i = 0; i < kFields; ++i) {
      if (!values[i]) continue;
      ++reported[i];
      const std::int64_t before = today[i].value_or(0);
      std::int64_t sum = 0;
      // A sum that overflows is pinned to the largest value instead of wrapping, and the day no
      // longer counts as complete.
      if (__builtin_add_overflow(before, *values[i], &sum)) {
        sum = std::numeric_limits<std::int64_t>::max();
        todayComplete = false;
      }
      today[i] = sum;
    }
    // A missing output is checked per run, because the test after the loop ignores a figure that
    // no run reported.
    if (!r.usageComplete || !r.usage->output) todayComplete = false;
  }
  for (std::size_t i = 0; i < kFields; ++i) {
    // With two counted runs and a cache figure from one, the sum covers half the runs, so the day
    // is incomplete. A figure from none stays absent without that effect.
    if (reported[i] > 0 && reported[i] < counted) todayComplete = false;
    // No run started today, so the sums are real zeroes, not unknown ones.
    if (counted == 0) today[i] = 0;
  }

  const std::optional<std::string> reason = scanned.reasons();

  const bool clean = scanned.readable && !scanned.truncated && scanned.rejected.empty() &&
                     scanned.notReadCount == 0;
  std::optional<DailyTokenRecord> day;
  // An unreadable folder gives no day at all, since zeroes would claim that nothing was used.
  if (scanned.readable) {
    DailyTokenRecord d;
    d.dayStart = dayStart;
    d.tokens.input = today[0];
    d.tokens.output = today[1];
    d.tokens.cacheRead = today[2];
    d.tokens.cacheWrite = today[3];
    d.tokens.total = today[4];
    d.isComplete = clean && todayComplete;
    day = d;
  }

  // Replaced together on every scan, also one that was not clean, so a query never mixes two
  // scans.
  intervalRecords_ = std::move(kept);
  intervalScanAt_ = context.now;
  intervalComplete_ = clean;
  intervalReason_ = reason;
  return TokenRecordSnapshot(AgentKind::pipeline, std::move(sessions), day, context.now, reason);
}

std::optional<UsageIntervalEvidence> ObservedRunTokenSource::evidence(const ObservedRunRecord& run,
                                                                      Instant start, Instant end,
                                                                      bool recorded) {
  // An unknown start or end leaves that side open: a run without an end matches every window that
  // closes after its start.
  if ((run.startedAt && !(*run.startedAt < end)) || (run.endedAt && *run.endedAt < start))
    return std::nullopt;
  UsageIntervalEvidence e;
  e.bucket.key.session =
      TokenSessionKey{AgentKind::pipeline, run.sourceRoot, run.sessionID.value_or(run.runID)};
  e.bucket.key.model = run.model.value_or(TokenModelKey{});
  e.bucket.tokens = run.usage.value_or(RecordedTokens{});
  e.bucket.inputSemantics = TokenInputSemantics::unknown;
  e.bucket.isComplete = run.usage && run.usageComplete;
  // An end before the start would give a negative length, so such a run stays evidence without a
  // span. Equal times pass with length zero.
  if (recorded && run.startedAt && run.endedAt && !(*run.endedAt < *run.startedAt))
    e.recordedInterval = TimeInterval{*run.startedAt, *run.endedAt - *run.startedAt};
  return e;
}

std::vector<UsageIntervalEvidence> ObservedRunTokenSource::evidence(Instant start, Instant end,
                                                                    bool recorded) const {
  std::vector<UsageIntervalEvidence> out;
  for (const Record& run : intervalRecords_)
    if (auto e = evidence(run, start, end, recorded)) out.push_back(std::move(*e));
  return out;
}

TokenIntervalResult ObservedRunTokenSource::intervalSnapshot(const TokenIntervalQuery& query) {
  TokenIntervalBuilder::LaneState lane;
  lane.firstRead = intervalScanAt_.has_value();
  lane.settled = intervalComplete_;
  lane.complete = intervalComplete_;
  lane.reason = intervalReason_;
  return TokenIntervalBuilder::build(query, evidence(query.start, query.end, true),
                                     AgentKind::pipeline, calendar_,
                                     intervalScanAt_.value_or(kDistantPast), lane, true);
}

// Asks for evidence without recorded spans, so a run's tokens are not dated by its start and end
// here.
TokenActivityResult ObservedRunTokenSource::activitySnapshot(const TokenActivityQuery& query) {
  return TokenActivityBuilder::build(
      query, evidence(query.interval.start, query.interval.end, false), calendar_,
      intervalScanAt_.value_or(kDistantPast), intervalScanAt_.has_value(), intervalComplete_,
      AgentKind::pipeline, intervalReason_);
}

std::map<std::string, TokenRunSpanOutcome> ObservedRunTokenSource::runSpans(
    const std::vector<TokenRunSpanQuery>& queries) {
  TokenRunSpanBuilder::Lane lane;
  lane.firstRead = intervalScanAt_.has_value();
  lane.settled = intervalComplete_;
  lane.complete = intervalComplete_;
  lane.capturedAt = intervalScanAt_.value_or(kDistantPast);
  lane.enabled = true;
  // The builder asks for evidence window by window, so it gets a callback instead of one list.
  return TokenRunSpanBuilder::build(queries, lane, calendar_,
                                    [this](const TokenIntervalQuery& window) {
                                      return evidence(window.start, window.end, true);
                                    });
}

}  // namespace oskel::engine
