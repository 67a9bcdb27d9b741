// A day's run totals: stored completions, those still only in memory and the
// live rows, each run counted once. Live runs are remembered so that one that
// vanishes without a completion still counts, as last known, for 72 hours.

#include <algorithm>

#include "engine/core/history/engine_history_store.h"
#include "engine/core/store/fleet_adapter.h"

namespace oskel::engine {
namespace {

// 72 hours in seconds: 3 * 86400.
constexpr double kKnownLiveSeconds = 259200;
// The value of SQLITE_CORRUPT, used for a row that does not hold text where JSON is expected.
constexpr int kDayTotalsSqliteCorrupt = 11;

}  // namespace

// Ties a completion to a remembered live run by row, pid, process start and run start together. A
// pid alone is not enough, since systems reuse them.
bool KnownLiveRun::matches(const HistoryCompletion& c) const {
  return c.rowID && *c.rowID == rowID && c.pid && *c.pid == process.pid && c.processStartedAt &&
         *c.processStartedAt == process.startTime && c.startedAt == interval.startedAt;
}

std::optional<DayTotals> EngineHistoryStore::dayTotals(Instant containing,
                                                       const TokenCalendar& timeZone, Instant now,
                                                       const std::vector<AgentRow>& liveRows) {
  std::lock_guard guard(lock_);
  if (!enabled_) return std::nullopt;
  auto day = calendarDay(timeZone, containing);
  if (!day) return std::nullopt;
  using V = HistorySQLValue;
  // Starts with the unwritten spans. They count as observation but never enter the list that can
  // prove continuity.
  std::vector<TimeInterval> spans = pendingSpans_;
  std::vector<TimeInterval> continuous;
  std::vector<HistoryCompletion> stored;
  bool historyAvailable = false;
  try {
    HistoryDatabase& db = connection();
    // The window is one microsecond wider on each side, so a run touching the edge is not lost to
    // rounding; the aggregation below gets the exact day.
    V from = V::instant(day->start - 0.000001);
    V to = V::instant(day->end() + 0.000001);
    auto rows = db.query(
        std::string("SELECT structural_json FROM invocations\n") + kDayRunIDs + "\nORDER BY run_id",
        {from, to, to, from, from, to});
    std::vector<HistoryCompletion> decoded;
    decoded.reserve(rows.size());
    for (const auto& row : rows) {
      const auto* text = row.empty() ? nullptr : row[0].asText();
      // A row without text abandons the whole read, unlike text that fails to decode, which costs
      // only its own run.
      if (!text) throw HistoryDatabaseError(kDayTotalsSqliteCorrupt, "day invocation row");
      try {
        decoded.push_back(decodedLocked(*text));
      } catch (const base::JsonDecodeError&) {
        // A damaged row is left out; the day's other runs still count.
      }
    }
    stored = std::move(decoded);
    auto spanRows = db.query(
        "SELECT start_us,end_us,compat_start_bits,compat_duration_bits,coverage_json\n"
        "FROM observation_spans WHERE end_us>=? AND start_us<=? ORDER BY start_us,end_us",
        {V::instant(day->start), V::instant(day->end())});
    std::vector<TimeInterval> storedSpans;
    // Spans of one engine run carry the same proof text: read each text once.
    std::map<std::string, bool, std::less<>> proofs;
    auto provesContinuity = [&](const std::string& proof) {
      auto known = proofs.find(proof);
      if (known != proofs.end()) return known->second;
      bool proven = false;
      auto parsed = base::parseJson(proof, {4096, 4});
      if (parsed && parsed->is_object()) {
        auto it = parsed->find("continuousProof");
        proven = it != parsed->end() && it->is_boolean() && it->get<bool>();
      }
      // Past 64 distinct texts nothing more is remembered; further ones are simply parsed again.
      if (proofs.size() < 64) proofs.emplace(proof, proven);
      return proven;
    };
    for (const auto& row : spanRows) {
      if (row.size() < 5 || !row[0].isInteger() || !row[1].isInteger()) continue;
      TimeInterval span = storedSpan(*row[0].asInteger(), *row[1].asInteger(), row[2], row[3]);
      storedSpans.push_back(span);
      if (const auto* proof = row[4].asText(); proof && provesContinuity(*proof))
        continuous.push_back(span);
    }
    spans.insert(spans.end(), storedSpans.begin(), storedSpans.end());
    historyAvailable = true;
  } catch (const std::exception& e) {
    // Runs decoded before the failure are still counted, but historyAvailable stays false and no
    // continuity can be claimed.
    state_ = Persistence::notPersisted(failureReason(e));
    continuous.clear();
  }

  std::map<std::string, HistoryCompletion> merged;
  for (auto& c : stored) merged.emplace(c.id, std::move(c));
  for (const auto& [id, m] : memory_) {
    auto it = merged.find(id);
    if (it != merged.end()) {
      // A run both stored and in memory is merged into one entry under its id, so it is counted
      // once.
      it->second = it->second.merging(m);
    } else {
      merged.emplace(id, m);
    }
  }

  std::set<std::string> liveNow;
  for (const auto& row : liveRows) {
    // Only identified, exact rows that are running or waiting are remembered as live runs.
    if (row.kind == AgentKind::unknown || row.approximate == true || !row.execution) continue;
    if (row.execution->state != AgentExecutionState::running &&
        row.execution->state != AgentExecutionState::waiting)
      continue;
    std::string runID = FleetAdapter::runID(row).rawValue;
    // For two rows with the same run id, the first one is used.
    if (!liveNow.insert(runID).second) continue;
    knownLiveRuns_[runID] = KnownLiveRun{DayRunInterval(row, now), row.id, row.process};
  }
  // Runs last known more than 72 hours ago, or with no such time, are forgotten.
  std::erase_if(knownLiveRuns_, [&](const auto& entry) {
    return !entry.second.interval.knownThrough ||
           *entry.second.interval.knownThrough < now - kKnownLiveSeconds;
  });

  std::vector<DayRunInterval> runs;
  std::set<std::string> matched, ended;
  for (const auto& [id, c] : merged) {
    if (c.kind == AgentKind::unknown) continue;
    const std::pair<const std::string, KnownLiveRun>* live = nullptr;
    for (const auto& entry : knownLiveRuns_) {
      if (entry.second.matches(c)) {
        live = &entry;
        break;
      }
    }
    if (live) {
      matched.insert(live->first);
      if (c.endedAt) ended.insert(live->first);
    }
    if (!c.endedAt && live) {
      // Without a recorded end, the run is taken as known up to the earlier of the two sightings:
      // known live through 100 but observed at 90 gives 90.
      Instant through =
          std::min(live->second.interval.knownThrough.value_or(c.observedAt), c.observedAt);
      runs.emplace_back(c.id, c.startedAt, std::nullopt, c.observedAt, through, true);
    } else {
      runs.emplace_back(c.id, c.startedAt, c.endedAt, c.observedAt, std::nullopt, false);
    }
  }
  // Remembered runs that no completion matched are added here. One missing from the current live
  // rows is marked as last known.
  for (const auto& [runID, live] : knownLiveRuns_) {
    if (matched.contains(runID)) continue;
    runs.emplace_back(live.interval.id, live.interval.startedAt, std::nullopt, std::nullopt,
                      live.interval.knownThrough,
                      live.interval.isLastKnown || !liveNow.contains(runID));
  }
  // Erased only after the loop above. A run whose completion has no end stays remembered, because
  // later calls still need its last known time.
  for (const auto& runID : ended) knownLiveRuns_.erase(runID);

  // For today the check stops at now, and for a past day at its end. A day still in the future
  // gives a duration of zero and is never proven.
  Instant evaluationEnd = std::clamp(now, day->start, day->end());
  TimeInterval evaluated{day->start, evaluationEnd - day->start};
  auto joined = DayRunAggregation::joined(continuous, evaluated);
  // The proven spans must join into one interval equal to the whole evaluated time; a gap, or a
  // late start, fails the test.
  bool proven = evaluated.duration > 0 && joined.size() == 1 && joined.front() == evaluated;
  return DayRunAggregation::totals(*day, timeZone.timeZoneID(), now, runs, spans, proven,
                                   historyAvailable);
}

}  // namespace oskel::engine
