#pragma once
// Day keys: every per-day grouping of token usage is keyed by the text
// "yyyy-MM-dd" of the Gregorian day in the caller's time zone, and a day key
// is placed in time at 12:00 of that day.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/json_coding.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

struct TokenUsageTimestamp {
  TokenUsageTimestamp() = delete;

  // The key of the local day that holds `t` (fields the calendar cannot
  // give count as 0).
  static std::string dayKey(Instant t, const TokenCalendar& calendar);
  // "%04d-%02d-%02d"; for years 0 to 9999 month and day are clamped to 0..99.
  static std::string dayKeyString(std::int64_t year, std::int64_t month, std::int64_t day);
  // 12:00 local time on the day the key names: three hyphen-separated
  // numbers, empty pieces dropped, that name a real date. Absent otherwise.
  static std::optional<Instant> parseDayKeyAsLocalNoon(std::string_view key, const TokenCalendar& calendar);
};

}  // namespace oskel::engine
