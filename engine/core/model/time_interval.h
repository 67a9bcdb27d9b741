#pragma once
// A span of time: a start and a non-negative duration in seconds.

#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct TimeInterval {
  Instant start;
  double duration = 0;  // seconds, never negative

  Instant end() const { return start + duration; }
  bool contains(Instant t) const { return t >= start && t <= end(); }
  bool operator==(const TimeInterval&) const = default;
};

// {"start": point in time, "duration": seconds}; a negative duration is a read error.
Json toJson(const TimeInterval& v);
void fromJson(const Json& j, TimeInterval& out);

}  // namespace oskel::engine
