/*
 * Turns a day's run intervals and the engine's watching spans into that day's totals. `totals`
 * first fixes the evaluated window, from the day's start to `now`, and has `joined` cut the spans
 * to it for the coverage record. One pass over the runs then fills the counters and collects start
 * and end events, and a sorted sweep of those events gives the peak. The coverage finally decides
 * one quality that is stamped on agent time, longest run and peak alike.
 */
#include "engine/core/store/day_run_aggregation.h"

#include <algorithm>
#include <cmath>

#include "engine/core/store/fleet_adapter.h"

namespace oskel::engine {
namespace {

constexpr double kClockValiditySeconds = 60;

// Rounds down. NaN, infinite and negative values, and those from 2^63 up, give no amount, because
// casting them to a 64-bit integer would be undefined or meaningless.
std::optional<Amount> wholeSeconds(double seconds, MeasureQuality quality) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0)
    return std::nullopt;
  return Amount{static_cast<std::int64_t>(std::floor(seconds)), quality};
}

}  // namespace

DayRunInterval::DayRunInterval(const AgentRow& row, Instant now)
    : id(FleetAdapter::runID(row).rawValue),
      startedAt(row.execution ? row.execution->startedAt : std::nullopt) {
  isLastKnown =
      row.execution && row.execution->observationQuality == ExecutionObservationQuality::lastKnown;
  // A last-known row vouches only for the time up to its last validation: validated at 100 with
  // `now` at 200, it is known through 100.
  knownThrough = isLastKnown ? std::min(row.execution->validatedAt, now) : now;
}

std::vector<TimeInterval> DayRunAggregation::joined(std::vector<TimeInterval> intervals,
                                                    const TimeInterval& bound) {
  // Sorting by start lets the loop below compare each piece with the last result alone.
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const TimeInterval& a, const TimeInterval& b) {
                     if (a.start != b.start) return a.start < b.start;
                     return a.end() < b.end();
                   });
  std::vector<TimeInterval> result;
  for (const auto& i : intervals) {
    Instant from = std::max(i.start, bound.start);
    Instant to = std::min(i.end(), bound.end());
    if (!(to > from)) continue;
    if (!result.empty() && !(from > result.back().end())) {
      // The maximum keeps a contained piece from shortening the result: 0 to 10 followed by 2 to 5
      // still ends at 10.
      Instant end = std::max(result.back().end(), to);
      result.back().duration = end - result.back().start;
    } else {
      result.push_back(TimeInterval{from, to - from});
    }
  }
  return result;
}

DayTotals DayRunAggregation::totals(const TimeInterval& day, const std::string& timeZoneID,
                                    Instant now, const std::vector<DayRunInterval>& runs,
                                    const std::vector<TimeInterval>& spans,
                                    bool continuousObservationProven, bool historyAvailable) {
  const Instant dayStart = day.start;
  const Instant dayEnd = day.end();
  // A `now` before the day gives an empty window and one after it gives the whole day. The inner
  // maximum keeps the upper limit of `clamp` from falling below the lower, which would be
  // undefined.
  const Instant evaluationEnd = std::clamp(now, dayStart, std::max(dayStart, dayEnd));
  const TimeInterval evaluated{dayStart, evaluationEnd - dayStart};
  DayRunCoverage coverage;
  coverage.evaluatedInterval = evaluated;
  coverage.observedIntervals = joined(spans, evaluated);
  coverage.observationCoversEvaluatedInterval = evaluated.duration > 0 &&
                                                coverage.observedIntervals.size() == 1 &&
                                                coverage.observedIntervals.front() == evaluated;
  coverage.continuousObservationProven = continuousObservationProven;
  coverage.historyAvailable = historyAvailable;

  std::int64_t completed = 0, started = 0, runningCount = 0;
  double agentSeconds = 0, longest = 0;
  std::vector<std::pair<Instant, int>> events;
  auto inDay = [&](Instant d) { return d >= dayStart && d < dayEnd && d <= now; };

  for (const auto& run : runs) {
    const auto& S = run.startedAt;
    const auto& E = run.endedAt;
    const auto& T = run.terminalObservedAt;
    std::optional<Instant> end = E ? E : T;
    std::optional<Instant> through = E ? E : run.knownThrough;
    bool endedInDay = end && inDay(*end);
    bool startedInDay = S && inDay(*S);
    // A run without a start is let in by an end inside the day or, if no finish was observed, by
    // being known to reach the day's start.
    bool admitted = endedInDay || (!S && !T && through && *through >= dayStart) || startedInDay ||
                    (S && *S < evaluationEnd && through && *through >= dayStart);
    if (!admitted) continue;
    if (S) {
      // This check comes before the counters, so a run from 5:00 to 4:00 raises the invalid count
      // and nothing else.
      std::optional<Instant> latest = E ? E : (run.knownThrough ? run.knownThrough : T);
      if (latest && *latest < *S) {
        ++coverage.invalidIntervalRuns;
        continue;
      }
    }
    if (endedInDay) {
      ++completed;
      if (!E) ++coverage.observationEndedRuns;
    }
    if (!S) {
      ++coverage.unknownStartRuns;
    } else if (startedInDay) {
      ++started;
    }
    if (T && !E) ++coverage.unknownEndRuns;
    if (run.isLastKnown) ++coverage.lastKnownRuns;
    if (!S || !through) continue;
    // The longest run uses the full length, not the part inside the day: from two hours before
    // midnight to 1:00 it counts three hours here but adds one to the agent time.
    if (E && inDay(*E)) longest = std::max(longest, *E - *S);
    Instant from = std::max(*S, dayStart);
    Instant to = std::min(*through, evaluationEnd);
    if (to > from) {
      agentSeconds += to - from;
      events.emplace_back(from, +1);
      events.emplace_back(to, -1);
    }
    // Once the window reaches the day's end nothing counts as running, so the clock stops growing.
    if (!T && !run.isLastKnown && !(*S > evaluationEnd) && !(*through < evaluationEnd) &&
        evaluationEnd < dayEnd)
      ++runningCount;
  }
  std::sort(events.begin(), events.end());  // at one instant, ends (-1) before starts
  std::int64_t level = 0, peak = 0;
  // Runs from 10 to 11 and from 11 to 12 step the level through 1, 0, 1, so the peak is 1.
  for (const auto& [at, step] : events) {
    level += step;
    peak = std::max(peak, level);
  }
  bool complete = coverage.observationCoversEvaluatedInterval && continuousObservationProven &&
                  coverage.timingComplete() && historyAvailable;
  MeasureQuality quality = complete ? MeasureQuality::completeRecorded : MeasureQuality::lowerBound;

  DayTotals totals;
  totals.interval = day;
  totals.timeZoneID = timeZoneID;
  totals.completedRuns = completed;
  totals.startedRuns = started;
  totals.agentSeconds = wholeSeconds(agentSeconds, quality);
  totals.longestRunSeconds = wholeSeconds(longest, quality);
  totals.peakConcurrentRuns = Amount{peak, quality};
  totals.intervalCoverageComplete = complete && evaluationEnd == dayEnd;
  totals.runCoverage = coverage;
  if (totals.agentSeconds) {
    // The clock keeps the unrounded seconds. Its validity stops at the day's end, so 30 seconds
    // before midnight it holds for 30 seconds, not 60.
    totals.agentTimeClock = AgentTimeClock{evaluationEnd, agentSeconds, runningCount,
                                           std::min(evaluationEnd + kClockValiditySeconds, dayEnd)};
  }
  return totals;
}

}  // namespace oskel::engine
