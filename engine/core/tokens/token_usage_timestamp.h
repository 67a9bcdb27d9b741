#pragma once
// Timestamps of agents' log lines as points in time, and day keys. Most lines
// carry the strict RFC 3339 form, read by a fast parser of fixed positions;
// the rest go to the general internet date-time parser. Every per-day
// grouping of token usage is keyed by the text "yyyy-MM-dd" of the Gregorian
// day in the caller's time zone, and a day key is placed in time at 12:00 of
// that day.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

struct TokenUsageTimestamp {
  TokenUsageTimestamp() = delete;

  // "YYYY-MM-DDThh:mm:ss[.f{1,9}](Z|±hh:mm)" with upper-case "T" and "Z",
  // a year from 1900 and every field in range. Only milliseconds of the
  // fraction are kept. Absent for anything else.
  static std::optional<base::Instant> parseNativeRFC3339(std::string_view text);

  // The general parse: the internet date-time form with a fraction, then
  // without one.
  static std::optional<base::Instant> parseHistoricalISO(std::string_view text);

  struct Stamp {
    base::Instant date;
    std::string dayKey;
  };
  // The strict parse with the day of the instant, else the general parse
  // with the day the text itself names (or that of the instant).
  static std::optional<Stamp> timestampAndDayKey(std::string_view text,
                                                 const TokenCalendar& calendar);
  // The local day of the date and time the text's own fields name at the
  // text's own offset; absent without a zone designator.
  static std::optional<std::string> dayKeyFromTimestamp(std::string_view text,
                                                        const TokenCalendar& calendar);
  // Four or two decimal digits at `at`; absent past the end or on a non-digit.
  static std::optional<std::int64_t> parse4(std::string_view bytes, std::size_t at);
  static std::optional<std::int64_t> parse2(std::string_view bytes, std::size_t at);

  // The key of the local day that holds `t` (fields the calendar cannot
  // give count as 0).
  static std::string dayKey(base::Instant t, const TokenCalendar& calendar);
  // "%04d-%02d-%02d"; for years 0 to 9999 month and day are clamped to 0..99.
  static std::string dayKeyString(std::int64_t year, std::int64_t month, std::int64_t day);
  // 12:00 local time on the day the key names: three hyphen-separated
  // numbers, empty pieces dropped, that name a real date. Absent otherwise.
  static std::optional<base::Instant> parseDayKeyAsLocalNoon(std::string_view key,
                                                             const TokenCalendar& calendar);
};

}  // namespace oskel::engine
