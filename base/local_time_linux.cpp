/*
 * Answers local-time questions through the C library's zone rules, and finds the zone's name from
 * TZ, then the /etc/localtime link, then the library's abbreviation.
 */
#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include "base/local_time.h"

namespace oskel::base {

LocalCalendarFields localFieldsOf(std::int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return {1970, 1, 1, 0, 0, 0};
  // The C fields count years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t localMidnightUnixSeconds(int year, int month, int day) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // Lets mktime work out whether daylight saving applies on that day; 0 would read midnight as
  // standard time and be off in summer.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&tm));
}

std::int64_t localOffsetSecondsAt(std::int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  // Seconds east of UTC, so Berlin gives 3600 in winter and 7200 in summer.
  return static_cast<std::int64_t>(tm.tm_gmtoff);
}

std::string localZoneIdentifier() {
  // TZ wins when set (":Europe/Berlin" and "Europe/Berlin" name the same
  // zone); otherwise /etc/localtime links into the zone database.
  if (const char* tz = getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    if (!name.empty()) return std::string(name);
  }
  char target[PATH_MAX];
  // readlink adds no terminator, so the view below takes its length from n; n is -1 when the path
  // is not a link.
  ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    std::string_view link(target, static_cast<std::size_t>(n));
    constexpr std::string_view kMarker = "zoneinfo/";
    // The last marker counts, and something must follow it: /usr/share/zoneinfo/Europe/Berlin
    // yields Europe/Berlin.
    if (auto at = link.rfind(kMarker);
        at != std::string_view::npos && at + kMarker.size() < link.size())
      return std::string(link.substr(at + kMarker.size()));
  }
  // Fills tzname, which gives only an abbreviation such as CET.
  tzset();
  if (tzname[0] != nullptr && tzname[0][0] != '\0') return tzname[0];
  return "Local";
}

}  // namespace oskel::base
