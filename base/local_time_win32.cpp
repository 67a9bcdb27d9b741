// The local zone through the C run time, which follows the system's zone (or
// TZ when it is set).
#include <time.h>

#include "base/local_time.h"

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

}  // namespace oskel::base
