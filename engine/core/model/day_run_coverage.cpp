/*
 * Converts a day's run coverage and its agent time clock to and from JSON, and works out the
 * clock's reading at a given moment. Every field of both types is required on reading, so a
 * partial object is refused instead of being filled up with zeros or false. The clock needs no
 * updates between snapshots, as seconds derives the reading from the four stored values alone.
 */
#include "engine/core/model/day_run_coverage.h"

#include <algorithm>

namespace oskel::engine {

// timingComplete has no key of its own, since it can be worked out again from the run counts after
// reading.
Json toJson(const DayRunCoverage& v) {
  return JsonObjectWriter()
      .field("evaluatedInterval", v.evaluatedInterval)
      .field("observedIntervals", v.observedIntervals)
      .field("observationCoversEvaluatedInterval", v.observationCoversEvaluatedInterval)
      .field("continuousObservationProven", v.continuousObservationProven)
      .field("unknownStartRuns", v.unknownStartRuns)
      .field("unknownEndRuns", v.unknownEndRuns)
      .field("observationEndedRuns", v.observationEndedRuns)
      .field("invalidIntervalRuns", v.invalidIntervalRuns)
      .field("lastKnownRuns", v.lastKnownRuns)
      .field("historyAvailable", v.historyAvailable)
      .take();
}

void fromJson(const Json& j, DayRunCoverage& out) {
  JsonObjectReader r(j, "a day's run coverage");
  r.required("evaluatedInterval", out.evaluatedInterval);
  r.required("observedIntervals", out.observedIntervals);
  r.required("observationCoversEvaluatedInterval", out.observationCoversEvaluatedInterval);
  r.required("continuousObservationProven", out.continuousObservationProven);
  r.required("unknownStartRuns", out.unknownStartRuns);
  r.required("unknownEndRuns", out.unknownEndRuns);
  r.required("observationEndedRuns", out.observationEndedRuns);
  r.required("invalidIntervalRuns", out.invalidIntervalRuns);
  r.required("lastKnownRuns", out.lastKnownRuns);
  r.required("historyAvailable", out.historyAvailable);
}

double AgentTimeClock::seconds(Instant at) const {
  // The cap at validUntil keeps the count from growing on stale data. A moment before the anchor,
  // or a validUntil before it, makes the difference negative, and the next line cuts that to 0.
  double elapsed = std::min(at, validUntil) - anchoredAt;
  if (elapsed < 0) elapsed = 0;
  // With 3600 s at the anchor, 2 running and 30 s elapsed this gives 3600 + 2 * 30 = 3660.
  return secondsAtAnchor + static_cast<double>(runningCount) * elapsed;
}

Json toJson(const AgentTimeClock& v) {
  return JsonObjectWriter()
      .field("anchoredAt", v.anchoredAt)
      .field("secondsAtAnchor", v.secondsAtAnchor)
      .field("runningCount", v.runningCount)
      .field("validUntil", v.validUntil)
      .take();
}

void fromJson(const Json& j, AgentTimeClock& out) {
  JsonObjectReader r(j, "an agent time clock");
  r.required("anchoredAt", out.anchoredAt);
  r.required("secondsAtAnchor", out.secondsAtAnchor);
  r.required("runningCount", out.runningCount);
  r.required("validUntil", out.validUntil);
}

}  // namespace oskel::engine
