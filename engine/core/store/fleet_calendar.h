#pragma once
// The calendar that decides what "today" is for the fleet model: the day that
// holds a point in time, whether two points share a day, and the zone's name.
//
// Platforms implement the system calls of this header in fleet_calendar_linux.cpp (and
// fleet_calendar_win32.cpp); the rest lives in fleet_calendar.cpp.

#include <string>

#include "engine/core/model/time_interval.h"

namespace oskel::engine {

class FleetCalendar {
 public:
  virtual ~FleetCalendar() = default;
  // The whole calendar day that holds `t`: its start and its length (which
  // differs from 24 hours on a daylight-saving change).
  virtual TimeInterval dayInterval(Instant t) const = 0;
  virtual bool isSameDay(Instant a, Instant b) const = 0;
  virtual std::string timeZoneID() const = 0;

  // The machine's calendar in its local time zone.
  static const FleetCalendar& current();
};

}  // namespace oskel::engine
