#include "engine/core/tokens/token_usage_timestamp.h"

#include <cstddef>
#include <cstdint>

#include "base/internet_date_time.h"

namespace oskel::engine {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of `count` digits at `at`, or -1 when one is not a digit.
int digits(std::string_view b, std::size_t at, int count) {
  int v = 0;
  for (int i = 0; i < count; ++i) {
    char c = b[at + static_cast<std::size_t>(i)];
    if (!isDigit(c)) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<base::Instant> TokenUsageTimestamp::parseNativeRFC3339(std::string_view b) {
  if (b.size() < 20 || b[4] != '-' || b[7] != '-' || b[10] != 'T' || b[13] != ':' || b[16] != ':')
    return std::nullopt;
  const int year = digits(b, 0, 4), month = digits(b, 5, 2), day = digits(b, 8, 2);
  const int hour = digits(b, 11, 2), minute = digits(b, 14, 2), second = digits(b, 17, 2);
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;

  std::size_t pos = 19;
  int millis = 0;
  if (b[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    while (pos < b.size() && isDigit(b[pos])) {
      const std::size_t n = pos - first;
      if (n < 3) millis += (b[pos] - '0') * (n == 0 ? 100 : n == 1 ? 10 : 1);
      ++pos;
    }
    const std::size_t count = pos - first;
    if (count == 0 || count > 9) return std::nullopt;
  }

  int offsetSeconds = 0;
  const std::size_t rest = b.size() - pos;
  if (rest == 1 && b[pos] == 'Z') {
    offsetSeconds = 0;
  } else if (rest == 6 && (b[pos] == '+' || b[pos] == '-') && b[pos + 3] == ':') {
    const int oh = digits(b, pos + 1, 2), om = digits(b, pos + 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    offsetSeconds = (oh * 3600 + om * 60) * (b[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }

  const std::int64_t days = base::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  return base::Instant::fromUnixSeconds(static_cast<double>(unix)) + millis / 1000.0;
}

std::optional<base::Instant> TokenUsageTimestamp::parseHistoricalISO(std::string_view text) {
  return base::parseInternetDateTimeEither(text);
}

}  // namespace oskel::engine
