#include "engine/sources/tokens/opencode/opencode_token_record_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/core/access/scan_work.h"
#include "engine/core/tokens/token_test_support.h"
#include "engine/sources/tokens/database/database_token_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using engine::testing::utcTime;
using testing::sqlText;

class OpenCodeTokenSourceTest : public ::testing::Test {
 protected:
  std::unique_ptr<OpenCodeTokenRecordSource> makeSource(bool withCache = true) {
    OpenCodeTokenRecordSource::Seams seams;
    seams.calendar = TokenCalendar::utc();
    seams.configuredDirectories = [this](const std::string&) {
      return roots.empty() ? std::vector<std::string>{root()} : roots;
    };
    seams.vnodePaths = [this](std::int32_t) {
      return OpenFileInventory::Result{std::vector<std::string>{root() + "/opencode.db"}};
    };
    seams.argvForPID = [this](std::int32_t) { return argv; };
    seams.startTimeForPID = [this](std::int32_t) { return processStart; };
    seams.observedRunsDirectory = [this](const std::string&) { return folder / "observed"; };
    seams.makeStore =
        [this](const std::string& url) -> DatabaseResult<std::shared_ptr<SessionDatabaseReading>> {
      if (failOpens > 0) {
        --failOpens;
        return ReadOnlyDatabaseError::sqlite("unable to open database file");
      }
      if (incoherentOpens)
        return ReadOnlyDatabaseError::of(ReadOnlyDatabaseError::Kind::snapshotIncoherent);
      if (standIn)
        return std::shared_ptr<SessionDatabaseReading>(
            std::make_shared<testing::StandInStore>(standIn));
      auto db = ReadOnlyDatabase::open(url);
      if (!db) return db.error();
      (*db)->setQueryWallLimitForTesting(60'000'000'000ULL);
      return std::shared_ptr<SessionDatabaseReading>(std::move(*db));
    };
    auto source = std::make_unique<OpenCodeTokenRecordSource>(
        withCache ? std::optional<std::string>(folder / "cache") : std::nullopt, seams);
    source->setHourlyEnabled(false);
    return source;
  }
  std::string root() const { return folder / "data/opencode"; }
  void makeDatabase() {
    fs::create_directories(root());
    writer = std::make_unique<testing::Writer>(root() + "/opencode.db");
    writer->exec("CREATE TABLE message (id TEXT, session_id TEXT, data TEXT)");
  }
  void message(const std::string& id, const std::string& session, Instant at, int input) {
    message(*writer, id, session, at, input);
  }
  static void message(testing::Writer& writer, const std::string& id, const std::string& session,
                      Instant at, int input) {
    writer.exec("INSERT INTO message VALUES (" + sqlText(id) + "," + sqlText(session) + "," +
                sqlText(R"({"tokens":{"input":)" + std::to_string(input) +
                        R"(,"output":1},"time":{"created":)" +
                        std::to_string(static_cast<std::int64_t>(at.unixSeconds() * 1000)) + "}}") +
                ")");
  }
  TokenRecordSnapshot scan(OpenCodeTokenRecordSource& source, std::vector<AgentRow> rows = {}) {
    TokenRecordScanContext context;
    context.now = now;
    context.homeDirectory = folder / "home";
    context.liveRows = std::move(rows);
    return source.scan(context);
  }

  testing::ScratchFolder folder;
  std::unique_ptr<testing::Writer> writer;
  Instant now = utcTime(2024, 5, 1, 18);
  int failOpens = 0;
  bool incoherentOpens = false;
  std::shared_ptr<SessionDatabaseReading>
      standIn;  // an earlier copy served in place of the database
  std::vector<std::string> argv;
  std::optional<Instant> processStart;
  std::vector<std::string> roots;  // the data roots found; none: root() alone
};

// The extraction cache is written once a scan, after every root was read,
// and not at all when a restart finds in it every root as it was written.
// A root that a restart must read (one the file does not hold) costs one
// read and one write: before, each read wrote the file with the roots walked
// so far, which dropped the cached entries of the roots after it, and those
// were read again too.
TEST_F(OpenCodeTokenSourceTest, TheCacheIsWrittenOnceAScan) {
  std::vector<std::unique_ptr<testing::Writer>> writers;
  for (const char* name : {"r0", "r1", "r2"}) {
    const std::string dir = folder / ("data/" + std::string(name));
    fs::create_directories(dir);
    auto& w = writers.emplace_back(std::make_unique<testing::Writer>(dir + "/opencode.db"));
    w->exec("CREATE TABLE message (id TEXT, session_id TEXT, data TEXT)");
    for (int i = 0; i < 3; ++i)
      message(*w, std::string(name) + "m" + std::to_string(i), std::string(name) + "s", now - 60,
              i + 1);
    roots.push_back(dir);
  }
  const auto counted = [&](OpenCodeTokenRecordSource& source) {
    return ScanWork::capture([&] { return scan(source); });
  };
  const auto plain = scan(*makeSource(false));
  ASSERT_EQ(plain.sessions.size(), 3u);

  roots.erase(roots.begin());  // the first start knows r1 and r2 only
  const auto [partial, firstWork] = counted(*makeSource());
  EXPECT_EQ(firstWork.cacheWrites, 1);
  EXPECT_EQ(partial.sessions.size(), 2u);

  roots.insert(roots.begin(), folder / "data/r0");
  auto restarted = makeSource();
  const auto [all, restartWork] = counted(*restarted);
  EXPECT_EQ(all, plain);
  EXPECT_EQ(restarted->databaseOpens(), 1) << "only r0 is read";
  EXPECT_EQ(restartWork.cacheWrites, 1);

  struct Case {
    const char* what;
    std::int64_t opens, writes;
  } cases[] = {{"a restart that finds every root in the file", 0, 0}, {"one root changed", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.opens > 0) message(*writers[1], "r1m9", "r1s", now - 30, 100);
    auto source = makeSource();
    const auto [snapshot, work] = counted(*source);
    EXPECT_EQ(snapshot, scan(*makeSource(false)));
    EXPECT_EQ(source->databaseOpens(), c.opens);
    EXPECT_EQ(work.cacheWrites, c.writes);
  }
}

TEST_F(OpenCodeTokenSourceTest, NothingFound) {
  auto source = makeSource();
  const auto snapshot = scan(*source);
  EXPECT_TRUE(snapshot.sessions.empty());
  EXPECT_FALSE(snapshot.unavailableReason);
  EXPECT_TRUE(snapshot.today->isComplete);
  EXPECT_EQ(source->analyticsSnapshot().unavailableReason, "no OpenCode usage store was found");
}

TEST_F(OpenCodeTokenSourceTest, FailedReadRetriesAfter120Seconds) {
  makeDatabase();
  message("m1", "ses", now - 60, 5);
  auto source = makeSource();
  failOpens = 1;  // not a stale handle: no immediate second attempt
  auto first = scan(*source);
  ASSERT_TRUE(first.unavailableReason);
  EXPECT_NE(first.unavailableReason->find("unreadable ("), std::string::npos);
  const auto opens = source->databaseOpens();
  now = now + 119;
  EXPECT_EQ(scan(*source).unavailableReason, first.unavailableReason);
  EXPECT_EQ(source->databaseOpens(), opens);  // not opened before the retry time
  now = now + 1;
  const auto healed = scan(*source);
  EXPECT_FALSE(healed.unavailableReason);
  ASSERT_EQ(healed.sessions.size(), 1u);
  EXPECT_EQ(healed.sessions[0].tokens.input, 5);

  // A restart adopts the cached extraction without opening the database.
  auto restarted = makeSource();
  EXPECT_EQ(scan(*restarted).sessions, healed.sessions);
  EXPECT_EQ(restarted->databaseOpens(), 0);
}

// A database caught mid-write, or served by an older copy, never takes the
// counts back; the next trusted read brings them up to date.
TEST_F(OpenCodeTokenSourceTest, CaughtMidWriteKeepsTheLastGoodCounts) {
  makeDatabase();
  message("m1", "ses", now - 60, 5);
  auto older = ReadOnlyDatabase::open(root() + "/opencode.db");
  ASSERT_TRUE(older.ok());
  std::shared_ptr<SessionDatabaseReading> olderCopy(std::move(*older));
  message("m2", "ses", now - 50, 7);
  auto source = makeSource();
  const auto input = [](const TokenRecordSnapshot& s) {
    return s.sessions.empty() ? -1 : s.sessions[0].tokens.input.value_or(0);
  };
  EXPECT_EQ(input(scan(*source)), 12);

  message("m3", "ses", now - 40, 1);
  // An earlier copy alone leaves the counts complete as far as they go; an
  // incoherent snapshot says newer rows are missing, until a trusted read.
  const struct {
    bool incoherent;
    bool standIn;
    std::int64_t input;
    bool complete;
  } cases[] = {{false, true, 12, true},
               {true, false, 12, false},
               {false, true, 12, false},
               {false, false, 13, true}};
  for (const auto& c : cases) {
    incoherentOpens = c.incoherent;
    standIn = c.standIn ? olderCopy : nullptr;
    now = now + 1;
    const auto snapshot = scan(*source);
    EXPECT_FALSE(snapshot.unavailableReason) << *snapshot.unavailableReason;
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(input(snapshot), c.input) << c.incoherent << c.standIn;
    EXPECT_EQ(snapshot.sessions[0].isComplete, c.complete) << c.incoherent << c.standIn;
    const auto analytics = source->analyticsSnapshot();
    EXPECT_EQ(analytics.isComplete, c.complete) << c.incoherent << c.standIn;
    ASSERT_EQ(analytics.buckets.size(), 1u);
    EXPECT_EQ(analytics.buckets[0].isComplete, c.complete);
    // Asked again unchanged, the source hands over the same list.
    EXPECT_TRUE(source->analyticsSnapshot().buckets.sharesWith(analytics.buckets));
  }
}

// The standard seams watch the message folders: a file added after the
// first scan is found by a later one (the watch reports it a moment later).
TEST_F(OpenCodeTokenSourceTest, StandardSeamsWatchTheMessageFolder) {
  fs::create_directories(root() + "/storage/message/ses");
  const auto message = [&](const std::string& id, int input) {
    folder.write("data/opencode/storage/message/ses/" + id + ".json",
                 R"({"id":")" + id + R"(","tokens":{"input":)" + std::to_string(input) +
                     R"(,"output":1},"time":{"created":)" +
                     std::to_string(static_cast<std::int64_t>((now - 30).unixSeconds() * 1000)) +
                     "}}");
  };
  message("m1", 5);
  auto seams = OpenCodeTokenRecordSource::standardSeams();
  ASSERT_TRUE(seams.makeMessageChanges);
  seams.calendar = TokenCalendar::utc();
  seams.configuredDirectories = [this](const std::string&) {
    return std::vector<std::string>{root()};
  };
  seams.vnodePaths = [](std::int32_t) { return OpenFileInventory::Result::unavailable(); };
  seams.observedRunsDirectory = [this](const std::string&) { return folder / "observed"; };
  OpenCodeTokenRecordSource source(std::nullopt, seams);
  source.setHourlyEnabled(false);
  const auto input = [&] {
    now = now + 1;
    const auto snapshot = scan(source);
    return snapshot.sessions.empty() ? -1 : snapshot.sessions[0].tokens.input.value_or(0);
  };
  EXPECT_EQ(input(), 5);
  message("m2", 7);
  std::int64_t seen = 0;
  for (int attempt = 0; attempt < 500 && seen != 12; ++attempt) {
    seen = input();
    if (seen != 12) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, 12);
}

TEST_F(OpenCodeTokenSourceTest, DatabaseAndMessageFilesCountOnce) {
  makeDatabase();
  message("m1", "ses", now - 60, 5);
  fs::create_directories(root() + "/storage/message/ses");
  folder.write("data/opencode/storage/message/ses/m1.json",
               R"({"id":"m1","tokens":{"input":500}})");
  folder.write("data/opencode/storage/message/ses/m2.json",
               R"({"id":"m2","tokens":{"input":7,"output":1},"time":{"created":)" +
                   std::to_string(static_cast<std::int64_t>((now - 30).unixSeconds() * 1000)) +
                   "}}");
  auto source = makeSource();
  const auto snapshot = scan(*source);
  ASSERT_EQ(snapshot.sessions.size(), 1u);
  EXPECT_EQ(snapshot.sessions[0].tokens.input, 12);
  EXPECT_EQ(snapshot.today->tokens.input, 12);
}

TEST_F(OpenCodeTokenSourceTest, OneShotRunsAttachToTheirSession) {
  makeDatabase();
  processStart = now - 120;
  message("m1", "ses_1", now - 60, 5);
  auto source = makeSource();
  AgentRow row;
  row.id = "opencode:run:1";
  row.kind = AgentKind::opencode;
  row.process = ProcessIdentity{4242, *processStart};
  argv = {"opencode", "run", "-s", "ses_1", "fix it"};
  auto snapshot = scan(*source, {row});
  ASSERT_EQ(snapshot.sessions.size(), 1u);
  EXPECT_EQ(snapshot.sessions[0].liveRowID, "opencode:run:1");

  // A session whose last event precedes the process start is not its run's.
  processStart = now - 30;
  row.process.startTime = *processStart;
  snapshot = scan(*source, {row});
  EXPECT_FALSE(snapshot.sessions[0].liveRowID);
}

}  // namespace
}  // namespace oskel::engine
