/*
 * Runs the Devin token source against small databases written on the spot and checks what its
 * scans and snapshots report. The fixture holds a scratch home, a writer for the database and two
 * clocks; a test adds rows, scans, and compares sums worked out by hand. Snapshot questions are
 * answered from what the last scan left, so a scan comes before them. Counting database opens
 * shows when a scan was answered from memory or from the cache file instead of a read.
 */
#include "engine/sources/tokens/devin/devin_token_record_source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/tokens/token_test_support.h"
#include "engine/sources/tokens/database/database_token_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using engine::testing::utcTime;
using testing::devinMessage;
using testing::sqlText;

// The seams made here capture the fixture itself, so a source must not outlive the test that made
// it. Tests that write rows call makeDatabase() before node(), because node() uses the writer
// without checking it.
class DevinTokenSourceTest : public ::testing::Test {
 protected:
  DevinTokenSourceTest() {
    fs::create_directories(folder / "cache");
    // No remembered roots of other tests leak in: each test has its own home.
  }

  // Sources from one test share the cache folder and the open counter, so a second call acts as a
  // restart of the first source.
  std::unique_ptr<DevinTokenRecordSource> makeSource(bool withCache = true) {
    DevinTokenRecordSource::Seams seams;
    // With a fixed zone the day limits are the same on every machine.
    seams.calendar = TokenCalendar::utc();
    // No process's open files are looked up, so agents running on the test machine cannot affect
    // the result.
    seams.vnodePaths = [](std::int32_t) { return OpenFileInventory::Result::unavailable(); };
    seams.makeStore =
        [this](const std::string& url) -> DatabaseResult<std::shared_ptr<SessionDatabaseReading>> {
      // Counted before the attempt, so an open that fails counts too.
      ++opens;
      auto db = ReadOnlyDatabase::open(url);
      if (!db) return db.error();
      (*db)->setQueryWallLimitForTesting(60'000'000'000ULL);
      return std::shared_ptr<SessionDatabaseReading>(std::move(*db));
    };
    seams.wallClock = [this] { return wall; };
    auto source = std::make_unique<DevinTokenRecordSource>(
        withCache ? std::optional<std::string>(folder / "cache") : std::nullopt, seams);
    // Tests that want hourly output switch it on again before their first scan, since the switch
    // is read once per scan.
    source->setHourlyEnabled(false);
    return source;
  }

  std::string root() const { return folder / "home/.local/share/devin/cli"; }
  // Session keys and failure reasons carry this form of the path, so expectations are built from
  // it and not from root().
  std::string canonicalRoot() const { return canonicalRootPath(root()); }

  void makeDatabase() {
    fs::create_directories(root());
    writer = std::make_unique<testing::Writer>(root() + "/sessions.db");
    writer->exec(testing::kDevinSchema);
  }
  // The row number doubles as the node id, so it must be new on each call. Output is always 1
  // token, which leaves input as the figure to check.
  void node(std::int64_t rowID, const std::string& session, Instant at, std::int64_t input,
            const std::string& request = "") {
    const auto created = static_cast<std::int64_t>(at.unixSeconds());
    writer->exec(
        "INSERT INTO message_nodes VALUES (" + std::to_string(rowID) + "," + sqlText(session) +
        "," + std::to_string(rowID) + "," + std::to_string(created) + "," +
        sqlText(devinMessage(
            R"({"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":1})", request)) +
        ",NULL)");
  }

  TokenRecordSnapshot scan(DevinTokenRecordSource& source) {
    TokenRecordScanContext context;
    context.now = now;
    context.homeDirectory = folder / "home";
    return source.scan(context);
  }

  // Declared before the writer and so destroyed after it: the database is closed before its folder
  // goes.
  testing::ScratchFolder folder;
  std::unique_ptr<testing::Writer> writer;
  int opens = 0;
  Instant now = utcTime(2024, 5, 1, 18);
  // Times the cache writes only and stands still while `now` moves. A source's first write is due
  // at once, because its last write starts in the distant past.
  Instant wall = utcTime(2024, 5, 1, 18);
};

TEST_F(DevinTokenSourceTest, NoDataFolderOrNoDatabase) {
  auto source = makeSource();
  for (int pass = 0; pass < 2; ++pass) {
    const auto snapshot = scan(*source);
    EXPECT_TRUE(snapshot.sessions.empty());
    EXPECT_FALSE(snapshot.unavailableReason);
    // Finding no database counts as knowing there was no use: today's record is present and
    // complete.
    ASSERT_TRUE(snapshot.today);
    EXPECT_EQ(snapshot.today->tokens, RecordedTokens());
    EXPECT_TRUE(snapshot.today->isComplete);
    EXPECT_FALSE(snapshot.today->modelBreakdown);
    fs::create_directories(root());  // the second pass: a folder without sessions.db
  }
  const auto analytics = source->analyticsSnapshot();
  // Analytics, unlike the scan, reports the lack of a database as incomplete, with a reason.
  EXPECT_FALSE(analytics.isComplete);
  EXPECT_EQ(analytics.unavailableReason, "no Devin usage database was found");
  const auto interval = source->intervalSnapshot(*TokenIntervalQuery::make(now - 3600, now));
  EXPECT_TRUE(interval.deduplicationComplete);
  ASSERT_EQ(interval.lanes.size(), 1u);
  EXPECT_FALSE(interval.lanes[0].reason);
}

TEST_F(DevinTokenSourceTest, DatabaseThatIsAFolder) {
  fs::create_directories(root() + "/sessions.db");
  auto source = makeSource();
  auto snapshot = scan(*source);
  const std::string expected =
      "sessions.db under " + canonicalRoot() + " is not a readable regular file";
  EXPECT_EQ(snapshot.unavailableReason, expected);
  EXPECT_FALSE(snapshot.today->isComplete);

  const auto analytics = source->analyticsSnapshot();
  // Analytics wraps the scan's reason in its own sentence and adds the number of failed roots.
  EXPECT_EQ(analytics.unavailableReason, "1 data root(s) could not be read (" + expected +
                                             "); no readable Devin usage data remains");
}

TEST_F(DevinTokenSourceTest, SessionsTodayAndReuse) {
  makeDatabase();
  const Instant dayStart = utcTime(2024, 5, 1);
  node(1, "a", dayStart, 10, "r1");
  node(2, "a", dayStart - 1, 5);        // yesterday
  node(3, "b", dayStart + 86400, 7);    // exactly at the day's end: not today
  node(4, "old", now - 604800 - 1, 3);  // older than a week: not published
  auto source = makeSource();
  const auto first = scan(*source);
  ASSERT_EQ(first.sessions.size(), 2u);
  EXPECT_EQ(first.sessions[0].key, (TokenSessionKey{AgentKind::devin, canonicalRoot(), "a"}));
  // 10 + 5 for session a; yesterday's row counts towards the session but not towards today, which
  // gets only the 10.
  EXPECT_EQ(first.sessions[0].tokens.input, 15);
  EXPECT_TRUE(first.sessions[0].isComplete);
  EXPECT_EQ(first.today->tokens.input, 10);
  EXPECT_TRUE(first.today->isComplete);
  EXPECT_EQ(opens, 1);

  // Nothing changed: the memo answers, no database is opened, no fold runs again.
  const auto analytics = source->analyticsSnapshot();
  EXPECT_TRUE(analytics.isComplete) << analytics.unavailableReason.value_or("");
  // Four events on four dates (April 24 and 30, May 1 and 2) give four buckets, so the session too
  // old to be published still counts here.
  EXPECT_EQ(analytics.buckets.size(), 4u);
  now = now + 60;
  const auto second = scan(*source);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(second.sessions, first.sessions);
  EXPECT_EQ(second.capturedAt, now);
  (void)source->analyticsSnapshot();
  // Two snapshots were asked for, with an unchanged scan between them, and one fold served both.
  EXPECT_EQ(source->analyticsFolds(), 1);

  // A restart adopts the cached extraction without opening the database.
  auto restarted = makeSource();
  const auto third = scan(*restarted);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(third.sessions, first.sessions);

  // A new row: merged against the previous read.
  node(5, "a", dayStart + 60, 1, "r1");  // the same request again, later: it wins
  const auto fourth = scan(*source);
  EXPECT_EQ(opens, 2);
  // The later r1 row replaces the 10 with 1, and the 5 without a request stays: 1 + 5 = 6.
  EXPECT_EQ(fourth.sessions[0].tokens.input, 6);
  EXPECT_EQ(source->stats().deltaMerges, 1);
}

// A database caught mid-write, or served by an older copy, never takes the
// counts back: the last good extraction stands until a trusted read.
TEST_F(DevinTokenSourceTest, CaughtMidWriteKeepsTheLastGoodCounts) {
  makeDatabase();
  const Instant at = utcTime(2024, 5, 1, 9);
  node(1, "a", at, 10);
  node(2, "a", at, 5);
  // Opened before rows 3 and 4 are written; it goes on answering with rows 1 and 2, 15 tokens in
  // all.
  auto older = ReadOnlyDatabase::open(root() + "/sessions.db");
  ASSERT_TRUE(older.ok());
  std::shared_ptr<SessionDatabaseReading> olderCopy(std::move(*older));

  // The store seam reads this by reference at each open, so changing it decides what the next read
  // meets.
  enum class Mode { current, standIn, incoherent } mode = Mode::current;
  DevinTokenRecordSource::Seams seams;
  seams.calendar = TokenCalendar::utc();
  seams.vnodePaths = [](std::int32_t) { return OpenFileInventory::Result::unavailable(); };
  seams.makeStore =
      [&](const std::string& url) -> DatabaseResult<std::shared_ptr<SessionDatabaseReading>> {
    if (mode == Mode::incoherent)
      return ReadOnlyDatabaseError::of(ReadOnlyDatabaseError::Kind::snapshotIncoherent);
    if (mode == Mode::standIn)
      return std::shared_ptr<SessionDatabaseReading>(
          std::make_shared<testing::StandInStore>(olderCopy));
    auto db = ReadOnlyDatabase::open(url);
    if (!db) return db.error();
    return std::shared_ptr<SessionDatabaseReading>(std::move(*db));
  };
  const auto input = [](const TokenRecordSnapshot& s) {
    // -1 marks a missing session, which a plain 0 would hide.
    return s.sessions.empty() ? -1 : s.sessions[0].tokens.input.value_or(0);
  };

  DevinTokenRecordSource source(std::nullopt, seams);
  source.setHourlyEnabled(false);
  node(3, "a", at, 7);
  // 10 + 5 + 7, read from the current database; this is the good state the next scans must not
  // fall below.
  EXPECT_EQ(input(scan(source)), 22);

  node(4, "a", at, 1);
  struct Case {
    Mode mode;
    std::int64_t input;
    bool complete;
  };
  for (const Case c : {Case{Mode::standIn, 22, true}, Case{Mode::incoherent, 22, false},
                       Case{Mode::standIn, 22, false}, Case{Mode::current, 23, true}}) {
    mode = c.mode;
    now = now + 1;
    const auto snapshot = scan(source);
    // The reason is dereferenced only when the check fails, that is, when there is one.
    EXPECT_FALSE(snapshot.unavailableReason) << *snapshot.unavailableReason;
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(input(snapshot), c.input) << static_cast<int>(c.mode);
    EXPECT_EQ(snapshot.sessions[0].isComplete, c.complete) << static_cast<int>(c.mode);
  }

  // With nothing read before there is nothing to go backwards from: a copy
  // that stands in is read, and no snapshot at all is a reason.
  DevinTokenRecordSource fresh(std::nullopt, seams);
  fresh.setHourlyEnabled(false);
  mode = Mode::incoherent;
  const auto none = scan(fresh);
  ASSERT_TRUE(none.unavailableReason);
  EXPECT_NE(none.unavailableReason->find("message_nodes unreadable"), std::string::npos);
  EXPECT_TRUE(none.sessions.empty());
  mode = Mode::standIn;
  EXPECT_EQ(input(scan(fresh)), 15);
}

TEST_F(DevinTokenSourceTest, IntervalsAndHourlyOutput) {
  makeDatabase();
  node(1, "a", utcTime(2024, 5, 1, 9, 30), 10);
  node(2, "a", utcTime(2024, 5, 1, 10, 30), 20);
  auto source = makeSource(false);
  source->setHourlyEnabled(true);
  const auto snapshot = scan(*source);
  ASSERT_TRUE(snapshot.hourlyOutput);
  ASSERT_EQ(snapshot.hourlyOutput->days.size(), 1u);
  EXPECT_EQ(snapshot.hourlyOutput->days[0].day, "2024-05-01");
  ASSERT_TRUE(snapshot.sessions[0].outputActivity);

  const auto interval =
      source->intervalSnapshot(*TokenIntervalQuery::make(utcTime(2024, 5, 1, 10), now));
  // The interval starts at 10:00, so the 9:30 row with its 10 tokens is left out.
  EXPECT_EQ(interval.amounts.total.tokens.input, 20);
  EXPECT_TRUE(interval.deduplicationComplete);
  const auto activity =
      source->activitySnapshot(*TokenActivityQuery::make(utcTime(2024, 5, 1), now));
  ASSERT_EQ(activity.sessions.size(), 1u);
  EXPECT_EQ(activity.sessions[0].spans.size(),
            2u);  // 60 minutes apart: two spans at a 5-minute gap
}

}  // namespace
}  // namespace oskel::engine
