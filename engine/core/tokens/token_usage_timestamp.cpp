/*
 * Turns timestamp text into instants and year-month-day keys, and a key back into an instant at
 * local noon. timestampAndDayKey tries the strict fixed-position parser first and takes the day
 * from its instant; when that parser refuses, the shared date-time parser gives the instant and
 * the text's own fields give the day. Keys are all formatted by dayKeyString. Unusable text yields
 * nullopt. The one state kept between calls is a per-thread memo of the last day worked out from
 * text.
 */
#include "engine/core/tokens/token_usage_timestamp.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/internet_date_time.h"
#include "base/per_thread.h"

namespace oskel::engine {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of `count` digits at `at`, or -1 when one is not a digit.
int digits(std::string_view b, std::size_t at, int count) {
  // Nothing here checks bounds: the caller makes sure that at + count lies within b.
  int v = 0;
  for (int i = 0; i < count; ++i) {
    char c = b[at + static_cast<std::size_t>(i)];
    if (!isDigit(c)) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The month indexes the table, so it must already be known to be 1 to 12. By the leap rule
// February 1900 has 28 days and February 2000 has 29.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<base::Instant> TokenUsageTimestamp::parseNativeRFC3339(std::string_view b) {
  // Nineteen bytes of date and time plus a Z make the shortest form, and this length makes the
  // fixed indexes up to 19 readable.
  if (b.size() < 20 || b[4] != '-' || b[7] != '-' || b[10] != 'T' || b[13] != ':' || b[16] != ':')
    return std::nullopt;
  const int year = digits(b, 0, 4), month = digits(b, 5, 2), day = digits(b, 8, 2);
  const int hour = digits(b, 11, 2), minute = digits(b, 14, 2), second = digits(b, 17, 2);
  // A field with a non-digit arrives as -1 and fails the lower bounds. The month is tested before
  // daysInMonth, which would otherwise index outside its table.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
    return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return std::nullopt;

  std::size_t pos = 19;
  int millis = 0;
  if (b[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    while (pos < b.size() && isDigit(b[pos])) {
      const std::size_t n = pos - first;
      // Digits past the third are dropped, not rounded: .1239 adds 100, 20 and 3 for 123 ms, and
      // .5 gives 500.
      if (n < 3) millis += (b[pos] - '0') * (n == 0 ? 100 : n == 1 ? 10 : 1);
      ++pos;
    }
    const std::size_t count = pos - first;
    if (count == 0 || count > 9) return std::nullopt;
  }

  int offsetSeconds = 0;
  // When the text ends right after the fraction this is 0, and both branches fail before b[pos] is
  // read.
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

  const std::int64_t days =
      base::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time minus its offset is UTC: 01:00:00+02:00 is 3600 - 7200 = -3600 seconds into the
  // day, 23:00 the day before.
  const std::int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  return base::Instant::fromUnixSeconds(static_cast<double>(unix)) + millis / 1000.0;
}

std::optional<base::Instant> TokenUsageTimestamp::parseHistoricalISO(std::string_view text) {
  return base::parseInternetDateTimeEither(text);
}

std::string TokenUsageTimestamp::dayKey(Instant t, const TokenCalendar& calendar) {
  const auto f = calendar.fields(t);
  // An instant without calendar fields gets the key 0000-00-00, which parseDayKeyAsLocalNoon
  // refuses because month 0 is out of range.
  if (!f) return dayKeyString(0, 0, 0);
  return dayKeyString(f->year, f->month, f->day);
}

std::string TokenUsageTimestamp::dayKeyString(std::int64_t year, std::int64_t month,
                                              std::int64_t day) {
  if (year >= 0 && year <= 9999) {
    // Clamping holds month and day to two digits, so the key is exactly 10 bytes; the dashes at 4
    // and 7 are left over from the fill.
    const auto m = std::clamp<std::int64_t>(month, 0, 99);
    const auto d = std::clamp<std::int64_t>(day, 0, 99);
    std::string key(10, '-');
    key[0] = static_cast<char>('0' + year / 1000);
    key[1] = static_cast<char>('0' + year / 100 % 10);
    key[2] = static_cast<char>('0' + year / 10 % 10);
    key[3] = static_cast<char>('0' + year % 10);
    key[5] = static_cast<char>('0' + m / 10);
    key[6] = static_cast<char>('0' + m % 10);
    key[8] = static_cast<char>('0' + d / 10);
    key[9] = static_cast<char>('0' + d % 10);
    return key;
  }
  // Three 64-bit numbers of up to 20 characters, two dashes and the terminator need at most 63
  // bytes.
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day));
  return buffer;
}

std::optional<Instant> TokenUsageTimestamp::parseDayKeyAsLocalNoon(std::string_view key,
                                                                   const TokenCalendar& calendar) {
  std::int64_t numbers[3];
  int count = 0;
  std::size_t pos = 0;
  while (pos <= key.size()) {
    std::size_t end = key.find('-', pos);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view piece = key.substr(pos, end - pos);
    pos = end + 1;
    // Empty pieces don't count, so 2024--03-05 reads like 2024-03-05.
    if (piece.empty()) continue;
    // Stops a fourth number before it is written past the array.
    if (count == 3) return std::nullopt;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The whole piece must be a number that fits 64 bits; 05x is refused.
    if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    numbers[count++] = value;
  }
  if (count != 3) return std::nullopt;
  // A key must name a real date: 30 February is refused, not carried over.
  const std::int64_t year = numbers[0], month = numbers[1], day = numbers[2];
  if (month < 1 || month > 12 || day < 1 || year < -9999 || year > 9999) return std::nullopt;
  if (day > daysInMonth(static_cast<int>(year), static_cast<int>(month))) return std::nullopt;
  // Noon lies far from both ends of the day, so a daylight saving change around midnight doesn't
  // shift the date.
  return calendar.instant(year, month, day, 12);
}

// Adds the bounds check that digits leaves to its callers and turns its -1 into nullopt.
std::optional<std::int64_t> TokenUsageTimestamp::parse4(std::string_view b, std::size_t at) {
  if (at + 4 > b.size()) return std::nullopt;
  const int v = digits(b, at, 4);
  return v < 0 ? std::nullopt : std::optional<std::int64_t>(v);
}

std::optional<std::int64_t> TokenUsageTimestamp::parse2(std::string_view b, std::size_t at) {
  if (at + 2 > b.size()) return std::nullopt;
  const int v = digits(b, at, 2);
  return v < 0 ? std::nullopt : std::optional<std::int64_t>(v);
}

namespace {

// Places the text's wall-clock fields in a zone with the text's own offset, then names the day of
// that instant in the given calendar. 23:30Z on 1 March is thus 2 March in a zone two hours ahead.
std::optional<std::string> dayKeyFromOwnFields(std::string_view b, const TokenCalendar& calendar) {
  using T = TokenUsageTimestamp;
  if (b.size() < 20 || b[4] != '-' || b[7] != '-') return std::nullopt;
  const auto year = T::parse4(b, 0), month = T::parse2(b, 5), day = T::parse2(b, 8);
  if (!year || !month || !day) return std::nullopt;
  std::int64_t hour = 0, minute = 0, second = 0;
  if (b[10] == 'T') {
    if (b[13] != ':' || b[16] != ':') return std::nullopt;
    const auto h = T::parse2(b, 11), m = T::parse2(b, 14), s = T::parse2(b, 17);
    if (!h || !m || !s) return std::nullopt;
    hour = *h;
    minute = *m;
    second = *s;
  }
  std::size_t p = b.size();
  bool found = false;
  // Searches from the end and stops at index 11, so a dash of the date is never taken for an
  // offset sign.
  while (p-- > 11) {
    if (b[p] == 'Z' || b[p] == '+' || b[p] == '-') {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  std::int64_t offset = 0;
  if (b[p] != 'Z') {
    const auto hours = T::parse2(b, p + 1);
    if (!hours) return std::nullopt;
    std::int64_t minutes = 0;
    // Both +05:30 and +0530 come to 19800 seconds; +05 alone leaves the minutes at 0 and comes to
    // 18000.
    if (p + 3 < b.size() && b[p + 3] == ':') {
      const auto m = T::parse2(b, p + 4);
      if (!m) return std::nullopt;
      minutes = *m;
    } else if (p + 3 < b.size()) {
      minutes = T::parse2(b, p + 3).value_or(0);
    }
    // The sign covers the minutes too: -03:30 is -(10800 + 1800) = -12600.
    offset = (b[p] == '-' ? -1 : 1) * (*hours * 3600 + minutes * 60);
  }
  const auto zone = TokenCalendar::fixedOffset(static_cast<int>(offset));
  if (!zone) return std::nullopt;
  const auto instant = zone->instant(*year, *month, *day, hour, minute, second);
  if (!instant) return std::nullopt;
  return T::dayKey(*instant, calendar);
}

}  // namespace

std::optional<std::string> TokenUsageTimestamp::dayKeyFromTimestamp(std::string_view text,
                                                                    const TokenCalendar& calendar) {
  // Log lines come in runs that share a time to the second, and a line's
  // day is asked for when it is sorted and again when it is counted: the
  // last answer on this thread is kept with the text and zone it is for.
  struct Memo {
    // Keeps a fresh memo, whose text and zone are empty, from passing as an answer.
    bool made = false;
    std::string text, zone;
    std::optional<std::string> key;
  };
  Memo& memo = base::PerThread<struct DayKeyMemo, Memo>();
  // A nullopt answer is remembered as well, so text without a usable day isn't parsed again.
  // Calendars with the same zone ID share the answer.
  if (memo.made && memo.text == text && memo.zone == calendar.timeZoneID()) return memo.key;
  memo.key = dayKeyFromOwnFields(text, calendar);
  memo.text = text;
  memo.zone = calendar.timeZoneID();
  memo.made = true;
  return memo.key;
}

std::optional<TokenUsageTimestamp::Stamp> TokenUsageTimestamp::timestampAndDayKey(
    std::string_view text, const TokenCalendar& calendar) {
  if (auto date = parseNativeRFC3339(text)) return Stamp{*date, dayKey(*date, calendar)};
  const auto date = parseHistoricalISO(text);
  if (!date) return std::nullopt;
  // The text has already given an instant, so if its fields yield no day the stamp still gets one
  // from that instant.
  auto key = dayKeyFromTimestamp(text, calendar);
  return Stamp{*date, key ? std::move(*key) : dayKey(*date, calendar)};
}

}  // namespace oskel::engine
