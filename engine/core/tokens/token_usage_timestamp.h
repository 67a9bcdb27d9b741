#pragma once
// Timestamps of agents' log lines as points in time. Most lines carry the
// strict RFC 3339 form, read by a fast parser of fixed positions; the rest go
// to the general internet date-time parser.

#include <optional>
#include <string_view>

#include "base/time.h"

namespace oskel::engine {

struct TokenUsageTimestamp {
  // "YYYY-MM-DDThh:mm:ss[.f{1,9}](Z|±hh:mm)" with upper-case "T" and "Z",
  // a year from 1900 and every field in range. Only milliseconds of the
  // fraction are kept. Absent for anything else.
  static std::optional<base::Instant> parseNativeRFC3339(std::string_view text);

  // The general parse: the internet date-time form with a fraction, then
  // without one.
  static std::optional<base::Instant> parseHistoricalISO(std::string_view text);
};

}  // namespace oskel::engine
