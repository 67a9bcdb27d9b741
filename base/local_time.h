#pragma once
// The OS seam for the local time zone.
//
// Platforms implement this header in local_time_linux.cpp (and local_time_win32.cpp).

#include <cstdint>
#include <string>

namespace oskel::base {

struct LocalCalendarFields {
  int year, month, day, hour, minute, second;
};

LocalCalendarFields localFieldsOf(std::int64_t unixSeconds);
// Unix seconds of local midnight at the start of the given civil day.
std::int64_t localMidnightUnixSeconds(int year, int month, int day);
// Local time minus universal time at that instant, in seconds (daylight
// saving included); 0 when the system cannot say.
std::int64_t localOffsetSecondsAt(std::int64_t unixSeconds);
// The local zone's identifier as the system names it ("Europe/Berlin");
// "Local" when it names none.
std::string localZoneIdentifier();

}  // namespace oskel::base
