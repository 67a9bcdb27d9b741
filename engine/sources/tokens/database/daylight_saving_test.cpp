// Day tables under the machine's own zone. CTest runs this file once per
// zone with TZ set; without TZ the tests are skipped.

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/analytics/token_analytics_engine.h"
#include "engine/core/tokens/token_usage_timestamp.h"
#include "engine/sources/tokens/database/database_token_projections.h"

namespace oskel::engine {
namespace {

// Expected values for one zone, written out by hand so that the calendar is not checked against
// its own results. Days are {year, month, day}.
struct ZoneTable {
  const char* zone;
  int shortDay[3];  // the day the clocks go forward
  double shortHours;
  int longDay[3];  // the day they go back
  double longHours;
  const char* firstOneThirtyUTC;  // 01:30 on the long day, first occurrence
  const char* dayOfInstant;       // the local day of 2024-03-10T04:30:00Z
};

// Lord Howe shifts by half an hour, which catches code that assumes whole hours, and its short day
// comes late in the year because it lies in the south. UTC has no change, so both its days last 24
// hours and serve as the control.
const ZoneTable kZones[] = {
    {"America/New_York",
     {2024, 3, 10},
     23,
     {2024, 11, 3},
     25,
     "2024-11-03T05:30:00Z",
     "2024-03-09"},
    {"Europe/Berlin", {2024, 3, 31}, 23, {2024, 10, 27}, 25, "2024-10-26T23:30:00Z", "2024-03-10"},
    {"Australia/Lord_Howe",
     {2024, 10, 6},
     23.5,
     {2024, 4, 7},
     24.5,
     "2024-04-06T14:30:00Z",
     "2024-03-10"},
    {"UTC", {2024, 3, 10}, 24, {2024, 11, 3}, 24, "2024-11-03T01:30:00Z", "2024-03-10"},
};

class DaylightSaving : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Skipping or failing fatally in `SetUp` keeps the test body from running, so the bodies can
    // use `table` without a null check.
    if (tz == nullptr) GTEST_SKIP() << "run by CTest with TZ set";
    for (const auto& z : kZones) {
      if (std::string_view(z.zone) == tz) table = &z;
    }
    // A zone that is set but missing from the table is a failure, not a skip; otherwise a mistyped
    // zone in the test setup would go unnoticed.
    ASSERT_NE(table, nullptr) << tz;
  }
  // The result is dereferenced unchecked, so it must be a time that exists on that local day. The
  // tests use midnight, 01:30 and noon.
  Instant local(const int (&d)[3], int hour = 0, int minute = 0) const {
    return *calendar.instant(d[0], d[1], d[2], hour, minute);
  }
  static Instant iso(const char* text) { return *TokenUsageTimestamp::parseHistoricalISO(text); }

  const ZoneTable* table = nullptr;
  TokenCalendar calendar = TokenCalendar::current();
};

TEST_F(DaylightSaving, DayLengthsAndRepeatedTimes) {
  EXPECT_EQ(calendar.timeZoneID(), table->zone);
  // Steps one calendar day from local midnight and measures the elapsed seconds, so a day with a
  // clock change shows its real length, such as 23 hours for New York on 10 March.
  const auto hours = [&](const int(&d)[3]) {
    const Instant start = local(d);
    return (*calendar.addingDays(start, 1) - start) / 3600;
  };
  EXPECT_EQ(hours(table->shortDay), table->shortHours);
  EXPECT_EQ(hours(table->longDay), table->longHours);
  // Where 01:30 happens twice, the calendar must choose the earlier one: in New York that is 05:30
  // UTC, still on summer time, and not 06:30.
  EXPECT_EQ(local(table->longDay, 1, 30), iso(table->firstOneThirtyUTC));
  // The same instant falls on different local days: 04:30 UTC is 23:30 on 9 March in New York but
  // already 10 March in the other zones.
  EXPECT_EQ(TokenUsageTimestamp::dayKey(iso("2024-03-10T04:30:00Z"), calendar),
            table->dayOfInstant);
}

TEST_F(DaylightSaving, HourlyWindowSpansTwoLocalDays) {
  DatabaseTokenProjections projections(AgentKind::devin, calendar, {"Devin", "none", true});
  const auto window = [&](const int(&changed)[3]) {
    // Noon on the day after the change makes the changed day the first of the window's two days. A
    // window of a fixed 48 hours would fail in the zones that change their clocks.
    const Instant at = *calendar.addingDays(local(changed, 12), 1);
    return projections
               .hourlyProjection({}, {}, at,
                                 [](const std::string&) {
                                   // No root has a state here; the window must come from the day
                                   // alone, even with nothing to count.
                                   return std::optional<DatabaseTokenProjections::RootView>();
                                 })
               .window->duration /
           3600;
  };
  EXPECT_EQ(window(table->shortDay), table->shortHours + 24);  // 47 hours where a day has 23
  EXPECT_EQ(window(table->longDay), table->longHours + 24);    // 49 where it has 25
}

TEST_F(DaylightSaving, LastSevenDaysAcrossAChange) {
  // Three days after the change, so that the change lies inside the range. For New York this is 13
  // March, and the seven days run from 7 to 13 March.
  const Instant asOf = *calendar.addingDays(local(table->shortDay, 12), 3);
  TokenAnalyticsQuery query;
  query.preset = TokenAnalyticsQuery::Preset::last7Days;
  query.asOf = asOf;
  query.timeZone = table->zone;
  TokenAnalyticsSnapshot snapshot;
  snapshot.kind = AgentKind::devin;
  snapshot.capturedAt = asOf;
  snapshot.timeZoneIdentifier = table->zone;
  snapshot.isComplete = true;
  // The range includes the day of `asOf` itself, so its first day is six days back and the seventh
  // day back is the nearest one outside.
  const std::string first = TokenUsageTimestamp::dayKey(*calendar.addingDays(asOf, -6), calendar);
  const std::string before = TokenUsageTimestamp::dayKey(*calendar.addingDays(asOf, -7), calendar);
  // One bucket on each side of the range's start, each with a total of 1: a report that let the
  // earlier day in would show 2 and a second trend point.
  for (const auto& day : {first, before}) {
    TokenAnalyticsBucket b;
    b.key.session = TokenSessionKey{AgentKind::devin, "/r", "s"};
    b.key.day = day;
    b.tokens.total = 1;
    b.isComplete = true;
    snapshot.buckets.push_back(b);
  }
  const auto report = TokenAnalyticsEngine::report({snapshot}, query);
  EXPECT_EQ(report.rangeStartDay, first);
  EXPECT_EQ(report.rangeEndDay, TokenUsageTimestamp::dayKey(asOf, calendar));
  EXPECT_EQ(report.trend.size(), 1u);  // the eighth day back stays out
  EXPECT_EQ(report.measures.total.value, 1);
  // Seven local days, whatever their lengths: the range starts three days
  // before the change.
  EXPECT_EQ(first, TokenUsageTimestamp::dayKey(*calendar.addingDays(local(table->shortDay, 12), -3),
                                               calendar));
}

}  // namespace
}  // namespace oskel::engine
