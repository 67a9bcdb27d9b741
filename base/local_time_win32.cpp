// The local zone through the C run time, which follows the system's zone (or
// TZ when it is set).
#include <time.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "base/local_time.h"
#include "base/wide_text.h"

namespace oskel::base {

LocalCalendarFields localFieldsOf(std::int64_t unixSeconds) {
  __time64_t t = static_cast<__time64_t>(unixSeconds);
  struct tm tm {};
  if (::_localtime64_s(&tm, &t) != 0) return {1970, 1, 1, 0, 0, 0};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t localMidnightUnixSeconds(int year, int month, int day) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(::_mktime64(&tm));
}

std::int64_t localOffsetSecondsAt(std::int64_t unixSeconds) {
  __time64_t t = static_cast<__time64_t>(unixSeconds);
  struct tm tm {};
  if (::_localtime64_s(&tm, &t) != 0) return 0;
  // The local fields read back as if they were universal time.
  __time64_t asUniversal = ::_mkgmtime64(&tm);
  if (asUniversal == -1) return 0;
  return static_cast<std::int64_t>(asUniversal - t);
}

std::string localZoneIdentifier() {
  // TZ wins when set, as it does for the run time's local fields; otherwise
  // the system's own name of its zone ("W. Europe Standard Time").
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') return tz;
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
      zone.TimeZoneKeyName[0] != L'\0') {
    return narrowText(
        std::wstring_view(zone.TimeZoneKeyName, ::wcsnlen(zone.TimeZoneKeyName, 128)));
  }
  return "Local";
}

}  // namespace oskel::base
