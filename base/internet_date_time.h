#pragma once
// Internet date-time texts (the RFC 3339 profile of ISO 8601) as written in
// agents' transcripts: "2025-01-02T03:04:05.678Z", "2025-01-02T03:04:05+08:00".

#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace oskel::base {

// With `fractionalSeconds` the text must carry a fraction after the seconds
// ("05.678"); without, it must carry none. The zone is "Z" or "+hh:mm" /
// "-hh:mm"; "T" and "Z" may be lower case. Absent for any other text or an
// impossible date or time.
std::optional<Instant> parseInternetDateTime(std::string_view text, bool fractionalSeconds);

// The fractional form first, then the plain one.
std::optional<Instant> parseInternetDateTimeEither(std::string_view text);

// "2025-01-02T03:04:05.678Z": universal time, milliseconds rounded down.
std::string formatInternetDateTime(Instant t);

}  // namespace oskel::base
