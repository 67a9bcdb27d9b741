#pragma once
// Points in time and the epochs the system speaks. Engine records hold
// `Instant` (seconds since 2001-01-01T00:00:00Z, with a fraction); frames use
// milliseconds since 1970, keys microseconds since 1970; Windows stamps come
// as FILETIME or .NET ticks.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace oskel::base {

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr double kUnixToReferenceSeconds = 978307200.0;
// 100 ns ticks between 1601-01-01 (FILETIME) and 1970-01-01.
inline constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;
// 100 ns ticks between 0001-01-01 (.NET) and 1970-01-01.
inline constexpr std::int64_t kDotNetTicksUnixEpoch = 621355968000000000LL;

struct Instant {
  double sinceReference = 0;  // seconds since 2001-01-01T00:00:00Z

  static constexpr Instant fromReferenceSeconds(double s) { return Instant{s}; }
  static constexpr Instant fromUnixSeconds(double s) {
    return Instant{s - kUnixToReferenceSeconds};
  }
  static Instant fromUnixMillis(std::int64_t ms);
  static Instant fromUnixMicros(std::int64_t us);
  static Instant fromFileTime(std::uint64_t ticks100ns);
  static Instant fromDotNetTicks(std::int64_t ticks100ns);

  constexpr double unixSeconds() const { return sinceReference + kUnixToReferenceSeconds; }
  // Whole milliseconds since 1970, rounded toward negative infinity.
  std::int64_t unixMillis() const;

  constexpr Instant operator+(double seconds) const { return Instant{sinceReference + seconds}; }
  constexpr Instant operator-(double seconds) const { return Instant{sinceReference - seconds}; }
  constexpr double operator-(Instant other) const { return sinceReference - other.sinceReference; }
  Instant& operator+=(double seconds) {
    sinceReference += seconds;
    return *this;
  }

  constexpr auto operator<=>(const Instant&) const = default;
  constexpr bool operator==(const Instant&) const = default;
};

// 0001-01-01T00:00:00Z: the time that stands for "no time yet" where a
// record needs one.
inline constexpr Instant kDistantPast{-63114076800.0};

// The current wall-clock time.
Instant now();

// Whole microseconds since 1970 as used in identity keys: (seconds since 2001
// + 978,307,200) × 1,000,000 in double precision, truncated toward zero.
// Absent when the result is not finite or does not fit in 64 bits.
std::optional<std::int64_t> unixMicrosKey(Instant t);

// A calendar day in the machine's local time zone.
struct LocalDay {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  auto operator<=>(const LocalDay&) const = default;
};

LocalDay localDayOf(Instant t);

// Days from 1970-01-01 to a proleptic Gregorian date (month 1 to 12).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
// The proleptic Gregorian date that many days after 1970-01-01.
LocalDay civilFromDays(std::int64_t days);
// "YYYY-MM-DD" of the local day that holds `t`.
std::string localDayKey(Instant t);
std::string formatDayKey(const LocalDay& day);
std::optional<LocalDay> parseDayKey(std::string_view key);
// Local midnight that starts `day` (daylight-saving aware).
Instant startOfLocalDay(const LocalDay& day);
// The day `delta` days after `day` in the proleptic Gregorian calendar.
LocalDay addDays(const LocalDay& day, int delta);

}  // namespace oskel::base
