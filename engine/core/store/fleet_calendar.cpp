#include "engine/core/store/fleet_calendar.h"

#include "base/time.h"

namespace oskel::engine {

// Names the local zone as the system configures it; lives beside the OS seam.
std::string localTimeZoneName();

namespace {

class LocalCalendar final : public FleetCalendar {
 public:
  TimeInterval dayInterval(Instant t) const override {
    base::LocalDay day = base::localDayOf(t);
    Instant start = base::startOfLocalDay(day);
    Instant end = base::startOfLocalDay(base::addDays(day, 1));
    return TimeInterval{start, end - start};
  }
  bool isSameDay(Instant a, Instant b) const override {
    return base::localDayOf(a) == base::localDayOf(b);
  }
  std::string timeZoneID() const override { return localTimeZoneName(); }
};

}  // namespace

const FleetCalendar& FleetCalendar::current() {
  static const LocalCalendar calendar;
  return calendar;
}

}  // namespace oskel::engine
