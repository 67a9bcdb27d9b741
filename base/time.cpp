/*
 * Converts between Instant and other time scales, and between instants, calendar days and text
 * keys. The numeric conversions go through seconds since 1970 in double precision. Local days
 * depend on the machine's zone, which localFieldsOf and localMidnightUnixSeconds supply, while day
 * arithmetic runs on plain day counts through daysFromCivil and civilFromDays and needs no zone.
 */
#include "base/time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/local_time.h"

namespace oskel::base {

Instant Instant::fromUnixMillis(std::int64_t ms) {
  return fromUnixSeconds(static_cast<double>(ms) / 1000.0);
}

Instant Instant::fromUnixMicros(std::int64_t us) {
  return fromUnixSeconds(static_cast<double>(us) / 1e6);
}

Instant Instant::fromFileTime(std::uint64_t ticks) {
  // Both values become doubles before the subtraction: ticks is unsigned, and a stamp before 1970
  // would wrap around instead of going negative.
  double unix = (static_cast<double>(ticks) - static_cast<double>(kFileTimeUnixEpoch)) / 1e7;
  return fromUnixSeconds(unix);
}

Instant Instant::fromDotNetTicks(std::int64_t ticks) {
  double unix = static_cast<double>(ticks - kDotNetTicksUnixEpoch) / 1e7;
  return fromUnixSeconds(unix);
}

std::int64_t Instant::unixMillis() const {
  // A cast alone would turn -0.5 ms into 0; floor gives -1.
  return static_cast<std::int64_t>(std::floor(unixSeconds() * 1000.0));
}

Instant now() {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return Instant::fromUnixMicros(us);
}

std::optional<std::int64_t> unixMicrosKey(Instant t) {
  double micros = (t.sinceReference + kUnixToReferenceSeconds) * 1000000.0;
  // NaN and infinities must leave before the cast, which is undefined for them.
  if (!std::isfinite(micros)) return std::nullopt;
  double truncated = std::trunc(micros);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

LocalDay localDayOf(Instant t) {
  // Floor keeps half a second before 1970 in second -1 rather than in second 0, which may belong
  // to the next day.
  LocalCalendarFields f = localFieldsOf(static_cast<std::int64_t>(std::floor(t.unixSeconds())));
  return LocalDay{f.year, f.month, f.day};
}

std::string formatDayKey(const LocalDay& day) {
  char buffer[32];
  // With the zero padding, keys of years 1 to 9999 sort as text in date order.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", day.year, day.month, day.day);
  return buffer;
}

std::string localDayKey(Instant t) {
  return formatDayKey(localDayOf(t));
}

static int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<LocalDay> parseDayKey(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t count) -> int {
    int v = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      // The -1 for a character that is no digit fails the "less than 1" tests below.
      if (key[i] < '0' || key[i] > '9') return -1;
      v = v * 10 + (key[i] - '0');
    }
    return v;
  };
  LocalDay d{digits(0, 4), digits(5, 2), digits(8, 2)};
  // The month is checked before daysInMonth uses it as an index.
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > daysInMonth(d.year, d.month))
    return std::nullopt;
  return d;
}

// Howard Hinnant's algorithm.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that the leap day comes last. 1970-01-01 gives y = 1969, era
  // 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

LocalDay civilFromDays(std::int64_t z) {
  z += 719468;
  // Division truncates toward zero; the shift by 146096 turns it into floor division for negative
  // counts.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they get one year back. Day 0
  // gives y = 1969 and m = 1, hence 1970.
  return LocalDay{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

LocalDay addDays(const LocalDay& day, int delta) {
  return civilFromDays(
      daysFromCivil(day.year, static_cast<unsigned>(day.month), static_cast<unsigned>(day.day)) +
      delta);
}

Instant startOfLocalDay(const LocalDay& day) {
  return Instant::fromUnixSeconds(
      static_cast<double>(localMidnightUnixSeconds(day.year, day.month, day.day)));
}

}  // namespace oskel::base
