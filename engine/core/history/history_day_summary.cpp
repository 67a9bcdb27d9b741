/*
 * Converts a day summary to JSON and back. Both directions list the same keys by hand, and three
 * of them (interval, timeZoneID and hourlyOutput) are mandatory while the rest may be missing. A
 * new member of the struct therefore needs a line in both functions, or it is lost on a round trip
 * although equality compares it.
 */
#include "engine/core/history/history_day_summary.h"

namespace oskel::engine {

Json toJson(const HistoryDaySummary& v) {
  return JsonObjectWriter()
      .field("interval", v.interval)
      .field("timeZoneID", v.timeZoneID)
      .optional("output", v.output)
      .optional("attributedOutput", v.attributedOutput)
      .optional("unattributedOutput", v.unattributedOutput)
      .field("hourlyOutput", v.hourlyOutput)
      .optional("hourlyCoverage", v.hourlyCoverage)
      .optional("runsEnded", v.runsEnded)
      .optional("endedByReason", v.endedByReason)
      .optional("runsStarted", v.runsStarted)
      .optional("distinctProjects", v.distinctProjects)
      .optional("agentSeconds", v.agentSeconds)
      .optional("longestRunSeconds", v.longestRunSeconds)
      .optional("peakConcurrentRuns", v.peakConcurrentRuns)
      .optional("runCoverage", v.runCoverage)
      .optional("observationFirstAt", v.observationFirstAt)
      .optional("observationLastAt", v.observationLastAt)
      .optional("tokenRollupsKnownSince", v.tokenRollupsKnownSince)
      .take();
}

void fromJson(const Json& j, HistoryDaySummary& out) {
  // The text passed here names the kind of object being read.
  JsonObjectReader r(j, "a day summary");
  r.required("interval", out.interval);
  r.required("timeZoneID", out.timeZoneID);
  r.optional("output", out.output);
  r.optional("attributedOutput", out.attributedOutput);
  r.optional("unattributedOutput", out.unattributedOutput);
  // The hour list is written even when empty, so its key is required here; a day without hourly
  // evidence is an empty list and not a missing key.
  r.required("hourlyOutput", out.hourlyOutput);
  r.optional("hourlyCoverage", out.hourlyCoverage);
  r.optional("runsEnded", out.runsEnded);
  // An absent map means that run figures are not known, which differs from a map whose counts are
  // zero.
  r.optional("endedByReason", out.endedByReason);
  r.optional("runsStarted", out.runsStarted);
  r.optional("distinctProjects", out.distinctProjects);
  r.optional("agentSeconds", out.agentSeconds);
  r.optional("longestRunSeconds", out.longestRunSeconds);
  r.optional("peakConcurrentRuns", out.peakConcurrentRuns);
  r.optional("runCoverage", out.runCoverage);
  r.optional("observationFirstAt", out.observationFirstAt);
  r.optional("observationLastAt", out.observationLastAt);
  r.optional("tokenRollupsKnownSince", out.tokenRollupsKnownSince);
}

}  // namespace oskel::engine
