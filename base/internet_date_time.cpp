/*
 * Converts between Internet date-time text and Instant. Parsing checks fixed character positions
 * first, then field ranges, then an optional fraction and a required zone, and folds everything
 * into seconds since 1970 in UTC. Text that breaks a rule gives nullopt. Formatting goes the other
 * way through whole milliseconds and writes UTC with three decimals and a Z.
 */
#include "base/internet_date_time.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace oskel::base {
namespace {

// Fails on a short text or a non-digit, a sign included, and sets `out` only on success.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, since it indexes the table.
int monthLength(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<Instant> parseInternetDateTime(std::string_view s, bool fractionalSeconds) {
  int year, month, day, hour, minute, second;
  // Twenty characters are the 19 of date and time plus at least one for the zone, so the fixed
  // indexes and s[19] below stay in range.
  if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is checked before monthLength uses it. Second 60, a leap second, is refused.
  if (month < 1 || month > 12 || day < 1 || day > monthLength(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  double fraction = 0;
  if (s[pos] == '.') {
    if (!fractionalSeconds) return std::nullopt;
    ++pos;
    double scale = 0.1;
    const std::size_t first = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      fraction += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  } else if (fractionalSeconds) {
    return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    if (pos + 1 != s.size()) return std::nullopt;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The zone must end the text exactly, which also keeps s[pos + 3] in range.
    if (pos + 6 != s.size() || !digits(s, pos + 1, 2, oh) || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Subtracted below: 12:00+02:00 is 10:00 UTC.
    offset = (s[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  const std::int64_t seconds =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset;
  return Instant::fromUnixSeconds(static_cast<double>(seconds) + fraction);
}

// A fraction is required by the first pass and refused by the second, so at most one accepts a
// text.
std::optional<Instant> parseInternetDateTimeEither(std::string_view text) {
  if (auto t = parseInternetDateTime(text, true)) return t;
  return parseInternetDateTime(text, false);
}

std::string formatInternetDateTime(Instant t) {
  // Seconds since 2001 hold a millisecond read from a text only to within a
  // few units of their last place: rounded down past that error, "00.010"
  // does not write back as "00.009".
  const double millis = t.unixSeconds() * 1000;
  const double slack = std::max(1e-6, std::fabs(millis) * 8 * DBL_EPSILON);
  // Casting NaN or a value beyond 64 bits would be undefined.
  const std::int64_t ms = std::isfinite(millis) && std::fabs(millis) < 9e18
                              ? static_cast<std::int64_t>(std::floor(millis + slack))
                              : t.unixMillis();
  // Rounds down before 1970 too: ms = -1 gives day -1 and inDay 86399999, which is 23:59:59.999.
  const std::int64_t days = (ms >= 0 ? ms : ms - 86'399'999) / 86'400'000;
  const std::int64_t inDay = ms - days * 86'400'000;
  const LocalDay date = civilFromDays(days);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", date.year, date.month,
                date.day, static_cast<int>(inDay / 3'600'000),
                static_cast<int>(inDay / 60'000 % 60), static_cast<int>(inDay / 1000 % 60),
                static_cast<int>(inDay % 1000));
  return buffer;
}

}  // namespace oskel::base
