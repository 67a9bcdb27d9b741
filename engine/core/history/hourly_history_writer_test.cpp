/*
 * Drives the writer against a scratch SQLite database and checks the rows, the recovery record,
 * the restart status and the day projection. Small builders nest an hour in a day and a day in a
 * source report, and the fixture pairs a migrated database with a log of the SQL that ran. Tests
 * that count writes clear the log just before the update they measure. A second writer on the same
 * database stands for a restarted program, since it starts with no memory. The carry and
 * projection tests call the arithmetic directly, without a database.
 */
#include "engine/core/history/hourly_history_writer.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/scratch_folder.h"
#include "engine/core/history/history_schema.h"

namespace oskel::engine {
namespace {

using V = HistorySQLValue;
using Basis = OutputTimestampBasis;

const TokenCalendar kUtcCalendar = TokenCalendar::utc();
// Test hours are offsets from this instant, so hourAt(6, 30) starts at 06:00 UTC whatever the
// machine's zone.
const Instant kMidnight = *kUtcCalendar.instant(2026, 3, 2);  // a Monday, 00:00 UTC

// The single basis carries the hour's whole output, so the two agree. A test that needs several
// bases builds its hour by hand.
TokenOutputHour hourAt(int hour, std::int64_t output, Basis basis = Basis::assistantMessage) {
  return TokenOutputHour{kMidnight + hour * 3600.0, {}, output, {{basis, output}}};
}

// `total` is not checked against the hours: 1000 with hours of 400 and 300 leaves 300 that belongs
// to no hour. A null total means not reported, which differs from 0.
DayHourlyOutput dayOf(std::string day, std::optional<std::int64_t> total,
                      std::vector<TokenOutputHour> hours) {
  return DayHourlyOutput{std::move(day), "UTC", {}, {total, std::move(hours)}};
}

// The fixed instance makes successive reports look like one running source, so a follow-up needs a
// new revision to count as work. Restart, cache and changed-key fields stay unset, and tests fill
// them in.
TokenRecordSnapshot report(std::string checkpoint, std::uint64_t revision,
                           std::vector<DayHourlyOutput> days, AgentKind kind = AgentKind::claude) {
  TokenHourlyOutput h;
  h.instance = "instance-1";
  h.revision = revision;
  h.checkpoint = std::move(checkpoint);
  h.days = std::move(days);
  h.reportingTimeZoneID = "UTC";
  TokenRecordSnapshot s;
  s.kind = kind;
  s.capturedAt = kMidnight + 86000;
  s.hourlyOutput = h;
  return s;
}

// Member order matters: `db` is destroyed before `folder`, so the database goes before the
// directory that holds its file. The callback captures `this`, so the fixture must stay where it
// was built.
struct WriterFile {
  base::testing::ScratchFolder folder;
  HistoryDatabase db{folder / "history.sqlite", false};
  HourlyHistoryWriter writer;
  std::vector<std::string> statements;
  WriterFile() {
    HistorySchema::migrate(db);
    // Installed after the migration, so schema statements never enter the log.
    db.setQueryMeasurement([this](const std::string& sql, const std::vector<V>&, double,
                                  std::int64_t) { statements.push_back(sql); });
  }
  std::int64_t count(const std::string& sql) { return *db.query(sql)[0][0].asInteger(); }
  // Matches the start of the SQL text exactly, so rewording the writer's statements changes these
  // counts.
  std::size_t writes(const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(statements.begin(), statements.end(),
                      [&](const std::string& s) { return s.starts_with(prefix); }));
  }
};

TEST(HourlyHistoryWriterTest, FirstReportWritesDayRowsHoursAndCheckpoint) {
  WriterFile f;
  EXPECT_EQ(f.writer.recoveryStatus(AgentKind::claude), "not-loaded");
  auto r = report("cp-1", 1,
                  {dayOf("2026-03-02", 1000, {hourAt(1, 400), hourAt(2, 300)}),
                   dayOf("2026-03-01", std::nullopt, {})});
  EXPECT_TRUE(f.writer.needsUpdate({r}));
  f.writer.update({r}, f.db);
  EXPECT_EQ(f.writer.recoveryStatus(AgentKind::claude), "no-restart-proof");
  auto dayRow = f.db.query(
      "SELECT output,total_output FROM hourly_output WHERE day='2026-03-02' AND hour_us=?",
      {V::integer(HourlyHistoryWriter::kDayRowMarker)});
  // A day row keeps in `output` what no hour accounts for: 1000 - 400 - 300 = 300.
  EXPECT_EQ(dayRow[0], (HistoryRow{V::integer(300), V::integer(1000)}));
  auto noTotal = f.db.query("SELECT output,total_output FROM hourly_output WHERE day='2026-03-01'");
  // Without a total there is no remainder to work out, so the row holds 0 and the total stays
  // NULL.
  EXPECT_EQ(noTotal[0], (HistoryRow{V::integer(0), V::null()}));
  // Two day rows plus two hour rows.
  EXPECT_EQ(f.count("SELECT count(*) FROM hourly_output"), 4);
  EXPECT_EQ(f.db.query("SELECT value FROM metadata WHERE key='hourly-checkpoint:claude'")[0][0],
            V::text("cp-1"));
  // Bases are stored as one flat array of name and count. The day rows' marker is negative, so
  // `hour_us>0` leaves them out.
  EXPECT_EQ(f.db.query("SELECT bases_json FROM hourly_output WHERE hour_us>0 LIMIT 1")[0][0],
            V::text(R"(["assistantMessage",400])"));

  // The same revision again is no work at all.
  EXPECT_FALSE(f.writer.needsUpdate({r}));
  f.statements.clear();
  f.writer.update({r}, f.db);
  EXPECT_TRUE(f.statements.empty());
}

TEST(HourlyHistoryWriterTest, OnlyChangedHoursAreRewrittenAndVanishedOnesDeleted) {
  WriterFile f;
  f.writer.update(
      {report("cp-1", 1,
              {dayOf("2026-03-02", 1000, {hourAt(1, 400), hourAt(2, 300), hourAt(3, 10)})})},
      f.db);
  f.statements.clear();
  auto next = report("cp-2", 2, {dayOf("2026-03-02", 1000, {hourAt(1, 400), hourAt(2, 350)})});
  f.writer.update({next}, f.db);
  // The total is still 1000, but the remainder falls from 290 to 250, so the day row changes along
  // with hour 2. Hour 1 is left alone.
  EXPECT_EQ(f.writes("INSERT INTO hourly_output"), 2u);  // the day row and hour 2
  EXPECT_EQ(f.writes("DELETE FROM hourly_output"), 1u);  // hour 3
  EXPECT_EQ(f.count("SELECT count(*) FROM hourly_output"), 3);

  // A day the source names as changed and no longer reports loses its rows.
  auto gone = report("cp-3", 3, {});
  // Naming the key is what permits the deletion. An empty day list alone removes nothing, as the
  // next test shows.
  gone.hourlyOutput->changedKeys = std::set<HourlyDayKey>{{"2026-03-02", "UTC", {}}};
  f.writer.update({gone}, f.db);
  EXPECT_EQ(f.count("SELECT count(*) FROM hourly_output"), 0);
}

TEST(HourlyHistoryWriterTest, AReportThatNamesNoDaysKeepsTheStoredOnes) {
  WriterFile f;
  f.writer.update({report("cp-1", 1, {dayOf("2026-03-02", 50, {hourAt(1, 50)})})}, f.db);
  f.writer.update({report("cp-2", 2, {})}, f.db);
  EXPECT_EQ(f.count("SELECT count(*) FROM hourly_output"), 2);
  // A later store still sees the day.
  auto days = HourlyHistoryWriter::load(AgentKind::claude, f.db, std::nullopt, std::nullopt);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].partition.total, 50);
}

TEST(HourlyHistoryWriterTest, RestartsReconcileThroughCheckpointsAndRecoveryRecords) {
  WriterFile f;
  auto first = report("cp-1", 1, {dayOf("2026-03-02", 100, {hourAt(1, 60), hourAt(2, 40)})});
  first.hourlyOutput->cacheCheckpoint = "cp-1";  // the source's cache reached this report
  f.writer.update({first}, f.db);
  auto recovery = HourlyHistoryWriter::loadRecovery(AgentKind::claude, f.db);
  ASSERT_TRUE(recovery);
  EXPECT_TRUE(recovery->partitioned);
  EXPECT_EQ(recovery->recovery.checkpoint, "cp-1");
  EXPECT_EQ(recovery->recovery.days.size(), 1u);

  // A restarted source rebuilt only hour 1 from its cache: the rest is carried.
  auto restart = report("cp-9", 1, {dayOf("2026-03-02", 100, {hourAt(1, 60)})});
  restart.hourlyOutput->instance = "instance-2";
  restart.hourlyOutput->restartCheckpoint = "cp-1";
  // The baseline is what the source rebuilt from its cache. The carry is the saved days minus
  // this: hour 1 cancels out (60 - 60) and hour 2 keeps its 40.
  restart.hourlyOutput->restartDays = {dayOf("2026-03-02", 100, {hourAt(1, 60)})};
  HourlyHistoryWriter again;
  again.update({restart}, f.db);
  EXPECT_EQ(again.recoveryStatus(AgentKind::claude), "current-prefix-matched");
  auto days = HourlyHistoryWriter::load(AgentKind::claude, f.db, std::nullopt, std::nullopt);
  ASSERT_EQ(days[0].partition.hours.size(), 2u);  // hour 2 came back from the carry
  EXPECT_EQ(days[0].partition.hours[1].output, 40);

  HourlyHistoryWriter mismatched;
  // A day total of 999 against the saved 100 shows that the two do not describe the same state, so
  // no carry is built.
  restart.hourlyOutput->restartDays = {dayOf("2026-03-02", 999, {})};
  restart.hourlyOutput->instance = "instance-3";
  mismatched.update({restart}, f.db);
  EXPECT_EQ(mismatched.recoveryStatus(AgentKind::claude), "baseline-totals-mismatch");
}

TEST(HourlyHistoryWriterTest, CarryArithmetic) {
  HourlyHistoryWriter w;
  auto saved = dayOf("2026-03-02", 100, {hourAt(1, 60), hourAt(2, 40)});
  // The baseline may not exceed what was saved: 60 - 61 would leave a negative hour.
  EXPECT_FALSE(w.restoredCarry({saved}, {dayOf("2026-03-02", 100, {hourAt(1, 61)})}));
  auto carry = w.restoredCarry({saved}, {dayOf("2026-03-02", 100, {hourAt(1, 60)})});
  ASSERT_TRUE(carry);
  EXPECT_EQ(carry->front().partition.hours, (std::vector<TokenOutputHour>{hourAt(2, 40)}));

  TokenHourlyOutput h;
  h.restartCheckpoint = "cp";
  auto live = dayOf("2026-03-02", 1000, {hourAt(1, 700)});
  // `restoredCarry` above only returned its result and stored nothing in the writer, so the live
  // day passes through unchanged.
  EXPECT_EQ(w.merged(live, h, AgentKind::claude), live);  // no carry for the client yet
  // Two numbers do not make a full date, so the key is not kept.
  EXPECT_FALSE(HourlyHistoryWriter::retained({"2026-03", "UTC", {}}, TimeInterval{kMidnight, 1}));
  // This one-second window would drop a UTC day. The day is kept because its zone cannot be
  // resolved.
  EXPECT_TRUE(HourlyHistoryWriter::retained({"2026-03-02", "No/Such_Zone", {}},
                                            TimeInterval{kMidnight, 1}));
  // The day counts as inside once the window reaches its noon, end included: 43200 seconds keep it
  // and 43199 drop it.
  EXPECT_TRUE(
      HourlyHistoryWriter::retained({"2026-03-02", "UTC", {}}, TimeInterval{kMidnight, 12 * 3600}));
  EXPECT_FALSE(HourlyHistoryWriter::retained({"2026-03-02", "UTC", {}},
                                             TimeInterval{kMidnight, 12 * 3600 - 1}));
  EXPECT_NE(HourlyHistoryWriter::recoveryPartitionKey({"2026-03-02", "America/New_York", {}},
                                                      AgentKind::codex)
                .find("America\\/New_York"),
            std::string::npos);
}

TEST(HourlyHistoryWriterTest, ProjectionSlotsFollowTheLocalDay) {
  auto newYork = *TokenCalendar::named("America/New_York");
  std::map<AgentKind, std::vector<DayHourlyOutput>> none;
  // Clocks skip an hour on this date and repeat one on 3 November, hence 23 and 25 slots.
  EXPECT_EQ(HourlyHistoryWriter::project(none, *newYork.instant(2024, 3, 10, 12), newYork,
                                         std::nullopt, false)
                .hours.size(),
            23u);
  EXPECT_EQ(HourlyHistoryWriter::project(none, *newYork.instant(2024, 11, 3, 12), newYork,
                                         std::nullopt, false)
                .hours.size(),
            25u);
  auto ordinary = HourlyHistoryWriter::project(none, kMidnight + 5, kUtcCalendar,
                                               std::vector<TokenRecordSnapshot>{}, false);
  EXPECT_EQ(ordinary.hours.size(), 24u);
  EXPECT_TRUE(ordinary.coverage.timeZoneRebucketExact);
  EXPECT_EQ(ordinary.coverage.clients.size(), 5u);
  // An hour without data has no amount at all, rather than an amount of 0.
  EXPECT_FALSE(ordinary.hours[0].output);

  // Hours cut in universal time do not fit a +05:30 day's slots.
  std::map<AgentKind, std::vector<DayHourlyOutput>> days{
      {AgentKind::claude, {dayOf("2026-03-02", 30, {hourAt(6, 30)})}}};
  auto kolkata = *TokenCalendar::named("Asia/Kolkata");
  // 06:00 UTC is 11:30 in Kolkata, so the stored hour straddles two local slots and is assigned to
  // neither.
  auto shifted =
      HourlyHistoryWriter::project(days, kMidnight + 6 * 3600, kolkata, std::nullopt, true);
  EXPECT_FALSE(shifted.coverage.timeZoneRebucketExact);
  EXPECT_EQ(shifted.coverage.attributedOutput, 0);

  auto utcDay = HourlyHistoryWriter::project(days, kMidnight, kUtcCalendar, std::nullopt, true);
  ASSERT_TRUE(utcDay.hours[6].output);
  // Stored rows give a lower bound even when the hours cover the whole total, here 30 of 30.
  EXPECT_EQ(*utcDay.hours[6].output, (Amount{30, MeasureQuality::lowerBound}));
  EXPECT_EQ(utcDay.coverage.clients[0].reportedOutput, 30);

  // More hours than reported: the client's hours are thrown away.
  days[AgentKind::claude][0].partition.total = 10;
  auto over = HourlyHistoryWriter::project(days, kMidnight, kUtcCalendar, std::nullopt, true);
  EXPECT_EQ(over.coverage.clients[0].attributedOutput, 0);
  // 30 in hours exceeds the total of 10, so the whole 10 becomes unattributed.
  EXPECT_EQ(over.coverage.clients[0].unattributedOutput, 10);
  EXPECT_FALSE(over.coverage.timeZoneRebucketExact);
}

// Stored counts another program damaged: sums past the 64-bit range are
// refused (the client counts nothing, the carry is not built), never wrapped.
TEST(HourlyHistoryWriterTest, CountsOutOfRangeAreRefusedNotWrapped) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Each client fails differently. Claude's hours overflow within one day; Codex's two days are
  // fine alone but overflow when added; Devin's hours do sum to its total of 40, but one is
  // negative. OpenCode is the valid control.
  std::map<AgentKind, std::vector<DayHourlyOutput>> days{
      {AgentKind::claude, {dayOf("2026-03-02", std::nullopt, {hourAt(1, kMax), hourAt(2, 5)})}},
      {AgentKind::codex,
       {dayOf("2026-03-02", kMax, {hourAt(1, kMax)}), dayOf("2026-03-02", kMax, {hourAt(1, 1)})}},
      {AgentKind::devin, {dayOf("2026-03-02", 40, {hourAt(3, -10), hourAt(4, 50)})}},
      {AgentKind::opencode, {dayOf("2026-03-02", 7, {hourAt(5, 7)})}}};
  auto p = HourlyHistoryWriter::project(days, kMidnight, kUtcCalendar, std::nullopt, true);
  ASSERT_EQ(p.coverage.clients.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.coverage.clients[i].attributedOutput, 0) << i;
  EXPECT_FALSE(p.coverage.clients[1].reportedOutput);  // two totals that overflow together
  // Devin's report still counts as reported: 40 + 7 reported, 7 attributed.
  ASSERT_TRUE(p.coverage.unattributedOutput);
  // 47 reported minus 7 attributed. Claude has no total and Codex's overflowed, so neither adds to
  // the 47.
  EXPECT_EQ(*p.coverage.unattributedOutput, 40);
  EXPECT_EQ(p.coverage.clients[3].attributedOutput, 7);
  EXPECT_EQ(p.coverage.attributedOutput, 7);
  EXPECT_FALSE(p.coverage.timeZoneRebucketExact);

  HourlyHistoryWriter w;
  // The bases overflow together although the hour's own output is only 2. Both days total 9, so a
  // totals mismatch cannot be the reason for the refusal.
  TokenOutputHour both{
      kMidnight + 3600, {}, 2, {{Basis::assistantMessage, kMax}, {Basis::tokenCountEvent, 5}}};
  EXPECT_FALSE(w.restoredCarry({dayOf("2026-03-02", 9, {both})}, {dayOf("2026-03-02", 9, {})}));
}

}  // namespace
}  // namespace oskel::engine
