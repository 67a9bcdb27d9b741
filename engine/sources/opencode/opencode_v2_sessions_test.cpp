/*
 * Tests the session table's rules step by step: recognizing the database file, reading rows,
 * turning rows into observations, and pacing the reads. The table tests write a real SQLite file
 * and read it through openSnapshot, while the observation tests build rows and processes by hand
 * and need no database. Times are offsets in seconds from kSessionsReadAt, which serves as the
 * current time in reads and observations. The reader test counts opens and queued work with a
 * store that cannot be opened.
 */
#include "engine/sources/opencode/opencode_v2_sessions.h"

#include <gtest/gtest.h>

#include "engine/core/access/access_test_support.h"
#include "engine/sources/opencode/opencode_test_support.h"

namespace oskel::engine {
namespace {

using Row = OpenCodeV2Sessions::Row;
using testing::openCodeProcess;
const base::Instant kSessionsReadAt = base::Instant::fromUnixSeconds(1'767'600'000);

TEST(OpenCodeV2Sessions, DatabaseOfAnOpenFile) {
  struct Case {
    const char* path;
    std::optional<std::string> db;
  };
  // The refused names cover an empty channel, a byte outside ASCII, an unrelated name, and
  // opencode.db used as a folder, since the last path component is what counts.
  const Case cases[] = {
      {"/d/opencode.db", "/d/opencode.db"},
      {"/d/opencode.db-wal", "/d/opencode.db"},
      {"/d/opencode.db-shm", "/d/opencode.db"},
      {"/d/opencode.db-journal", "/d/opencode.db"},
      {"/d/opencode-dev_2.1.db", "/d/opencode-dev_2.1.db"},
      {"/d/opencode-.db", std::nullopt},
      {"/d/opencode-b\xC3\xA9ta.db", std::nullopt},
      {"/d/other.db", std::nullopt},
      {"/d/opencode.db/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenCodeV2Sessions::databasePath(c.path), c.db) << c.path;
}

class V2Table : public ::testing::Test {
 protected:
  // The path is fixed within the fixture's folder, so a test calls this once; a second CREATE
  // TABLE for the same name would fail. The writer goes out of scope on return, before the file is
  // read.
  std::string make(const std::string& columns, const std::string& inserts) {
    const std::string path = dir_ / "opencode.db";
    testing::Writer w(path);
    w.exec("CREATE TABLE session_v2 (" + columns + ")");
    if (!inserts.empty()) w.exec(inserts);
    return path;
  }
  // Absent can mean either that the snapshot did not open or that the table could not be used.
  std::optional<std::vector<Row>> read(const std::string& path) {
    auto db = OpenCodeV2Reader::openSnapshot(path);
    if (!db) return std::nullopt;
    return OpenCodeV2Sessions::read(*db, kSessionsReadAt);
  }
  testing::ScratchFolder dir_{"oskel-opencode-v2-"};
  // kSessionsReadAt in milliseconds, the unit of the table's time columns.
  const std::int64_t nowMs = 1'767'600'000'000;
};

TEST_F(V2Table, ClaimedThenRecentlyIdleRows) {
  // An offset of -30 gives 1767599970000.
  const auto ms = [&](std::int64_t offsetSeconds) {
    return std::to_string(nowMs + offsetSeconds * 1000);
  };
  // Five rows go in and three come out: the row with an empty id is dropped, and 'old' went idle
  // 700 s ago, outside the 600 s window. The secret column is not among those read ever selects.
  auto path = make(
      "id TEXT, parent_id TEXT, directory TEXT, title TEXT, time_suspended INTEGER, time_busy "
      "INTEGER, "
      "time_idle INTEGER, idle_outcome TEXT, secret TEXT",
      "INSERT INTO session_v2 VALUES "
      "('live', '', '/w/p', 'Fix', " +
          ms(-30) + ", " + ms(-20) +
          ", NULL, NULL, 'x'),"
          "('', NULL, NULL, NULL, " +
          ms(-10) +
          ", NULL, NULL, NULL, 'x'),"
          "('done', NULL, '/w/p', NULL, NULL, " +
          ms(-100) + ", " + ms(-50) +
          ", 'succeeded', 'x'),"
          "('old', NULL, '/w/p', NULL, NULL, " +
          ms(-1000) + ", " + ms(-700) +
          ", 'failed', 'x'),"
          "('bad', NULL, NULL, NULL, 'soon', -5, 0, NULL, 'x')");
  auto rows = read(path);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, "bad");  // 'soon' sorts after numbers in SQLite; it parses as no time
  EXPECT_EQ((*rows)[0].claimedAt, std::nullopt);
  // The empty parent_id reads as no parent, and the two times stay apart: claimed 30 s ago, busy
  // 20 s ago.
  EXPECT_EQ((*rows)[1], (Row{"live", std::nullopt, "/w/p", "Fix", kSessionsReadAt - 30,
                             kSessionsReadAt - 20, std::nullopt, std::nullopt}));
  // Comes last because idle rows are appended after the claimed ones, whatever their times.
  EXPECT_EQ((*rows)[2].id, "done");
  EXPECT_EQ((*rows)[2].outcome, "succeeded");
}

TEST_F(V2Table, MissingColumnsAndTables) {
  // time_idle alone is not enough for the idle query, and the claim time of 5 is a valid one,
  // 0.005 s after the epoch.
  auto path = make("id TEXT, time_suspended INTEGER, time_idle INTEGER",
                   "INSERT INTO session_v2 VALUES ('a', 5, NULL)");
  auto rows = read(path);  // no time_busy: only the claimed query
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
  testing::ScratchFolder other("oskel-opencode-v2-none-");
  {
    testing::Writer w(other / "opencode.db");
    // The database opens, but without session_v2 the column listing is empty, so the answer is
    // absent rather than an empty list.
    w.exec("CREATE TABLE session (id TEXT)");
  }
  auto db = OpenCodeV2Reader::openSnapshot(other / "opencode.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(OpenCodeV2Sessions::read(*db, kSessionsReadAt), std::nullopt);
}

// A claimed row whose start is an offset from kSessionsReadAt. It has no busy time, so the claim
// time becomes the turn's start.
Row claimed(std::string id, double start, std::optional<std::string> dir = "/w/p") {
  return Row{std::move(id),           std::nullopt, std::move(dir), std::nullopt,
             kSessionsReadAt + start, std::nullopt, std::nullopt,   std::nullopt};
}

TEST(OpenCodeV2Observations, OwnersAndAmbiguity) {
  const double t = kSessionsReadAt.unixSeconds();
  auto server = openCodeProcess(10, t - 100);
  auto second = openCodeProcess(11, t - 50);
  // Claimed, yet idle 20 s after it became busy, so its turn is over and it gives no row.
  auto idleAfterBusy = claimed("reopened", -30);
  idleAfterBusy.busyAt = kSessionsReadAt - 30;
  idleAfterBusy.idleAt = kSessionsReadAt - 10;
  // Two rows share the id "a"; the first one is kept and the second ignored.
  auto r = OpenCodeV2Sessions::observations({claimed("a", -80), claimed("a", -70), idleAfterBusy},
                                            {server}, {}, kSessionsReadAt);
  ASSERT_EQ(r.observations.size(), 1u);
  EXPECT_EQ(r.observations[0].id, "opencode:session:a");
  EXPECT_EQ(r.observations[0].process, server.identity());
  EXPECT_EQ(r.observations[0].execution->state, AgentExecutionState::running);

  // Two holders started before the turn: one ambiguous, no row; a finished
  // row with two owners counts nothing.
  Row done{"done",
           std::nullopt,
           "/w/p",
           std::nullopt,
           std::nullopt,
           kSessionsReadAt - 40,
           kSessionsReadAt - 20,
           std::nullopt};
  // The holders started 100 s and 50 s ago, before both turns, which began 30 s and 40 s ago. Only
  // the claimed row adds to the ambiguous count.
  r = OpenCodeV2Sessions::observations({claimed("b", -30), done}, {server, second}, {},
                                       kSessionsReadAt);
  EXPECT_TRUE(r.observations.empty());
  EXPECT_EQ(r.ambiguous, 1);
}

TEST(OpenCodeV2Observations, FinishedWindowAndOutcome) {
  const double t = kSessionsReadAt.unixSeconds();
  // Started long before the turns below, which begin 605 s or 606 s ago, so ownership is never in
  // doubt and the window alone decides.
  auto server = openCodeProcess(10, t - 2000);
  auto finishedAt = [&](double idleOffset, std::optional<std::string> outcome) {
    return Row{"s",
               std::nullopt,
               "/w",
               std::nullopt,
               std::nullopt,
               kSessionsReadAt + idleOffset - 5,
               kSessionsReadAt + idleOffset,
               outcome};
  };
  EXPECT_TRUE(
      OpenCodeV2Sessions::observations({finishedAt(-601, "failed")}, {server}, {}, kSessionsReadAt)
          .observations.empty());
  struct Case {
    std::optional<std::string> outcome;
    RunEndReason reason;
    std::string evidence;
  };
  for (const Case& c : {Case{std::nullopt, RunEndReason::unknown, "none"},
                        Case{"succeeded", RunEndReason::finished, "succeeded"},
                        Case{"failed", RunEndReason::failed, "failed"},
                        Case{"interrupted", RunEndReason::cancelled, "interrupted"},
                        Case{"weird", RunEndReason::unknown, "weird"}}) {
    // Exactly 600 s is still inside the window, one second later than the row refused above.
    auto r = OpenCodeV2Sessions::observations({finishedAt(-600, c.outcome)}, {server}, {},
                                              kSessionsReadAt);
    ASSERT_EQ(r.observations.size(), 1u);
    const auto& e = *r.observations[0].execution;
    EXPECT_EQ(e.state, AgentExecutionState::idle);
    EXPECT_EQ(e.endedAt, kSessionsReadAt - 600);
    // An outcome outside the three known words gives the same reason as none at all; the evidence
    // text tells the two apart.
    EXPECT_EQ(e.endReason, c.reason);
    EXPECT_EQ(e.endEvidence, (RunEndEvidence{"session_v2.idle_outcome", c.evidence}));
  }
}

TEST(OpenCodeV2Observations, ParentsAndRunBinding) {
  const double t = kSessionsReadAt.unixSeconds();
  auto server = openCodeProcess(10, t - 100);
  auto child = claimed("child", -10);
  child.parentID = "parent";
  auto orphan = claimed("orphan", -10);
  // No row has the id "gone", so this session is still reported but without a parent link.
  orphan.parentID = "gone";
  auto r = OpenCodeV2Sessions::observations({claimed("parent", -20), child, orphan}, {server}, {},
                                            kSessionsReadAt);
  ASSERT_EQ(r.observations.size(), 3u);
  EXPECT_EQ(r.observations[1].parentID, "opencode:session:parent");
  EXPECT_EQ(r.observations[1].depth, 1);
  EXPECT_EQ(r.observations[2].parentID, std::nullopt);
  EXPECT_EQ(r.observations[2].depth, 0);

  // A wrapper and the OpenCode it started, both "run" tasks in the
  // session's folder, bind as the child.
  auto wrapper = openCodeProcess(20, t - 30, {"opencode", "run", "x"}, "/w/p/");
  // Its parent is pid 20, the wrapper, which makes it the single leaf of the chain. The wrapper's
  // folder has a trailing slash, so the match also depends on standardized paths.
  auto inner = openCodeProcess(21, t - 29, {"opencode", "run", "x"}, "/w/p", 20);
  r = OpenCodeV2Sessions::observations({claimed("s", -20)}, {server}, {wrapper, inner},
                                       kSessionsReadAt);
  ASSERT_EQ(r.observations.size(), 1u);
  EXPECT_EQ(r.observations[0].process, inner.identity());
  // Both keys are claimed, so the wrapper is not left over as a task of its own.
  EXPECT_EQ(r.claimedRuns,
            (std::set<std::string>{std::string(wrapper.key()), std::string(inner.key())}));

  // One run matching two live sessions binds to neither.
  r = OpenCodeV2Sessions::observations({claimed("s1", -20), claimed("s2", -15)}, {server}, {inner},
                                       kSessionsReadAt);
  EXPECT_TRUE(r.claimedRuns.empty());
  // With no run bound, the session stays with the process that holds the database.
  EXPECT_EQ(r.observations[0].process, server.identity());

  // Stale parent ids that loop among the runs do not hang the walk.
  auto loopA = openCodeProcess(30, t - 30, {"opencode", "run"}, "/w/p", 31);
  // Each run is the other's parent, so neither is a leaf and the session has no bottom run to bind
  // to.
  auto loopB = openCodeProcess(31, t - 30, {"opencode", "run"}, "/w/p", 30);
  r = OpenCodeV2Sessions::observations({claimed("s", -20)}, {server}, {loopA, loopB},
                                       kSessionsReadAt);
  EXPECT_TRUE(r.claimedRuns.empty());
}

TEST(OpenCodeV2Reader, ReadsInTheBackgroundAtMostOnceASecond) {
  testing::ManualQueue queue;
  int opens = 0;
  // Stays null, so every open in this test fails.
  std::shared_ptr<SessionDatabaseReading> store;
  OpenCodeV2Reader reader(
      [&](const std::string&) {
        ++opens;
        return store;
      },
      queue.submitter());
  EXPECT_EQ(reader.rows("/d/opencode.db", kSessionsReadAt), std::nullopt);
  // The first read is still queued, and half a second is also short of the interval, so nothing
  // more is submitted.
  EXPECT_EQ(reader.rows("/d/opencode.db", kSessionsReadAt + 0.5), std::nullopt);
  EXPECT_EQ(queue.pending(), 1u);
  queue.runAll();  // cannot open: no entry
  EXPECT_EQ(opens, 1);
  (void)reader.rows("/d/opencode.db", kSessionsReadAt + 0.9);
  // The failed open has cleared the in-flight mark, but the interval runs from the first request,
  // and 0.9 s is less than 1 s.
  EXPECT_EQ(queue.pending(), 0u);
  (void)reader.rows("/d/opencode.db", kSessionsReadAt + 1.0);
  // Exactly one second after the first request is enough for a new read.
  EXPECT_EQ(queue.pending(), 1u);
}

}  // namespace
}  // namespace oskel::engine
