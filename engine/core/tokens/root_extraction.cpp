/*
 * Converts root extractions and their aggregate sessions to JSON objects and back, using the same
 * keys in both directions. A session is read with its identifier and totals as required fields,
 * while a root accepts any subset of its fields.
 */
#include "engine/core/tokens/root_extraction.h"

namespace oskel::engine {

Json toJson(const RootExtraction::AggregateSession& v) {
  return JsonObjectWriter()
      .field("sessionID", v.sessionID)
      .field("totals", v.totals)
      .optional("reasoning", v.reasoning)
      .optional("lastEventAt", v.lastEventAt)
      .optional("touchedDuringWindow", v.touchedDuringWindow)
      .take();
}

void fromJson(const Json& j, RootExtraction::AggregateSession& out) {
  JsonObjectReader r(j, "an aggregate session");
  r.required("sessionID", out.sessionID);
  r.required("totals", out.totals);
  r.optional("reasoning", out.reasoning);
  r.optional("lastEventAt", out.lastEventAt);
  r.optional("touchedDuringWindow", out.touchedDuringWindow);
}

Json toJson(const RootExtraction& v) {
  return JsonObjectWriter()
      .field("events", v.events)
      .field("aggregateSessions", v.aggregateSessions)
      .field("malformedRows", v.malformedRows)
      .field("truncated", v.truncated)
      .field("aggregateActiveDuringToday", v.aggregateActiveDuringToday)
      .field("unverified", v.unverified)
      .take();
}

void fromJson(const Json& j, RootExtraction& out) {
  JsonObjectReader r(j, "a root extraction");
  // Clears what an earlier read left in `out`, since the fields whose keys are missing are not
  // assigned below. An empty object therefore gives no events, a count of 0 and flags that are all
  // false.
  out = RootExtraction{};
  // Every field may be missing and then keeps its default.
  const auto read = [&r](std::string_view key, auto& field) {
    if (r.find(key)) r.required(key, field);
  };
  read("events", out.events);
  read("aggregateSessions", out.aggregateSessions);
  read("malformedRows", out.malformedRows);
  read("truncated", out.truncated);
  read("aggregateActiveDuringToday", out.aggregateActiveDuringToday);
  read("unverified", out.unverified);
}

}  // namespace oskel::engine
