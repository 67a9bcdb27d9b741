/*
 * Converts the results of a token scan to and from JSON, from a single model's counts up to the
 * whole snapshot. Nested records go through the converters of their own types, so a snapshot
 * carries its sessions and the current day with it. Reader and writer of a type must use the same
 * keys, and must agree on which are optional. Two members, a session's output activity and a
 * snapshot's hourly output, are left out of the text and cleared on reading.
 */
#include "engine/core/model/token_records.h"

namespace oskel::engine {

Json toJson(const ModelTokenRecord& v) {
  return JsonObjectWriter()
      .field("model", v.model)
      .field("tokens", v.tokens)
      .field("isComplete", v.isComplete)
      .take();
}

void fromJson(const Json& j, ModelTokenRecord& out) {
  JsonObjectReader r(j, "a model token record");
  r.required("model", out.model);
  r.required("tokens", out.tokens);
  r.required("isComplete", out.isComplete);
}

Json toJson(const RecordedOutputActivity& v) {
  return JsonObjectWriter()
      .field("at", v.at)
      .field("quality", v.quality)
      .optional("basis", v.basis)
      .take();
}

void fromJson(const Json& j, RecordedOutputActivity& out) {
  JsonObjectReader r(j, "a recorded output activity");
  r.required("at", out.at);
  r.required("quality", out.quality);
  r.optional("basis", out.basis);
}

// `outputActivity` is not written, so two records that differ only there give the same text.
Json toJson(const SessionTokenRecord& v) {
  return JsonObjectWriter()
      .field("key", v.key)
      .field("tokens", v.tokens)
      .optional("lastEventAt", v.lastEventAt)
      .field("isComplete", v.isComplete)
      .optional("liveRowID", v.liveRowID)
      .optional("process", v.process)
      .optional("modelBreakdown", v.modelBreakdown)
      .optional("currentModel", v.currentModel)
      .take();
}

void fromJson(const Json& j, SessionTokenRecord& out) {
  JsonObjectReader r(j, "a session token record");
  // No key refers to this member, so a value already held by a reused `out` would otherwise
  // survive the read.
  out.outputActivity.reset();
  r.required("key", out.key);
  r.required("tokens", out.tokens);
  r.optional("lastEventAt", out.lastEventAt);
  r.required("isComplete", out.isComplete);
  r.optional("liveRowID", out.liveRowID);
  r.optional("process", out.process);
  r.optional("modelBreakdown", out.modelBreakdown);
  r.optional("currentModel", out.currentModel);
}

Json toJson(const DailyTokenRecord& v) {
  return JsonObjectWriter()
      .field("dayStart", v.dayStart)
      .field("tokens", v.tokens)
      .field("isComplete", v.isComplete)
      .optional("modelBreakdown", v.modelBreakdown)
      .take();
}

void fromJson(const Json& j, DailyTokenRecord& out) {
  JsonObjectReader r(j, "a daily token record");
  r.required("dayStart", out.dayStart);
  r.required("tokens", out.tokens);
  // Required, so a day without this key is refused rather than taken as incomplete.
  r.required("isComplete", out.isComplete);
  r.optional("modelBreakdown", out.modelBreakdown);
}

Json toJson(const TokenRecordSnapshot& v) {
  return JsonObjectWriter()
      .field("kind", v.kind)
      .field("sessions", v.sessions)
      .optional("today", v.today)
      .field("capturedAt", v.capturedAt)
      .optional("unavailableReason", v.unavailableReason)
      .take();
}

void fromJson(const Json& j, TokenRecordSnapshot& out) {
  JsonObjectReader r(j, "a token record snapshot");
  // Cleared for the same reason as a session's output activity: the text never supplies it.
  out.hourlyOutput.reset();
  r.required("kind", out.kind);
  r.required("sessions", out.sessions);
  r.optional("today", out.today);
  r.required("capturedAt", out.capturedAt);
  r.optional("unavailableReason", out.unavailableReason);
}

}  // namespace oskel::engine
