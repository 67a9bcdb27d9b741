#pragma once
// A time zone as a value: an identifier and the offset from universal time it
// gives at an instant. The local zone follows the machine's rules (daylight
// saving included); a fixed-offset zone stands for a zone whose offset is
// known, and lets tests pin hour and date labels without a zone database.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oskel::base {

// A calendar date and time of day as a zone shows it.
struct LocalDateTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  bool operator==(const LocalDateTime&) const = default;
};

class TimeZone {
 public:
  // The machine's zone, under the identifier the system gives it.
  static TimeZone Local();
  // A zone that is `offsetSeconds` ahead of universal time at every instant.
  static TimeZone Fixed(std::string identifier, std::int32_t offsetSeconds);

  const std::string& Identifier() const { return identifier_; }
  bool IsLocal() const { return local_; }
  // Local time minus universal time at that instant, in seconds.
  std::int64_t OffsetSecondsAt(std::int64_t unixSeconds) const;
  // The zone's wall clock at that instant (milliseconds since 1970).
  LocalDateTime ToLocal(std::int64_t unixMillis) const;
  // "(UTC+05:30) Asia/Kolkata" for a fixed zone; the identifier for the local one.
  std::string DisplayName() const;

  // Equal when the identifiers match ignoring ASCII case and the rules are
  // the same: both local, or both fixed at the same offset.
  bool operator==(const TimeZone& other) const;
  std::size_t Hash() const;

 private:
  TimeZone(std::string identifier, bool local, std::int32_t offsetSeconds)
      : identifier_(std::move(identifier)), local_(local), offset_(offsetSeconds) {}
  std::string identifier_;
  bool local_ = false;
  std::int32_t offset_ = 0;
};

// A date and time written with a custom pattern in the invariant culture:
// "MMM" the English month abbreviation ("Mar"), "MM"/"M" the month number,
// "dd"/"d" the day, "HH"/"H" the hour 0-23, "hh"/"h" the hour 1-12, "mm" and
// "ss" minutes and seconds, "tt" AM or PM; one letter means no leading zero.
// Everything else is copied as it stands, so "M月d日 HH:mm:ss" works.
std::string formatLocalDateTime(const LocalDateTime& value, std::string_view pattern);

}  // namespace oskel::base

template <>
struct std::hash<oskel::base::TimeZone> {
  std::size_t operator()(const oskel::base::TimeZone& zone) const noexcept { return zone.Hash(); }
};
