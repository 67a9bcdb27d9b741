/*
 * Condenses a fleet snapshot into a comparable signature of the day's runs, and merges computed
 * run totals back into a snapshot. The signature gathers finished tasks and live rows from the
 * panel, then sorts them so that equal content compares equal. The merge works on a copy and takes
 * over just the run figures, so the token figures of the receiving snapshot survive.
 */
#include "engine/core/store/day_run_signature.h"

#include <algorithm>
#include <cmath>

#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

namespace {

// An unset `approximate` counts as exact. A waiting run is still live, while an idle or finished
// one is not.
bool countsAsLiveRun(const AgentRow& row) {
  if (row.kind == AgentKind::unknown || row.approximate.value_or(false) || !row.execution)
    return false;
  return row.execution->state == AgentExecutionState::running ||
         row.execution->state == AgentExecutionState::waiting;
}

}  // namespace

DayRunSignature::DayRunSignature(const FleetSnapshot& snapshot) {
  const DayTotals& today = snapshot.totals.today;
  interval = today.interval;
  timeZoneID = today.timeZoneID;
  // Without a panel the signature holds just the interval and zone, with minute 0 and no runs.
  if (!snapshot.legacyPanel) return;
  const PanelSnapshot& panel = snapshot.legacyPanel->snapshot;
  minute = std::floor(panel.capturedAt.unixSeconds() / 60.0);
  if (panel.finishedToday) {
    for (const auto& task : *panel.finishedToday) {
      runs.emplace_back(task.id, task.row.execution ? task.row.execution->startedAt : std::nullopt,
                        task.endedAt, task.observedAt, std::nullopt, false);
    }
  }
  // A live run is known through the end of time unless its execution is
  // last-known; rows in both lists are taken twice, as the panel lists them.
  auto addLive = [&](const std::vector<AgentRow>& rows) {
    // A fixed far time, rather than the capture time, keeps `knownThrough` the same from one
    // snapshot to the next. Otherwise each capture would change the signature.
    for (const auto& row : rows) {
      if (countsAsLiveRun(row)) runs.emplace_back(row, kDistantFuture);
    }
  };
  addLive(panel.rows);
  if (panel.needsYou) addLive(*panel.needsYou);
  std::stable_sort(runs.begin(), runs.end(),
                   [](const DayRunInterval& a, const DayRunInterval& b) { return a.id < b.id; });
}

DayTotals withRunTotals(const DayTotals& receiver, const DayTotals& runTotals) {
  DayTotals out = receiver;
  out.interval = runTotals.interval;
  out.timeZoneID = runTotals.timeZoneID;
  out.completedRuns = runTotals.completedRuns;
  out.startedRuns = runTotals.startedRuns;
  out.agentSeconds = runTotals.agentSeconds;
  out.longestRunSeconds = runTotals.longestRunSeconds;
  out.peakConcurrentRuns = runTotals.peakConcurrentRuns;
  out.intervalCoverageComplete = runTotals.intervalCoverageComplete;
  out.runCoverage = runTotals.runCoverage;
  out.agentTimeClock = runTotals.agentTimeClock;
  return out;
}

FleetSnapshot withDayRunTotals(const FleetSnapshot& snapshot,
                               const std::optional<DayTotals>& totals, std::uint64_t revision,
                               std::optional<Instant> changedAt) {
  if (!totals) return snapshot;
  // Pass the unmerged snapshot: merging into an earlier result would add the revision a second
  // time and could append a second note.
  FleetSnapshot out = snapshot;
  if (totals->runCoverage && totals->runCoverage->invalidIntervalRuns > 0) {
    SourceHealth note;
    note.sourceID = "engine-day-runs";
    note.reason = "Invalid run intervals excluded: " +
                  std::to_string(totals->runCoverage->invalidIntervalRuns);
    out.health.push_back(std::move(note));
  }
  out.revision = snapshot.revision.value_or(0) + revision;  // unsigned: wraps
  // When neither time is set the result is `kDistantPast`, not an empty value.
  out.changedAt =
      std::max(changedAt.value_or(kDistantPast), snapshot.changedAt.value_or(kDistantPast));
  out.totals.today = withRunTotals(snapshot.totals.today, *totals);
  out.reportingFrame.reset();
  return out;
}

}  // namespace oskel::engine
