#pragma once
// The OS seam for the local time zone.
//
// Platforms implement this header in local_time_linux.cpp (and local_time_win32.cpp).

#include <cstdint>

namespace oskel::base {

struct LocalCalendarFields {
  int year, month, day, hour, minute, second;
};

LocalCalendarFields localFieldsOf(std::int64_t unixSeconds);
// Unix seconds of local midnight at the start of the given civil day.
std::int64_t localMidnightUnixSeconds(int year, int month, int day);

}  // namespace oskel::base
