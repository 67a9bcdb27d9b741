/*
 * Converts a time interval to and from JSON, checking the duration on reading.
 */
#include "engine/core/model/time_interval.h"

namespace oskel::engine {

Json toJson(const TimeInterval& v) {
  return JsonObjectWriter().field("start", v.start).field("duration", v.duration).take();
}

void fromJson(const Json& j, TimeInterval& out) {
  JsonObjectReader r(j, "a time interval");
  r.required("start", out.start);
  r.required("duration", out.duration);
  // The negated comparison also refuses NaN, which a plain < 0 would let through.
  if (!(out.duration >= 0)) base::throwDecode("duration: a time interval cannot be negative");
}

}  // namespace oskel::engine
