/*
 * Converts source health reports and whole fleet snapshots to JSON and back. The snapshot
 * functions hand each nested list and record to the conversions of its own type, so one bad entry
 * deep inside fails the whole read.
 */
#include "engine/core/model/fleet_snapshot.h"

namespace oskel::engine {

Json toJson(const SourceHealth& v) {
  return JsonObjectWriter()
      .optional("client", v.client)
      .field("sourceID", v.sourceID)
      .optional("lastVerifiedAt", v.lastVerifiedAt)
      .optional("retryAt", v.retryAt)
      .optional("reason", v.reason)
      .take();
}

// Only sourceID is required, so a report that names just its source is valid.
void fromJson(const Json& j, SourceHealth& out) {
  JsonObjectReader r(j, "a source health report");
  r.optional("client", out.client);
  r.required("sourceID", out.sourceID);
  r.optional("lastVerifiedAt", out.lastVerifiedAt);
  r.optional("retryAt", out.retryAt);
  r.optional("reason", out.reason);
}

// Leaves out legacyPanel and reportingFrame, so a snapshot that has either set does not compare
// equal after being written and read back.
Json toJson(const FleetSnapshot& v) {
  return JsonObjectWriter()
      .field("schemaVersion", v.schemaVersion)
      .optional("revision", v.revision)
      .optional("changedAt", v.changedAt)
      .field("projects", v.projects)
      .field("groups", v.groups)
      .field("agents", v.agents)
      .field("presence", v.presence)
      .field("clientPresence", v.clientPresence)
      .field("totals", v.totals)
      .field("limits", v.limits)
      .optional("tightestLimitID", v.tightestLimitID)
      .field("health", v.health)
      .optional("historyRevision", v.historyRevision)
      .take();
}

void fromJson(const Json& j, FleetSnapshot& out) {
  JsonObjectReader r(j, "a fleet snapshot");
  // Clears what the caller's object held before. Without this, an old clientPresence would survive
  // a missing key, and an old panel input or reporting frame would stay, since no line below
  // touches those two.
  out = FleetSnapshot{};
  r.required("schemaVersion", out.schemaVersion);
  r.optional("revision", out.revision);
  r.optional("changedAt", out.changedAt);
  r.required("projects", out.projects);
  r.required("groups", out.groups);
  r.required("agents", out.agents);
  r.required("presence", out.presence);
  // The one field of the fleet model with a reading default.
  if (r.has("clientPresence")) r.required("clientPresence", out.clientPresence);
  r.required("totals", out.totals);
  r.required("limits", out.limits);
  r.optional("tightestLimitID", out.tightestLimitID);
  r.required("health", out.health);
  r.optional("historyRevision", out.historyRevision);
}

}  // namespace oskel::engine
