/*
 * Runs the scanner against files in a scratch home folder, while the fixture replaces the lock,
 * open-file and runtime-state probes, the clock and the end lookup. One scanner lives through a
 * test, so rows, cursors and snapshot carry over from pass to pass. Tests change the database or
 * the fixture's fields between passes and read lastOutcome to see where a pass ended.
 */
#include "engine/sources/t3code/t3code_scanner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/sources/t3code/t3code_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// The process record and the runtime state JSON both give this start time, and pid 4242 is the
// same in both and in the lock answer, so together they describe one server process.
const base::Instant kScannedServerStart =
    base::Instant::fromUnixSeconds(1'767'261'000);  // 2026-01-01T09:50:00Z
const base::Instant kFirstPassAt =
    base::Instant::fromUnixSeconds(1'767'261'600);  // 2026-01-01T10:00:00Z

class Scanner : public ::testing::Test {
 protected:
  Scanner() { fs::create_directories(folder_); }
  // Limits count only in the call that creates the scanner, so a test must pass them before its
  // first pass.
  T3CodeScanner& scanner(T3CodeScanLimits limits = {}) {
    if (!scanner_) {
      T3CodeScanner::Options o;
      o.lockProbe = [this](const std::string&) { return lock_; };
      o.openFileProbe = [](ScanFDTable&) {
        return [](const std::string&, std::int32_t) { return std::optional<bool>(true); };
      };
      o.readRuntimeState = [](const std::string&) {
        return std::optional<std::string>(
            R"({"version":1,"pid":4242,"startedAt":"2026-01-01T09:50:00Z"})");
      };
      o.limits = limits;
      // A clock that stands still keeps the deadline out of play, so a slow machine cannot change
      // an outcome.
      o.uptime = [] { return std::uint64_t{0}; };
      o.lookupRuns =
          [this](SessionDatabaseReading& db,
                 const std::vector<std::string>& ids) -> base::Expected<std::vector<T3CodeRun>> {
        // Reads the flag on each call, so a test can switch failures on and off while the scanner
        // keeps its rows.
        if (failLookups_) return base::Error{"refused"};
        return T3CodeStateStore::runs(db, ids);
      };
      scanner_ = std::make_unique<T3CodeScanner>(o);
    }
    return *scanner_;
  }
  SourceSnapshot pass(base::Instant now = kFirstPassAt) {
    std::vector<ProcessRecord> processes{
        ProcessRecord({4242, kScannedServerStart}, 1, "t3", "/bin/t3", {}, std::nullopt, 0)};
    return scanner().scan(ScanContext(now, processes, home_.path()));
  }
  // The order matters: folder_ is built from home_ and db_ from folder_, and members are
  // initialized in the order they are declared.
  testing::ScratchFolder home_{"oskel-t3code-home-"};
  std::string folder_ = home_ / ".t3/userdata";
  std::string db_ = folder_ + "/statev2.sqlite";
  std::optional<T3CodeLockAnswer> lock_ = T3CodeLockAnswer{true, 4242};
  bool failLookups_ = false;
  std::unique_ptr<T3CodeScanner> scanner_;
};

TEST_F(Scanner, NoOwnerNoDatabaseAndRefusedLayouts) {
  lock_.reset();
  EXPECT_TRUE(pass().observations.empty());
  EXPECT_EQ(scanner().lastOutcome(), "unbound");
  lock_ = T3CodeLockAnswer{true, 4242};
  // The owner is proven here but the file does not exist yet; that gives the unreadable outcome
  // without a reason.
  auto missing = pass();
  EXPECT_EQ(scanner().lastOutcome(), "unreadable");
  EXPECT_EQ(missing.unavailableReason, std::nullopt);
  std::ofstream(db_) << "this is not a database";
  EXPECT_EQ(pass().unavailableReason, "t3code: state database unreadable");
  fs::remove(db_);
  // A valid database with other tables does open, so it is the schema gate that refuses it.
  testing::Writer(db_).exec("CREATE TABLE other (x)");
  pass();
  EXPECT_EQ(scanner().lastOutcome(), "disabled:migrations");
}

TEST_F(Scanner, BudgetRefusalsDefer) {
  T3CodeScanLimits tiny;
  // Less than the 4097 bytes scan asks for first, so the pass ends before any probe runs.
  tiny.bytes = 100;
  scanner(tiny);
  pass();
  EXPECT_EQ(scanner().lastOutcome(), "deferred:owner");
}

TEST_F(Scanner, NoOpensAllowed) {
  T3CodeScanLimits none;
  none.databaseOpens = 0;
  scanner(none);
  // The database exists, so the outcome comes from the open limit and not from a missing file.
  testing::makeT3CodeDatabase(db_);
  pass();
  EXPECT_EQ(scanner().lastOutcome(), "deferred:open");
}

TEST_F(Scanner, LiveWaitingAndFinishedRows) {
  testing::makeT3CodeDatabase(db_);
  EXPECT_TRUE(pass().observations.empty());
  EXPECT_EQ(scanner().lastOutcome(), "presence");

  testing::addT3CodeRun(db_, "r1", "t1", "running", "2026-01-01T09:55:00Z");
  testing::addT3CodeRun(db_, "r2", "t2", "running", "2026-01-01T09:56:00Z", "muse");
  testing::addT3CodeRun(db_, "r3", "t3", "running", "2026-01-01T09:56:00Z", "claude");  // not shown
  testing::addT3CodeRun(db_, "r4", "t4", "running",
                        "2026-01-01T09:49:59.999Z");  // before the server
  {
    // Both requests belong to node n1 and so to run r1. The one that maps to question is inserted
    // first, yet approval is reported, since the smaller reason wins.
    testing::Writer w(db_);
    w.exec(
        "INSERT INTO orchestration_v2_projection_runtime_requests VALUES ('t1', 'n1', "
        "'user_input', 'pending'),"
        "('t1', 'n1', 'permission', 'pending')");
    w.exec("INSERT INTO orchestration_v2_projection_nodes VALUES ('n1', 'r1')");
  }
  auto snap = pass();
  EXPECT_EQ(scanner().lastOutcome(), "rows:2");
  ASSERT_EQ(snap.observations.size(), 2u);
  EXPECT_EQ(snap.observations[0].id, "t3code:thread:t1");
  EXPECT_EQ(snap.observations[0].kind, AgentKind::cursor);
  EXPECT_EQ(snap.observations[0].execution->state, AgentExecutionState::waiting);
  EXPECT_EQ(snap.observations[0].execution->waitingReason, "approval");
  EXPECT_EQ(snap.observations[0].projectPath, "/work/app");
  EXPECT_EQ(snap.observations[1].kind, AgentKind::t3code);
  ASSERT_TRUE(snap.hostedWork);
  EXPECT_EQ(snap.hostedWork->host.pid, 4242);

  // r1 ends: the row finishes once with its status as evidence.
  testing::Writer(db_).exec(
      "UPDATE orchestration_v2_projection_runs SET status = 'rolled_back', "
      "completed_at = '2026-01-01T10:00:30Z' WHERE run_id = 'r1'");
  snap = pass(kFirstPassAt + 31);
  const AgentObservation* ended = nullptr;
  for (const auto& o : snap.observations)
    if (o.id == "t3code:thread:t1") ended = &o;
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->execution->state, AgentExecutionState::finished);
  EXPECT_EQ(ended->execution->endReason, RunEndReason::cancelled);
  EXPECT_EQ(ended->execution->waitingReason, "cancelled");
  EXPECT_EQ(ended->execution->endEvidence, (RunEndEvidence{"t3code.run.status", "rolled_back"}));
  EXPECT_FALSE(scanner().shown().contains("t3code:thread:t1"));
}

TEST_F(Scanner, AFailedEndLookupCarriesTheRowAndSaysSo) {
  testing::makeT3CodeDatabase(db_);
  testing::addT3CodeRun(db_, "r1", "t1", "running", "2026-01-01T09:55:00Z");
  ASSERT_EQ(pass().observations.size(), 1u);
  // The run vanishes from the database; its end cannot be looked up.
  testing::Writer(db_).exec("DELETE FROM orchestration_v2_projection_runs");
  // With no folding, the active-run query is given no ids to look up, so failLookups_ decides
  // whether an end can be learned.
  scanner().foldedEnds = 0;
  failLookups_ = true;
  auto snap = pass(kFirstPassAt + 1);
  EXPECT_EQ(snap.unavailableReason, "t3code: state database query failed");
  ASSERT_EQ(snap.observations.size(), 1u);
  EXPECT_FALSE(snap.observations[0].execution);  // carried
  EXPECT_EQ(scanner().awaitingEnd(), (std::set<std::string>{"t3code:thread:t1"}));
  // Looked up and not found: carried until 60 s after it was last confirmed.
  failLookups_ = false;
  // The row was first missed at second 1: 59.9 s have passed here and exactly 60 s in the next
  // pass, which drops it.
  EXPECT_EQ(pass(kFirstPassAt + 60.9).observations.size(), 1u);
  EXPECT_TRUE(pass(kFirstPassAt + 61).observations.empty());
}

TEST(T3CodeScannerTables, KindsAndResume) {
  EXPECT_EQ(T3CodeScanner::rowKind("kiro"), AgentKind::kiro);
  EXPECT_EQ(T3CodeScanner::rowKind("muse"), AgentKind::t3code);
  EXPECT_EQ(T3CodeScanner::resume({"a", "b", "c"}, "b"), (std::vector<std::string>{"c", "a", "b"}));
  // No id follows z, so the list starts again from its beginning.
  EXPECT_EQ(T3CodeScanner::resume({"a", "b"}, "z"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace oskel::engine
