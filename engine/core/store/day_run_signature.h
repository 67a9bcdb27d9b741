#pragma once
// What a fleet snapshot implies for the day's run figures, condensed so the
// engine store can tell whether they need computing again, and the merge of
// computed run figures back into a snapshot. Pure functions of their
// arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/fleet_snapshot.h"
#include "engine/core/store/day_run_aggregation.h"

namespace oskel::engine {

struct DayRunSignature {
  TimeInterval interval;
  std::string timeZoneID;
  double minute = 0;                 // the panel's capture time in whole minutes since 1970
  std::vector<DayRunInterval> runs;  // finished then live runs, stably sorted by id

  DayRunSignature() = default;
  // The snapshot must carry the panel it was built from (`legacyPanel`).
  explicit DayRunSignature(const FleetSnapshot& snapshot);

  bool operator==(const DayRunSignature&) const = default;
};

// `receiver` with the run figures, interval and zone of `runTotals`; its
// token figures, hourly and model output, API value and hourly coverage stay.
DayTotals withRunTotals(const DayTotals& receiver, const DayTotals& runTotals);

// `snapshot` with the day's run figures merged in: its revision raised by
// `revision` (wrapping), its change time never earlier than before, and a
// health note when invalid run intervals were left out. Absent totals leave
// the snapshot as it is.
FleetSnapshot withDayRunTotals(const FleetSnapshot& snapshot,
                               const std::optional<DayTotals>& totals, std::uint64_t revision,
                               std::optional<Instant> changedAt);

}  // namespace oskel::engine
