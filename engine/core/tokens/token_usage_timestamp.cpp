#include "engine/core/tokens/token_usage_timestamp.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace oskel::engine {

std::string TokenUsageTimestamp::dayKey(Instant t, const TokenCalendar& calendar) {
  const auto f = calendar.fields(t);
  if (!f) return dayKeyString(0, 0, 0);
  return dayKeyString(f->year, f->month, f->day);
}

std::string TokenUsageTimestamp::dayKeyString(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year >= 0 && year <= 9999) {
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
    if (piece.empty()) continue;
    if (count == 3) return std::nullopt;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    numbers[count++] = value;
  }
  if (count != 3) return std::nullopt;
  // A key must name a real date: 30 February is refused, not carried over.
  const std::int64_t year = numbers[0], month = numbers[1], day = numbers[2];
  if (month < 1 || month > 12 || day < 1 || year > 9999) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  return calendar.instant(year, month, day, 12);
}

}  // namespace oskel::engine
