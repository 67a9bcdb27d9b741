// Summaries of days that are over: computed from the stored runs, the day's
// totals, the observation spans and the hourly projection; cached per day and
// zone (64 at most, emptied whole) and invalidated by writes touching the day.

#include <algorithm>
#include <thread>

#include "base/current_thread.h"
#include "base/json_writer.h"
#include "engine/core/history/engine_history_store.h"

namespace oskel::engine {
namespace {

using V = HistorySQLValue;

// Tells whether the projection holds anything worth reporting. Presence of reportedOutput is what
// is tested, so a client that reported zero still counts, while attributed output must be above
// zero.
bool hasHourlyEvidence(const std::optional<HourlyDayProjection>& p) {
  if (!p) return false;
  return std::any_of(
      p->coverage.clients.begin(), p->coverage.clients.end(),
      [](const ClientHourlyCoverage& c) { return c.reportedOutput || c.attributedOutput > 0; });
}

// Local midnight of a "yyyy-mm-dd" day in a named zone.
std::optional<Instant> midnightOf(const std::string& zoneID, const std::string& day) {
  auto zone = TokenCalendar::named(zoneID);
  if (!zone) return std::nullopt;
  // Text that does not split into exactly three numbers gives no midnight, and so does an unknown
  // zone above.
  auto parts = dayNumbers(day, true);
  if (parts.size() != 3) return std::nullopt;
  return zone->instant(parts[0], parts[1], parts[2]);
}

}  // namespace

// Names a day by its zone and the Unix second of its start. A whole number gets ".0" added, so a
// day starting at 86400 ends its key in ":86400.0".
std::string EngineHistoryStore::summaryKey(const TokenCalendar& timeZone, const TimeInterval& day) {
  std::string seconds = base::formatShortestDouble(day.start.unixSeconds());
  if (seconds.find_first_of(".eE") == std::string::npos) seconds += ".0";
  return timeZone.timeZoneID() + ":" + seconds;
}

// Returns the day only when a summary of it can be final; lock_ must be held. A day whose end
// equals now counts as over.
std::optional<TimeInterval> EngineHistoryStore::summaryDayLocked(Instant containing,
                                                                 const TokenCalendar& timeZone,
                                                                 Instant now) {
  auto day = calendarDay(timeZone, containing);
  if (!day || day->end() > now) return std::nullopt;
  for (const auto& [id, c] : pendingCompletions_) {
    Instant end = c.effectiveEnd();
    Instant start = c.startedAt.value_or(end);
    // An unwritten completion that touches the day blocks it, since the SQL would miss that run.
    // Taking the smaller of start and end also covers a run that ended before it started: with a
    // day of 0 to 86400, a start of 90000 and an end of 80000 still block.
    if (std::min(start, end) < day->end() && end >= day->start) return std::nullopt;
  }
  return day;
}

// Stores an answer, including "no summary", so that an empty day is not queried again. The caller
// must hold lock_.
void EngineHistoryStore::cacheSummaryLocked(const std::string& key, const TimeInterval& day,
                                            const std::optional<HistoryDaySummary>& value) {
  if (summaryCache_.size() >= kMaxCachedSummaries) summaryCache_.clear();
  summaryCache_[key] = CachedDaySummary{day, value};
}

// Builds the summary under lock_ from four sources: invocations, dayTotals(), observation spans
// and the hourly projection. An exception caught here marks the store as not persisted and yields
// nothing, with no cache entry made for it.
std::optional<HistoryDaySummary> EngineHistoryStore::daySummary(Instant containing,
                                                                const TokenCalendar& timeZone,
                                                                Instant now) {
  std::lock_guard guard(lock_);
  if (!enabled_) return std::nullopt;
  auto day = summaryDayLocked(containing, timeZone, now);
  if (!day) return std::nullopt;
  const std::string key = summaryKey(timeZone, *day);
  if (auto hit = summaryCache_.find(key); hit != summaryCache_.end()) return hit->second.value;
  try {
    HistoryDatabase& db = connection();
    V start = V::instant(day->start), end = V::instant(day->end());
    // Every run the day filter selects forms part of a reason group, but the SUM counts only those
    // whose end lies in the day and not before their start. A group with a count of zero is
    // therefore possible, and it still makes the result non-empty. The first two values belong to
    // the SUM, the other six to kDayRunIDs.
    auto reasons =
        db.query(std::string("SELECT finish_reason,COUNT(*),COUNT(DISTINCT project_id),\n"
                             "    SUM(CASE WHEN COALESCE(ended_us,terminal_observed_us)>=?\n"
                             "        AND COALESCE(ended_us,terminal_observed_us)<?\n"
                             "        AND (started_us IS NULL OR "
                             "COALESCE(ended_us,terminal_observed_us)>=started_us) THEN 1 ELSE 0 "
                             "END)\nFROM invocations\n") +
                     EngineHistoryStore::kDayRunIDs + "\nGROUP BY finish_reason",
                 {start, end, start, end, end, start, start, end});
    // Counted separately because a project with both finished and failed runs appears in two
    // groups, so adding up the counts per group would count it twice.
    auto projects = db.query(std::string("SELECT COUNT(DISTINCT project_id) FROM invocations\n") +
                                 EngineHistoryStore::kDayRunIDs,
                             {start, end, end, start, start, end});
    // No live rows are passed, but runs remembered from earlier calls are still counted.
    // dayTotals() takes lock_ again while it is held here, so the lock has to be re-entrant.
    auto totals = dayTotals(containing, timeZone, now, {});
    auto bounds = db.query(
        "SELECT MIN(start_us),MAX(end_us) FROM observation_spans\nWHERE end_us>=? AND start_us<?",
        {start, end});
    std::optional<Instant> first, last;
    if (!bounds.empty() && bounds[0].size() == 2) {
      // MIN and MAX over no spans give one row of NULLs, which leaves both ends unset.
      if (auto us = bounds[0][0].asInteger()) first = Instant::fromUnixMicros(*us);
      if (auto us = bounds[0][1].asInteger()) last = Instant::fromUnixMicros(*us);
    }
    // Spans not yet written widen the same range. One that starts exactly at the day's end is left
    // out, as in the SQL.
    for (const auto& span : pendingSpans_) {
      if (span.end() < day->start || !(span.start < day->end())) continue;
      if (!first || span.start < *first) first = span.start;
      if (!last || span.end() > *last) last = span.end();
    }
    auto hourly = hourlyOutput(containing, timeZone, std::nullopt);
    bool evidence = hasHourlyEvidence(hourly);

    bool runFigures = true;
    // With no runs and no observation, at least one second of agent time is needed to report run
    // figures. Without it, hourly evidence alone gives a summary with the run fields unset instead
    // of zero, and no evidence at all gives no summary.
    if (reasons.empty() && !first) {
      bool someAgentTime = totals && totals->agentSeconds && totals->agentSeconds->value >= 1;
      if (!someAgentTime) {
        if (!evidence) {
          cacheSummaryLocked(key, *day, std::nullopt);
          return std::nullopt;
        }
        runFigures = false;
      }
    }
    // All run counts share the quality of the agent time; where that is absent they are marked as
    // lower bounds.
    MeasureQuality q = runFigures && totals && totals->agentSeconds ? totals->agentSeconds->quality
                                                                    : MeasureQuality::lowerBound;
    HistoryDaySummary summary;
    summary.interval = *day;
    summary.timeZoneID = timeZone.timeZoneID();
    if (runFigures) {
      std::map<std::string, Amount> byReason;
      // These four reasons are present even at zero, so a reader can tell "none failed" from "not
      // known". Other reasons found in the rows are added beside them.
      for (const char* r : {"finished", "cancelled", "failed", "processExited"})
        byReason[r] = Amount{0, q};
      for (const auto& row : reasons) {
        if (row.size() >= 4 && row[0].isText() && row[3].isInteger())
          byReason[*row[0].asText()] = Amount{*row[3].asInteger(), q};
      }
      summary.endedByReason = std::move(byReason);
      if (!projects.empty() && !projects[0].empty()) {
        if (auto n = projects[0][0].asInteger()) summary.distinctProjects = Amount{*n, q};
      }
      if (totals) {
        summary.runsEnded = Amount{totals->completedRuns, q};
        summary.runsStarted = Amount{totals->startedRuns, q};
        summary.agentSeconds = totals->agentSeconds;
        summary.longestRunSeconds = totals->longestRunSeconds;
        summary.peakConcurrentRuns = totals->peakConcurrentRuns;
        summary.runCoverage = totals->runCoverage;
      }
    }
    if (evidence) {
      summary.hourlyOutput = hourly->hours;
      summary.hourlyCoverage = hourly->coverage;
      // A single estimated hour makes the whole attributed sum an estimate.
      bool estimated =
          std::any_of(hourly->hours.begin(), hourly->hours.end(), [](const HourOutput& h) {
            return h.output && h.output->quality == MeasureQuality::estimate;
          });
      summary.attributedOutput =
          Amount{hourly->coverage.attributedOutput,
                 estimated ? MeasureQuality::estimate : MeasureQuality::lowerBound};
      if (hourly->coverage.unattributedOutput)
        summary.unattributedOutput =
            Amount{*hourly->coverage.unattributedOutput, MeasureQuality::lowerBound};
      std::optional<std::int64_t> reported;
      bool overflow = false;
      for (const auto& c : hourly->coverage.clients) {
        // Clients that reported nothing are skipped, so 100, nothing and 50 give 150. If none
        // reported, output stays unset and does not become zero.
        if (!c.reportedOutput) continue;
        std::int64_t sum = 0;
        if (__builtin_add_overflow(reported.value_or(0), *c.reportedOutput, &sum)) overflow = true;
        reported = sum;
      }
      // After an overflow the wrapped sum is unusable, so the total is left out.
      if (reported && !overflow) summary.output = Amount{*reported, MeasureQuality::lowerBound};
    }
    // Finds the earliest midnight from which hourly rows exist, over clients that have a
    // checkpoint. The same date starts at a different instant in each zone, so the midnights are
    // compared and not the day texts.
    for (const auto& row : db.query("SELECT zone,MIN(day) FROM hourly_output\n"
                                    "WHERE EXISTS (SELECT 1 FROM metadata WHERE "
                                    "key='hourly-checkpoint:' || client)\nGROUP BY zone")) {
      if (row.size() < 2 || !row[0].isText() || !row[1].isText()) continue;
      auto midnight = midnightOf(*row[0].asText(), *row[1].asText());
      if (midnight &&
          (!summary.tokenRollupsKnownSince || *midnight < *summary.tokenRollupsKnownSince))
        summary.tokenRollupsKnownSince = midnight;
    }
    // Observation is cut to the day: a span that began the evening before reports the day's start.
    if (first) summary.observationFirstAt = std::max(*first, day->start);
    if (last) summary.observationLastAt = std::min(*last, day->end());
    // dayTotals() swallows its own read errors and only changes state_, so the state is checked
    // here to keep a partial summary out of the cache.
    if (state_.kind == Persistence::Kind::persisted) cacheSummaryLocked(key, *day, summary);
    return summary;
  } catch (const std::exception& e) {
    state_ = Persistence::notPersisted(failureReason(e));
    return std::nullopt;
  }
}

// Gives the same answer as daySummary() but reads through a second store, so lock_ is free during
// the queries. It works in three stages: checks and copies under the lock, the read without it,
// then the lock again to decide whether the result still holds.
std::optional<HistoryDaySummary> EngineHistoryStore::requestedDaySummary(
    Instant containing, const TokenCalendar& timeZone, Instant now) {
  std::string id, key;
  TimeInterval day;
  std::uint64_t generation = 0;
  Configure configure;
  auto reader = std::make_unique<EngineHistoryStore>(file_);
  {
    std::lock_guard guard(lock_);
    if (!enabled_ || state_.kind != Persistence::Kind::persisted) return std::nullopt;
    auto d = summaryDayLocked(containing, timeZone, now);
    if (!d) return std::nullopt;
    day = *d;
    key = summaryKey(timeZone, day);
    if (auto hit = summaryCache_.find(key); hit != summaryCache_.end()) return hit->second.value;
    id = "summary-" + std::to_string(++summaryRequestCounter_);
    // Registers the day being read. If the id turns up in invalidSummaryRequests_ or the
    // generation has moved on by the end, the result is dropped.
    summaryRequests_[id] = day;
    generation = summaryGeneration_;
    configure = summaryReadConfiguration_;
    // The reader gets copies of what exists only in memory. dayTotals() may prune its remembered
    // runs, and on a copy that leaves this store's own map alone.
    reader->memory_ = memory_;
    reader->pendingSpans_ = pendingSpans_;
    reader->knownLiveRuns_ = knownLiveRuns_;
  }
  std::optional<HistoryDaySummary> result;
  // A separate thread takes the lowered priority, so the caller's own is unchanged. Joining at
  // once is also what makes the captures by reference valid.
  std::thread([&] {
    base::lowerCurrentThreadPriority();
    std::lock_guard readerGuard(reader->lock_);
    try {
      reader->database_ = std::make_unique<HistoryDatabase>(file_, true);
      if (configure) configure(*reader->database_);
      reader->attempted_ = true;
      reader->state_ = Persistence::of(Persistence::Kind::persisted);
      // One snapshot of the file for every statement of the read.
      reader->database_->execute("BEGIN");
    } catch (const std::exception& e) {
      reader->state_ = Persistence::notPersisted(failureReason(e));
      return;
    }
    result = reader->daySummary(containing, timeZone, now);
    try {
      // A failure to end the transaction is ignored, because the result has already been computed.
      reader->database_->execute("ROLLBACK");
    } catch (const std::exception&) {
    }
  }).join();

  std::lock_guard guard(lock_);
  summaryRequests_.erase(id);
  bool invalidated = invalidSummaryRequests_.erase(id) > 0;
  // The store may have been disabled, failed or changed during the read, and the reader itself may
  // have failed. In those cases nothing is returned or cached, so a later request reads afresh.
  if (!enabled_ || state_.kind != Persistence::Kind::persisted || invalidated ||
      generation != summaryGeneration_ ||
      reader->persistence().kind != Persistence::Kind::persisted)
    return std::nullopt;
  cacheSummaryLocked(key, day, result);
  return result;
}

// Finds when a project was last active before an instant, which is itself excluded, and since when
// it is known. One statement without a FROM returns one row, with NULL where a subquery finds
// nothing.
std::optional<ProjectHistoryActivity> EngineHistoryStore::projectActivity(
    const std::string& projectID, Instant before) {
  std::lock_guard guard(lock_);
  if (!enabled_) return std::nullopt;
  try {
    V id = V::text(projectID);
    V at = V::instant(before);
    auto rows = connection().query(
        "SELECT\n    (SELECT ended_us FROM invocations WHERE project_id=? AND ended_us<? ORDER BY "
        "ended_us DESC LIMIT 1),\n"
        "    (SELECT terminal_observed_us FROM invocations WHERE project_id=? AND ended_us IS "
        "NULL\n"
        "        AND terminal_observed_us<? ORDER BY terminal_observed_us DESC LIMIT 1),\n"
        "    COALESCE((SELECT first_observed_us FROM invocations WHERE project_id=? ORDER BY "
        "first_observed_us LIMIT 1),\n"
        "        (SELECT created_us FROM projects WHERE project_id=?))",
        {id, at, id, at, id, id});
    if (rows.empty() || rows[0].size() < 3) return std::nullopt;
    ProjectHistoryActivity activity;
    activity.before = before;
    // A recorded end wins even over a later observation: an end at 100 and a terminal sighting at
    // 200 give 100. The sighting comes from runs without an end and is used only if no recorded
    // end exists.
    if (auto ended = rows[0][0].asInteger()) {
      activity.lastActiveAt = Instant::fromUnixMicros(*ended);
      activity.basis = ProjectActivityBasis::recordedEnd;
    } else if (auto observed = rows[0][1].asInteger()) {
      activity.lastActiveAt = Instant::fromUnixMicros(*observed);
      activity.basis = ProjectActivityBasis::observedTerminal;
    }
    // This is the project's first observed run or, if it has no runs, the creation time of the
    // project row.
    if (auto since = rows[0][2].asInteger()) activity.knownSince = Instant::fromUnixMicros(*since);
    activity.persisted = state_.kind == Persistence::Kind::persisted;
    return activity;
  } catch (const std::exception& e) {
    state_ = Persistence::notPersisted(failureReason(e));
    return std::nullopt;
  }
}

std::vector<HistoryCompletion> EngineHistoryStore::calendarDayCompletions(
    Instant containing, const TokenCalendar& timeZone) {
  auto day = calendarDay(timeZone, containing);
  // An instant whose calendar day cannot be worked out gives an empty list, not an error.
  if (!day) return {};
  return completions(*day);
}

}  // namespace oskel::engine
