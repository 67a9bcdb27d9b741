/*
 * Converts helper states, records and summaries to and from JSON. A summary nests its records, and
 * each record nests its identifiers, client and evidence through their own converters, so a bad
 * inner value fails the whole read.
 */
#include "engine/core/model/helper_records.h"

namespace oskel::engine {
namespace {
// Used for both writing and reading, so a new state needs its row here and a higher count.
constexpr std::array<base::EnumText<HelperState>, 4> kHelperStateTexts{{
    {HelperState::recorded, "recorded"},
    {HelperState::running, "running"},
    {HelperState::finished, "finished"},
    {HelperState::failed, "failed"},
}};
}  // namespace

std::string_view toString(HelperState v) {
  return base::enumToText(v, kHelperStateTexts);
}
std::optional<HelperState> parseHelperState(std::string_view t) {
  return base::enumFromText(t, kHelperStateTexts);
}
Json toJson(HelperState v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, HelperState& out) {
  out = base::enumFromJson(j, kHelperStateTexts, "helper state");
}

// Unknown child IDs and times are left out of the object instead of being written as placeholders.
Json toJson(const HelperRecord& v) {
  return JsonObjectWriter()
      .field("id", v.id)
      .field("parentRunID", v.parentRunID)
      .optional("childRunID", v.childRunID)
      .optional("childSessionID", v.childSessionID)
      .field("client", v.client)
      .field("state", v.state)
      .optional("startedAt", v.startedAt)
      .optional("endedAt", v.endedAt)
      .field("evidence", v.evidence)
      .take();
}

// Must mirror the writer's keys and its split into required and optional; a field made required
// here would refuse records written without it.
void fromJson(const Json& j, HelperRecord& out) {
  JsonObjectReader r(j, "a helper record");
  r.required("id", out.id);
  r.required("parentRunID", out.parentRunID);
  r.optional("childRunID", out.childRunID);
  r.optional("childSessionID", out.childSessionID);
  r.required("client", out.client);
  r.required("state", out.state);
  r.optional("startedAt", out.startedAt);
  r.optional("endedAt", out.endedAt);
  r.required("evidence", out.evidence);
}

Json toJson(const HelperSummary& v) {
  return JsonObjectWriter()
      .field("records", v.records)
      .optional("startedCount", v.startedCount)
      .optional("runningCount", v.runningCount)
      .field("discoveryComplete", v.discoveryComplete)
      .take();
}

// Missing counts stay empty and are not filled in from the number of records.
void fromJson(const Json& j, HelperSummary& out) {
  JsonObjectReader r(j, "a helper summary");
  r.required("records", out.records);
  r.optional("startedCount", out.startedCount);
  r.optional("runningCount", out.runningCount);
  r.required("discoveryComplete", out.discoveryComplete);
}

}  // namespace oskel::engine
