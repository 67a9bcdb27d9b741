/*
 * Converts between instants and local calendar fields, either through a zone of the date library
 * or through a fixed offset when the zone pointer is null. fields() and instant() do the
 * conversion; startOfDay() and addingDays() take an instant apart with the one and rebuild it with
 * the other. Zone lookups first prepare the database, and failures come back as absent values or
 * as UTC.
 */
#include "engine/core/tokens/token_calendar.h"

#include <date/tz.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace oskel::engine {

// Points the date library at its zone database before the first zone is
// looked up; lives beside the OS seam (Linux: the system's own database).
void prepareZoneDatabase();

namespace {

using std::chrono::seconds;
using LocalSeconds = date::local_time<seconds>;

// Years -9999 to 9999 lie well inside both the date library's range and the
// exact range of a double.
constexpr double kLimitSeconds = 315'000'000'000.0;
constexpr std::int64_t kMinYear = -9999;
constexpr std::int64_t kMaxYear = 9999;

void prepareZoneDatabaseOnce() {
  // A function-local static is initialized once even when several threads arrive together; the
  // comma turns the void call into a value to store.
  static const bool prepared = (prepareZoneDatabase(), true);
  (void)prepared;
}

const date::time_zone* locate(std::string_view name) {
  prepareZoneDatabaseOnce();
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    // The library throws for an unknown name as well as for an unreadable database; callers see
    // null for both.
    return nullptr;
  }
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // Division in C++ rounds toward zero, so a negative inexact quotient needs one less: -1 / 12
  // gives 0, but the floor is -1.
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

TokenCalendar TokenCalendar::utc() {
  return TokenCalendar(nullptr, 0, "UTC");
}

TokenCalendar TokenCalendar::current() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name(tz);
    // POSIX allows a leading colon before the zone name in TZ.
    if (name.front() == ':') name.remove_prefix(1);
    if (auto calendar = named(name)) return *calendar;
  }
  prepareZoneDatabaseOnce();
  try {
    if (const auto* zone = date::current_zone())
      return TokenCalendar(zone, 0, std::string(zone->name()));
  } catch (const std::exception&) {
  }
  return utc();
}

std::optional<TokenCalendar> TokenCalendar::named(std::string_view zoneID) {
  const auto* zone = locate(zoneID);
  if (!zone) return std::nullopt;
  return TokenCalendar(zone, 0, std::string(zone->name()));
}

std::optional<TokenCalendar> TokenCalendar::fixedOffset(int offsetSeconds) {
  if (std::abs(offsetSeconds) > 86'400) return std::nullopt;
  if (offsetSeconds == 0) return utc();
  const int magnitude = std::abs(offsetSeconds);
  char id[32];
  // An offset of 19800 gives GMT+0530 and -12600 gives GMT-0330.
  std::snprintf(id, sizeof id, "GMT%c%02d%02d", offsetSeconds < 0 ? '-' : '+', magnitude / 3600,
                magnitude / 60 % 60);
  return TokenCalendar(nullptr, offsetSeconds, id);
}

std::optional<TokenCalendar::Fields> TokenCalendar::fields(Instant t) const {
  const double unix = t.unixSeconds();
  if (!std::isfinite(unix) || std::fabs(unix) > kLimitSeconds) return std::nullopt;
  // Rounded down, not toward zero, so that -0.5 falls in second -1, which is 1969-12-31 23:59:59
  // in UTC.
  const date::sys_seconds sys{seconds{static_cast<std::int64_t>(std::floor(unix))}};
  const LocalSeconds local =
      zone_ ? zone_->to_local(sys) : LocalSeconds{sys.time_since_epoch() + seconds{offset_}};
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> time{local - day};
  Fields f;
  f.year = static_cast<int>(ymd.year());
  f.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  f.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  f.hour = static_cast<int>(time.hours().count());
  f.minute = static_cast<int>(time.minutes().count());
  f.second = static_cast<int>(time.seconds().count());
  return f;
}

std::optional<Instant> TokenCalendar::instant(std::int64_t year, std::int64_t month,
                                              std::int64_t day, std::int64_t hour,
                                              std::int64_t minute, std::int64_t second) const {
  // Refuse numbers whose carry could leave the supported years before the
  // arithmetic below could overflow.
  constexpr std::int64_t kBig = 1'000'000'000;
  // One year of slack on each side lets a carry lead back: year 10000 with month 0 is December
  // 9999.
  if (year < kMinYear - 1 || year > kMaxYear + 1 || std::llabs(month) > kBig ||
      std::llabs(day) > kBig || std::llabs(hour) > kBig || std::llabs(minute) > kBig ||
      std::llabs(second) > kBig)
    return std::nullopt;
  // Months are counted from year 0 so that the carry is one floor division. Month 0 of 2024 gives
  // 24287, hence year 2023 and month 24287 - 24276 + 1 = 12.
  const std::int64_t months = year * 12 + (month - 1);
  const std::int64_t normalYear = floorDiv(months, 12);
  const auto normalMonth = static_cast<unsigned>(months - normalYear * 12 + 1);
  if (normalYear < kMinYear - 1 || normalYear > kMaxYear + 1) return std::nullopt;
  const date::local_days firstOfMonth{date::year(static_cast<int>(normalYear)) /
                                      date::month(normalMonth) / date::day(1)};
  // Days and times carry by plain addition to the first of the month: day 0 of March 2024 is one
  // day before March 1, so February 29.
  const std::int64_t secondsIntoMonth = (day - 1) * 86'400 + hour * 3600 + minute * 60 + second;
  const LocalSeconds local =
      LocalSeconds{firstOfMonth.time_since_epoch()} + seconds{secondsIntoMonth};
  std::int64_t unix = 0;
  if (!zone_) {
    unix = (local.time_since_epoch() - seconds{offset_}).count();
  } else {
    const auto info = zone_->get_info(local);
    // A skipped time reads with the offset in force before the change, which
    // moves it forward by the size of the change.
    const auto offset = info.first.offset;
    unix = (local.time_since_epoch() - offset).count();
  }
  // The same bound as in fields(), so an instant returned here can be read back there.
  if (std::llabs(unix) > static_cast<std::int64_t>(kLimitSeconds)) return std::nullopt;
  return Instant::fromUnixSeconds(static_cast<double>(unix));
}

std::optional<Instant> TokenCalendar::startOfDay(Instant t) const {
  auto f = fields(t);
  if (!f) return std::nullopt;
  // Where a clock change skips midnight, instant() moves it forward to the first time that exists
  // on that day.
  return instant(f->year, f->month, f->day);
}

std::optional<Instant> TokenCalendar::addingDays(Instant t, std::int64_t days) const {
  auto f = fields(t);
  if (!f) return std::nullopt;
  // The fields hold whole seconds, so the fraction is set aside here and added back after the
  // move.
  const double fraction = t.unixSeconds() - std::floor(t.unixSeconds());
  auto moved = instant(f->year, f->month, f->day + days, f->hour, f->minute, f->second);
  if (!moved) return std::nullopt;
  return *moved + fraction;
}

}  // namespace oskel::engine
