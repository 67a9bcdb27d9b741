/*
 * Pins down the contract of the hourly output builder through its public calls alone. Events go in
 * by the clock, compacted or one-pass route, and the tests read back the day and session
 * partitions and the set of changed keys. The three routes differ on purpose in whether they fill
 * the day total, fill an hour or mark a key, so most cases check what stays absent as well as what
 * appears.
 */
#include "engine/core/tokens/hourly_output_builder.h"

#include <gtest/gtest.h>

#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {
namespace {

using B = OutputTimestampBasis;

const TokenSessionKey kSession{AgentKind::claude, "/root", "s1"};
const TokenModelKey kModel{"anthropic", "opus"};

// Dereferences the calendar's answer unchecked, so pass only civil times that exist.
Instant utc(int y, int m, int d, int h, int mi = 0, int s = 0) {
  return *TokenCalendar::utc().instant(y, m, d, h, mi, s);
}

TEST(HourlyOutputBuilder, HourEdges) {
  EXPECT_EQ(*HourlyOutputBuilder::hourStart(utc(2024, 5, 1, 10, 59, 59) + 0.9),
            utc(2024, 5, 1, 10));
  EXPECT_EQ(*HourlyOutputBuilder::hourStart(utc(2024, 5, 1, 11)), utc(2024, 5, 1, 11));
  // One second before the epoch belongs to the hour starting at -3600; rounding toward zero would
  // give 0, an hour that starts after the event.
  EXPECT_EQ(*HourlyOutputBuilder::hourStart(Instant::fromUnixSeconds(-1)),
            Instant::fromUnixSeconds(-3600));
  EXPECT_FALSE(HourlyOutputBuilder::hourStart(Instant{std::numeric_limits<double>::quiet_NaN()}));

  // 00:10 on 2024-05-02 at UTC+05:30 is 18:40 UTC the day before, but the
  // day is the caller's.
  HourlyOutputBuilder builder("Asia/Kolkata");
  auto local = *TokenCalendar::named("Asia/Kolkata")->instant(2024, 5, 2, 0, 10);
  builder.addClock(kSession, "2024-05-02", kModel, 50, local, B::assistantMessage);
  auto days = builder.dayOutput();
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].day, "2024-05-02");
  EXPECT_EQ(days[0].timeZoneID, "Asia/Kolkata");
  // 18:40 UTC falls into the 18:00 hour of May 1, while the entry stays under May 2.
  ASSERT_EQ(days[0].partition.hours.size(), 1u);
  EXPECT_EQ(days[0].partition.hours[0].start, utc(2024, 5, 1, 18));
  // Clock events leave the total unknown rather than 0 or 50.
  EXPECT_FALSE(days[0].partition.total);
}

TEST(HourlyOutputBuilder, ClockEventsComeAndGo) {
  HourlyOutputBuilder builder("UTC");
  // Neither event can be placed, one for its zero output and one for its missing time, yet both
  // mark the same key, which the set holds once.
  builder.addClock(kSession, "2024-05-01", kModel, 0, utc(2024, 5, 1, 9), B::assistantMessage);
  builder.addClock(kSession, "2024-05-01", kModel, 10, std::nullopt, B::assistantMessage);
  EXPECT_TRUE(builder.dayOutput().empty());
  EXPECT_EQ(builder.changedKeys(), (std::set<HourlyDayKey>{{"2024-05-01", "UTC", kModel}}));

  builder.addClock(kSession, "2024-05-01", kModel, 120, utc(2024, 5, 1, 9), B::assistantMessage);
  EXPECT_EQ(builder.sessionOutput().size(), 1u);
  // Taking the 120 out again empties the hour, and with no hour and no total left both the session
  // and the day drop out of the output.
  builder.addClock(kSession, "2024-05-01", kModel, -120, utc(2024, 5, 1, 9), B::assistantMessage);
  EXPECT_TRUE(builder.sessionOutput().empty());
  EXPECT_TRUE(builder.dayOutput().empty());

  // The empty day adds no day entry and no key; the one key still counted is that of 2024-05-01
  // from above.
  builder.addClock(kSession, "", kModel, 5, utc(2024, 5, 1, 9), B::assistantMessage);
  EXPECT_TRUE(builder.dayOutput().empty());
  EXPECT_EQ(builder.changedKeys().size(), 1u);
}

TEST(HourlyOutputBuilder, CompactEventsAndWindows) {
  HourlyOutputBuilder builder("UTC");
  builder.addCompact(kSession, "2024-05-01", kModel, 300,
                     {{utc(2024, 5, 1, 10), 200}, {utc(2024, 5, 1, 11), 100}});
  auto day = builder.dayOutput().at(0).partition;
  EXPECT_EQ(day.total, 300);
  ASSERT_EQ(day.hours.size(), 2u);
  // Hours of a compacted event carry no basis of their own and are filed under assistantMessage.
  EXPECT_EQ(day.hours[0].bases, (std::map<B, std::int64_t>{{B::assistantMessage, 200}}));
  // Unlike clock events, compacted ones don't mark their key as changed.
  EXPECT_TRUE(builder.changedKeys().empty());

  HourlyOutputBuilder noTotal("UTC");
  // A compacted event without an output makes the total known at 0, even though its hour holds
  // 200.
  noTotal.addCompact(kSession, "2024-05-01", kModel, std::nullopt, {{utc(2024, 5, 1, 10), 200}});
  EXPECT_EQ(noTotal.dayOutput().at(0).partition.total, 0);

  HourlyOutputBuilder windowed("UTC", std::set<std::string>{"2024-05-01"});
  // This day lies outside the window, so the event leaves neither an entry nor a changed key. The
  // compacted event after it is accepted and gives a day entry from its total alone, without
  // hours.
  windowed.addClock(kSession, "2024-05-02", kModel, 7, utc(2024, 5, 2, 1), B::assistantMessage);
  windowed.addCompact(kSession, "2024-05-01", kModel, 3, {});
  EXPECT_TRUE(windowed.sessionOutput().empty());
  EXPECT_EQ(windowed.dayOutput().size(), 1u);
  EXPECT_TRUE(windowed.changedKeys().empty());

  HourlyOutputBuilder narrowed("UTC");
  narrowed.add(kSession, "2024-05-01", kModel, 1, utc(2024, 5, 1, 1), B::assistantMessage);
  narrowed.add(kSession, "2024-05-02", kModel, 1, utc(2024, 5, 2, 1), B::assistantMessage);
  // Narrowing also discards what was already gathered: the day outside the window and all session
  // figures.
  narrowed.retain(std::set<std::string>{"2024-05-02"});
  EXPECT_TRUE(narrowed.sessionOutput().empty());
  ASSERT_EQ(narrowed.dayOutput().size(), 1u);
  EXPECT_EQ(narrowed.dayOutput()[0].day, "2024-05-02");
}

TEST(HourlyOutputBuilder, OnePassAddAndOrder) {
  HourlyOutputBuilder builder("UTC");
  const TokenModelKey noProvider{std::nullopt, "zeta"};
  builder.add(kSession, "2024-05-02", kModel, 0, utc(2024, 5, 2, 1), B::assistantMessage);
  builder.add(kSession, "2024-05-02", kModel, 50, utc(2024, 5, 2, 1), std::nullopt);
  builder.add(kSession, "2024-05-01", kModel, 5, utc(2024, 5, 1, 1), B::messageCreated);
  builder.add(kSession, "2024-05-02", noProvider, 5, utc(2024, 5, 2, 1), B::messageCreated);

  auto days = builder.dayOutput();
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].day, "2024-05-01");
  // Within May 2 the model with no provider comes before "anthropic", although "zeta" sorts after
  // "opus".
  EXPECT_EQ(days[1].model, noProvider);
  // The total is 0 + 50, but neither event reaches an hour: the first has no output, the second no
  // basis.
  EXPECT_EQ(days[2].partition.total, 50);
  EXPECT_TRUE(days[2].partition.hours.empty());

  auto sessions = builder.sessionOutput();
  ASSERT_EQ(sessions.size(), 1u);
  // 0 + 50 + 5 + 5 over both days and models; only the two events of 5 have hours.
  EXPECT_EQ(sessions[0].partition.total, 60);
  ASSERT_EQ(sessions[0].partition.hours.size(), 2u);
  EXPECT_EQ(sessions[0].partition.hours[0].start, utc(2024, 5, 1, 1));
}

TEST(HourlyOutputBuilder, SumsWrap) {
  HourlyOutputBuilder builder("UTC");
  const auto max = std::numeric_limits<std::int64_t>::max();
  builder.add(kSession, "2024-05-01", kModel, max, utc(2024, 5, 1, 1), B::assistantMessage);
  // With two different bases each amount fits its own slot, so the wrap happens where the hour
  // adds up its bases: twice the maximum is 2^64 - 2, which reads as -2.
  builder.add(kSession, "2024-05-01", kModel, max, utc(2024, 5, 1, 1), B::messageCreated);
  auto hour = builder.dayOutput().at(0).partition.hours.at(0);
  EXPECT_EQ(hour.output, -2);
}

}  // namespace
}  // namespace oskel::engine
