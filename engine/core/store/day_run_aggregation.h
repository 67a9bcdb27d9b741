#pragma once
// The day-run clocks: from one day's run intervals and the spans during which
// the engine was watching, how many runs started and ended, the agent time,
// the longest run and the peak concurrency, with a coverage record that says
// how far the figures can be trusted. Pure functions of their arguments.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/day_totals.h"
#include "engine/core/model/panel_snapshot.h"

namespace oskel::engine {

// One run as the aggregation knows it.
struct DayRunInterval {
  std::string id;
  std::optional<Instant> startedAt;
  std::optional<Instant> endedAt;             // as the agent reported it
  std::optional<Instant> terminalObservedAt;  // when the engine saw it finished
  std::optional<Instant> knownThrough;        // going at least until then
  bool isLastKnown = false;

  DayRunInterval() = default;
  DayRunInterval(std::string id, std::optional<Instant> startedAt, std::optional<Instant> endedAt,
                 std::optional<Instant> terminalObservedAt, std::optional<Instant> knownThrough,
                 bool isLastKnown)
      : id(std::move(id)),
        startedAt(startedAt),
        endedAt(endedAt),
        terminalObservedAt(terminalObservedAt),
        knownThrough(knownThrough),
        isLastKnown(isLastKnown) {}
  // A live row as known at `now`.
  DayRunInterval(const AgentRow& row, Instant now);

  bool operator==(const DayRunInterval&) const = default;
};

struct DayRunAggregation {
  // The sorted, disjoint union of the intervals clipped to `bound`; touching
  // intervals merge, pieces without length are dropped.
  static std::vector<TimeInterval> joined(std::vector<TimeInterval> intervals,
                                          const TimeInterval& bound);

  // The run part of a day's totals with its coverage and agent-time clock.
  static DayTotals totals(const TimeInterval& interval, const std::string& timeZoneID, Instant now,
                          const std::vector<DayRunInterval>& runs,
                          const std::vector<TimeInterval>& spans, bool continuousObservationProven,
                          bool historyAvailable);
};

}  // namespace oskel::engine
