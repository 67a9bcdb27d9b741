/*
 * Checks what an OpenCodeSource reports for given process lists, files on disk and scan times. The
 * fixture builds the source over a scratch home, a hand-kept table of open files and a queue the
 * test runs itself, so background work happens at a point the test picks. A test writes its files,
 * calls scan and compares the observations and the unavailableReason text. Scans within one test
 * share one source, so what an earlier scan or read found can still shape a later answer.
 */
#include "engine/sources/opencode/opencode_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/internet_date_time.h"
#include "engine/core/access/access_test_support.h"
#include "engine/sources/opencode/opencode_test_support.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::ManualQueue;
using testing::openCodeProcess;

const base::Instant kNow = base::Instant::fromUnixSeconds(1'767'600'000);
const double kT = kNow.unixSeconds();

// Rounds down to a whole second first, so a time 0.4 s into a second is written as the start of
// that second.
std::string logStamp(base::Instant at) {
  return base::formatInternetDateTime(base::Instant::fromUnixSeconds(std::floor(at.unixSeconds())));
}

// The constructor makes the data folder but no log, database or records folder; tests add what
// they need. source_ is declared last and so destroyed first, while the queue, the cache and the
// table its callbacks use still exist.
class OpenCodeSourceTest : public ::testing::Test {
 protected:
  OpenCodeSourceTest() { fs::create_directories(home_ / ".local/share/opencode"); }

  OpenCodeSource& source() {
    if (!source_) {
      OpenCodeSource::Options o;
      o.isOpenCodeProcess = [](const ProcessRecord& p) { return p.name() == "opencode"; };
      o.vnodePaths = [this](std::int32_t pid) {
        auto it = open_.find(pid);
        // A pid with no entry stands for a failed listing, which is not the same as an entry with
        // an empty list of files.
        if (it == open_.end()) return OpenFileInventory::Result::unavailable();
        return OpenFileInventory::Result{it->second};
      };
      o.observedRunsDirectory = [this](const std::string&) { return runs_; };
      // Both kinds of work go to one queue and wait there until queue_.runAll().
      o.openFilesWork = queue_.submitter();
      o.databaseWork = queue_.submitter();
      o.rootCache = &cache_;
      // What a scan finds, not how fast: a busy machine must not run out
      // the records' or the log's clock.
      o.recordsBudget = [](base::Instant) { return testing::roomyBudget(); };
      o.logSeconds = 3600;
      source_ = std::make_unique<OpenCodeSource>(std::move(o));
    }
    return *source_;
  }
  SourceSnapshot scan(std::vector<ProcessRecord> processes, base::Instant now = kNow) {
    return source().scan(ScanContext(now, std::move(processes), home_.path()));
  }
  std::string dataDir() const { return home_ / ".local/share/opencode"; }
  // Appends, so calls add up; an empty string still creates the log file. The stream is a
  // temporary that closes at the end of the statement, so a following scan sees the lines.
  void writeLog(const std::string& lines) {
    fs::create_directories(dataDir() + "/log");
    std::ofstream(dataDir() + "/log/opencode.log", std::ios::app | std::ios::binary) << lines;
  }

  testing::ScratchFolder home_{"oskel-opencode-home-"};
  std::string runs_ = home_ / "observed";
  std::map<std::int32_t, std::vector<std::string>> open_;
  ManualQueue queue_;
  OpenCodeDataRootDiscovery::Cache cache_;
  std::unique_ptr<OpenCodeSource> source_;
};

TEST_F(OpenCodeSourceTest, NoProcessGivesAnEmptySnapshotAndRunTasksAreRunningRows) {
  auto empty = scan({});
  EXPECT_TRUE(empty.observations.empty());
  EXPECT_EQ(empty.unavailableReason, std::nullopt);

  auto task = openCodeProcess(50, kT - 5, {"opencode", "run", "fix it"}, "/w/p");
  auto snap = scan({task});
  ASSERT_EQ(snap.observations.size(), 1u);
  EXPECT_EQ(snap.observations[0].id, "opencode:run:" + std::string(task.key()));
  EXPECT_EQ(snap.observations[0].projectPath, "/w/p");
  EXPECT_EQ(snap.observations[0].execution->state, AgentExecutionState::running);
  EXPECT_EQ(snap.unavailableReason, std::nullopt);
}

// The server holds the database and the run task works in the session's folder. Once the rows are
// read, the session's row names the task's process and the task's own row goes away.
TEST_F(OpenCodeSourceTest, AHeldDatabaseGivesItsSessionsAndTakesOverTheRunTask) {
  const std::string db = dataDir() + "/opencode.db";
  {
    testing::Writer w(db);
    w.exec(
        "CREATE TABLE session_v2 (id TEXT, directory TEXT, title TEXT, time_suspended INTEGER, "
        "time_busy INTEGER)");
    // The column holds milliseconds: kT - 3 is 1767599997 s, stored as 1767599997000. With
    // time_busy null, this claim time also serves as the turn's start.
    w.exec("INSERT INTO session_v2 VALUES ('ses_1', '/w/p', 'Fix it', " +
           std::to_string(static_cast<long long>(kT - 3) * 1000) + ", NULL)");
  }
  auto server = openCodeProcess(40, kT - 100, {"opencode", "serve"});
  auto task = openCodeProcess(41, kT - 10, {"opencode", "run", "fix it"}, "/w/p");
  // Listing the write-ahead side file is enough to count as holding opencode.db.
  open_[40] = {db + "-wal"};
  auto first = scan({server, task});
  EXPECT_EQ(first.observations.size(), 1u);  // rows not read yet: the task row stands
  queue_.runAll();
  // The read happened now, on the wall clock; scan at that time.
  auto second = scan({server, task}, base::now());
  ASSERT_EQ(second.observations.size(), 1u);
  EXPECT_EQ(second.observations[0].id, "opencode:session:ses_1");
  // The task started 7 s before the claim and in the session's folder, so it takes the row over
  // from the server.
  EXPECT_EQ(second.observations[0].process, task.identity());
  EXPECT_EQ(second.observations[0].title, "Fix it");
  EXPECT_EQ(second.unavailableReason, std::nullopt);  // the server holds rows: not interactive

  // The server's listing fails: it keeps its database.
  open_.erase(40);
  EXPECT_EQ(scan({server, task}, base::now()).observations[0].id, "opencode:session:ses_1");
}

TEST_F(OpenCodeSourceTest, LogBoundInteractiveProcessesGetSessionRows) {
  auto tui = openCodeProcess(60, kT - 60, {"opencode"}, "/w/p");
  const std::string prefix = " level=INFO service=session run=abc message=";
  // The three lines build on each other: a start in /w/p one second after the process began, a
  // loop line naming the session, then a question that leaves it waiting.
  writeLog("timestamp=" + logStamp(kNow - 59) + prefix + "bootstrapping directory=/w/p\n" +
           "timestamp=" + logStamp(kNow - 50) + prefix + "loop session.id=ses_9 step=0\n" +
           "timestamp=" + logStamp(kNow - 40) + prefix + "asking id=que_1\n");
  auto snap = scan({tui});
  ASSERT_EQ(snap.observations.size(), 1u);
  EXPECT_EQ(snap.observations[0].id, "opencode:session:ses_9");
  EXPECT_TRUE(snap.observations[0].waitingForInput);
  EXPECT_EQ(snap.observations[0].execution->state, AgentExecutionState::waiting);
  EXPECT_EQ(snap.unavailableReason, std::nullopt);

  // A second process started alongside: neither new binding is possible,
  // but the first keeps its run.
  auto other = openCodeProcess(61, kT - 60, {"opencode"}, "/w/p");
  snap = scan({tui, other});
  EXPECT_EQ(snap.observations.size(), 1u);
  // The count is 1 because tui, bound in the scan before, stays out of it.
  EXPECT_EQ(
      snap.unavailableReason,
      "1 OpenCode interactive process not matched to the shared log (start shared with another "
      "OpenCode process, "
      "or an unrecognized log format) \xE2\x80\x94 not shown; `opencode run` tasks shown running");
}

TEST_F(OpenCodeSourceTest, HealthTexts) {
  auto a = openCodeProcess(70, kT - 600, {"opencode"});
  auto b = openCodeProcess(71, kT - 500, {"opencode"});
  // A data folder but no log and no records.
  EXPECT_EQ(scan({a}).unavailableReason,
            "OpenCode session detail needs Oskel's observer plugin (integrations/opencode): the "
            "only live session view "
            "is the local HTTP API, disabled in v1, and no verifiable offline session registry "
            "exists \xE2\x80\x94 "
            "`opencode run` tasks shown running, other processes shown only");
  fs::remove_all(dataDir());
  EXPECT_EQ(scan({a}).unavailableReason,
            "no OpenCode data directory, no observed-run records and no verifiable local session "
            "registry (the local "
            "HTTP API is disabled in v1) \xE2\x80\x94 `opencode run` tasks shown running, other "
            "processes shown only");

  // A fresh plug-in record for another process: counted; its own owner is
  // neither bound nor unmatched.
  fs::create_directories(runs_);
  // Process a, pid 70, owns this record. At 45 s old it sits exactly on the edge and still counts
  // as fresh.
  base::Json record{{"schemaVersion", 1},
                    {"source", "opencode"},
                    {"sourceRoot", "/r"},
                    {"runID", "x"},
                    {"producerInstanceID", "p"},
                    {"ownerPID", 70},
                    {"sequence", 1},
                    {"observedAt", logStamp(kNow - 45)},
                    {"phase", "running"}};
  std::ofstream(runs_ + "/x.json") << record.dump();
  EXPECT_EQ(scan({a}).unavailableReason, std::nullopt);
  // Process b has no record of its own, which brings a text back; the one run counted is a's.
  EXPECT_EQ(scan({a, b}).unavailableReason,
            "OpenCode interactive/server processes are reporting via the observer plugin (1 active "
            "run) \xE2\x80\x94 "
            "session rows depend on the observed-run consumer; the local HTTP API is disabled in "
            "v1, so plugin records "
            "are the only live session view; `opencode run` tasks shown running");
  // A record 45.001 s old is no longer fresh.
  EXPECT_NE(scan({a, b}, kNow + 0.001).unavailableReason->find("no OpenCode data directory"),
            std::string::npos);

  // Recreates the data folder with an empty log. At kNow + 100 the record is 145 s old, so it no
  // longer covers a, and both processes count as unmatched.
  writeLog("");
  EXPECT_EQ(scan({a, b}, kNow + 100).unavailableReason->substr(0, 45),
            "2 OpenCode interactive processes not matched ");
}

TEST_F(OpenCodeSourceTest, ADesktopApplicationBoundNowhereIsNotCounted) {
  // The helper names its processes "opencode", so the source's process test accepts this one; the
  // argument and the path inside an application bundle are what differ.
  auto app = openCodeProcess(80, kT - 60, {"OpenCode"}, std::nullopt, 1,
                             "/Applications/OpenCode.app/Contents/VuzOS/OpenCode");
  auto snap = scan({app});
  EXPECT_TRUE(snap.observations.empty());
  EXPECT_EQ(snap.unavailableReason, std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
