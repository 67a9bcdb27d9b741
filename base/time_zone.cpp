/*
 * Turns UTC milliseconds into wall-clock fields for a time zone and formats them by a pattern. A
 * TimeZone is either the machine's local zone, whose offset is looked up for each instant, or a
 * fixed offset with a name. ToLocal adds the offset and splits the result into day and time of
 * day; formatLocalDateTime then writes such fields out. Equality and hash follow the same rules,
 * so zones can serve as hash keys.
 */
#include "base/time_zone.h"

#include <cstdio>

#include "base/hash.h"
#include "base/local_time.h"
#include "base/time.h"

namespace oskel::base {
namespace {

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// Floor division, so instants before 1970 fall into the right second and day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates toward zero, so an inexact quotient with differing signs is one too
  // high: -1500 / 1000 gives -1 and becomes -2.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

void appendNumber(std::string& out, std::int64_t value, int width) {
  char buffer[32];
  // The width is a minimum: 7 with width 2 gives 07, and longer numbers aren't cut.
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
  out += buffer;
}

}  // namespace

TimeZone TimeZone::Local() {
  return TimeZone(localZoneIdentifier(), true, 0);
}

TimeZone TimeZone::Fixed(std::string identifier, std::int32_t offsetSeconds) {
  return TimeZone(std::move(identifier), false, offsetSeconds);
}

std::int64_t TimeZone::OffsetSecondsAt(std::int64_t unixSeconds) const {
  return local_ ? localOffsetSecondsAt(unixSeconds) : offset_;
}

LocalDateTime TimeZone::ToLocal(std::int64_t unixMillis) const {
  std::int64_t seconds = floorDiv(unixMillis, 1000);
  // The remainder is brought into 0 to 999 to match the floored seconds: -1 ms is second -1 plus
  // 999 ms.
  int millis = static_cast<int>((unixMillis % 1000 + 1000) % 1000);
  // The offset is a few hours at most, far from the ends of the range that
  // milliseconds leave to seconds.
  std::int64_t wall = seconds + OffsetSecondsAt(seconds);
  // Second 0 at an offset of -18000 gives wall -18000, day -1 and rest 68400, which is 19:00 on
  // 1969-12-31.
  std::int64_t days = floorDiv(wall, 86400);
  std::int64_t rest = wall - days * 86400;
  LocalDay date = civilFromDays(days);
  return LocalDateTime{date.year,
                       date.month,
                       date.day,
                       static_cast<int>(rest / 3600),
                       static_cast<int>(rest / 60 % 60),
                       static_cast<int>(rest % 60),
                       millis};
}

std::string TimeZone::DisplayName() const {
  if (local_) return identifier_;
  // Widened before the sign change, because the lowest 32-bit value has no positive counterpart.
  // An offset of -12600 is shown as (UTC-03:30).
  std::int64_t magnitude = offset_ < 0 ? -static_cast<std::int64_t>(offset_) : offset_;
  std::string out = offset_ < 0 ? "(UTC-" : "(UTC+";
  appendNumber(out, magnitude / 3600, 2);
  out += ':';
  appendNumber(out, magnitude / 60 % 60, 2);
  out += ") ";
  out += identifier_;
  return out;
}

bool TimeZone::operator==(const TimeZone& other) const {
  if (local_ != other.local_) return false;
  // Offsets count only between fixed zones; two local zones are compared by identifier alone.
  if (!local_ && offset_ != other.offset_) return false;
  return equalIgnoringAsciiCase(identifier_, other.identifier_);
}

std::size_t TimeZone::Hash() const {
  std::uint64_t h = kFnv1a64Offset;
  for (char c : identifier_) {
    // Letters are folded to lower case as in operator==, since zones that compare equal must hash
    // equal.
    h ^= static_cast<std::uint8_t>(asciiLower(c));
    h *= kFnv1a64Prime;
  }
  h ^= local_ ? 0x9e3779b97f4a7c15ULL
              : static_cast<std::uint64_t>(static_cast<std::int64_t>(offset_));
  return static_cast<std::size_t>(h);
}

std::string formatLocalDateTime(const LocalDateTime& value, std::string_view pattern) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    // Runs longer than two letters pad like two: at 9:05, "HH:mm" gives 09:05 and "H:mm" gives
    // 9:05.
    int width = run >= 2 ? 2 : 1;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    int hour12 = value.hour % 12 == 0 ? 12 : value.hour % 12;
    switch (c) {
      case 'M':
        // The range check guards the table index; a month outside 1 to 12 is written as a number
        // instead.
        if (run >= 3 && value.month >= 1 && value.month <= 12)
          out += kMonths[value.month - 1];
        else
          appendNumber(out, value.month, width);
        break;
      case 'd':
        appendNumber(out, value.day, width);
        break;
      case 'H':
        appendNumber(out, value.hour, width);
        break;
      case 'h':
        appendNumber(out, hour12, width);
        break;
      case 'm':
        appendNumber(out, value.minute, width);
        break;
      case 's':
        appendNumber(out, value.second, width);
        break;
      case 't':
        out += value.hour < 12 ? (run >= 2 ? "AM" : "A") : (run >= 2 ? "PM" : "P");
        break;
      default:
        // Characters without a meaning here, such as ':' or a space, are copied with their whole
        // run.
        out.append(pattern.substr(i, run));
        break;
    }
    i += run;
  }
  return out;
}

}  // namespace oskel::base
