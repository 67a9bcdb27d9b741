#pragma once
// The Gregorian calendar in one time zone, as token accounting uses it: the
// local fields of an instant, the instant of local fields, the start of a
// local day and whole-day steps that keep the wall-clock time across
// daylight-saving changes. Callers are handed a calendar; none reads the
// machine's zone behind their back.
//
// Zones come from the date library's database: the system's on Linux; on
// Windows, which has none the library can read, the "tzdata" folder beside
// the program (the build puts it there). Platforms say where in
// token_calendar_linux.cpp and token_calendar_win32.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/json_coding.h"

namespace date {
class time_zone;
}

namespace oskel::engine {

// Sentinels before and after any real event: the start of year 1 and of year
// 4001 in universal time.
inline constexpr Instant kDistantPast{-63114076800.0};
inline constexpr Instant kDistantFuture{63113904000.0};

class TokenCalendar {
 public:
  struct Fields {
    std::int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const Fields&) const = default;
  };

  // The machine's zone: TZ when it names a known zone, else the system's
  // zone, else UTC (also when the zone database cannot be read).
  static TokenCalendar current();
  static TokenCalendar utc();
  // An IANA zone such as "Asia/Kolkata"; absent when the zone is unknown.
  static std::optional<TokenCalendar> named(std::string_view zoneID);
  // A zone at a fixed offset east of UTC, in seconds (at most a day).
  static std::optional<TokenCalendar> fixedOffset(int seconds);

  const std::string& timeZoneID() const { return id_; }

  // Local fields of `t`; absent for instants outside years -9999 to 9999.
  std::optional<Fields> fields(Instant t) const;
  // The instant of the local date and time. Out-of-range months, days and
  // times carry over into the next unit (month 13 is January of the next
  // year, day 0 the last day of the month before). A time skipped by a
  // daylight-saving change moves forward by the change; a repeated time
  // takes its first occurrence. Absent for dates beyond years -9999 to 9999.
  std::optional<Instant> instant(std::int64_t year, std::int64_t month, std::int64_t day,
                                 std::int64_t hour = 0, std::int64_t minute = 0,
                                 std::int64_t second = 0) const;
  // The first instant of the local day that holds `t`.
  std::optional<Instant> startOfDay(Instant t) const;
  // `t` moved by whole local days, keeping its wall-clock time.
  std::optional<Instant> addingDays(Instant t, std::int64_t days) const;

  bool operator==(const TokenCalendar& other) const { return id_ == other.id_; }

 private:
  TokenCalendar(const date::time_zone* zone, int offsetSeconds, std::string id)
      : zone_(zone), offset_(offsetSeconds), id_(std::move(id)) {}

  const date::time_zone* zone_;  // null: a fixed offset
  int offset_;
  std::string id_;
};

}  // namespace oskel::engine
