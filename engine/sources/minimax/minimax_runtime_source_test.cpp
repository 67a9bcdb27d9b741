/*
 * Drives the source against a real SQLite file and real lease files in a scratch home folder,
 * while the process list and the time are passed in by each test. A turn shows as running only
 * when three things agree: the owner string on its lock, the lease file of that instance, and a
 * process with the same pid and start time. Most tests hold a turn, scan, change the database or
 * the leases, and scan again. The second scan has to use the same source object, because ends are
 * found by comparing with what earlier scans remembered.
 */
#include "engine/sources/minimax/minimax_runtime_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/sources/minimax/minimax_test_support.h"

namespace oskel::engine {
namespace {

constexpr double kStart = 1700000000.0;
constexpr double kNow = 1700000600.0;
// In milliseconds, unlike the two above. The turn is accepted 100 s after the process starts and
// 500 s before kNow, so a hold until kAccepted + 10'000'000 still has 9500 s left at kNow.
constexpr long long kAccepted = 1700000100000;

// The defaults match the lease written in SetUp: pid 4242 and start 1700000000. Changing either
// one alone unbinds the instance.
ProcessRecord mcode(std::int32_t pid = 4242, double start = kStart) {
  return ProcessRecord(ProcessIdentity{pid, base::Instant::fromUnixSeconds(start)}, 1, "mcode",
                       "/usr/local/bin/mcode", {"mcode"}, std::nullopt, 0);
}

class MiniMaxRuntimeSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::makeRuntimeDatabase(db));
    writeLease("inst-a", 4242, static_cast<long long>(kStart));
  }
  // Writes the pid on the first line and one JSON object after it, with the start time in whole
  // seconds. Calling it again for an instance replaces its lease. The stream is a temporary, so
  // the file is closed, and its content written out, before a scan can read it.
  void writeLease(const std::string& instance, int pid, long long startSeconds) {
    std::filesystem::create_directories(leaseDir());
    std::ofstream(leaseDir() + "/" + instance + ".owner", std::ios::trunc | std::ios::binary)
        << pid << "\n"
        << R"({"schemaVersion":1,"pid":)" << pid << R"(,"startToken":"darwin:)" << startSeconds
        << "\"}";
  }
  std::string leaseDir() const { return home / ".minimax/v2/runtime-owner-leases"; }
  // With the clock fixed at 0 no time passes within a scan, so a slow machine cannot cut the work
  // short and change a result.
  MiniMaxRuntimeSource makeSource() {
    return MiniMaxRuntimeSource(facts, MiniMaxDesktopHost(), MiniMaxScanLimits{},
                                [] { return std::uint64_t{0}; });  // a clock that never runs out
  }
  // Time comes only from `at`, so tests step over the 60 s window without sleeping. Passing {} for
  // the processes means that none are running.
  SourceSnapshot scan(MiniMaxRuntimeSource& source, double at = kNow,
                      std::vector<ProcessRecord> processes = {mcode()}) {
    return source.scan(
        ScanContext(base::Instant::fromUnixSeconds(at), std::move(processes), home.path()));
  }

  base::testing::ScratchFolder home;
  // Built from home, so it must stay declared after it.
  std::string db = home / ".minimax/v2/sqlite/runtime-state.sqlite";
  // The source keeps a reference to this, so it must outlive every source a test makes.
  TurnFacts facts;
};

TEST_F(MiniMaxRuntimeSourceTest, HeldTurnRunsThenFinishesForAMinute) {
  ASSERT_TRUE(testing::holdTurn(db, "sess-1", "turn-1", "turn-lease:4242:inst-a.9", kAccepted,
                                kAccepted + 10'000'000));
  // The expected input figure of 15 below is 10 + 5, so it includes the 5 output tokens.
  ASSERT_TRUE(testing::sqlExec(
      db,
      "INSERT INTO local_runtime_token_usage VALUES(1,'sess-1','turn-1','MiniMax-M2',1,10,5);"));
  auto source = makeSource();
  auto snapshot = scan(source);
  ASSERT_EQ(snapshot.observations.size(), 1u) << snapshot.unavailableReason.value_or("");
  const auto& row = snapshot.observations[0];
  EXPECT_EQ(row.id, "minimax:sess-1");
  EXPECT_EQ(row.projectPath, "/work/minimax-project");
  EXPECT_EQ(row.execution->state, AgentExecutionState::running);
  EXPECT_EQ(row.execution->taskID, "turn-1");
  EXPECT_EQ(row.usage, (TokenUsage{15, 5, std::nullopt}));
  EXPECT_EQ(facts.lookup("minimax:sess-1", "turn-1")->model, "MiniMax-M2");

  // The turn ends: the lock goes and the ingress row completes.
  ASSERT_TRUE(testing::sqlExec(
      db,
      "DELETE FROM local_runtime_session_locks;"
      "UPDATE local_runtime_turn_ingress SET status='completed', completed_at_ms=" +
          std::to_string(kAccepted + 5000) + ";"));
  // This assignment replaces the snapshot that row refers into, so row must not be read from here
  // on. The scan at kNow + 1 is also the first to see the end, which starts the 60 s.
  snapshot = scan(source, kNow + 1);
  ASSERT_EQ(snapshot.observations.size(), 1u);
  const auto& done = *snapshot.observations[0].execution;
  EXPECT_EQ(done.state, AgentExecutionState::finished);
  EXPECT_EQ(done.endReason, RunEndReason::finished);
  EXPECT_EQ(done.endEvidence, (RunEndEvidence{"turn_ingress.status", "completed"}));
  EXPECT_EQ(scan(source, kNow + 61).observations.size(),
            1u);  // exactly 60 s after the end was seen
  EXPECT_TRUE(scan(source, kNow + 61.5).observations.empty());
}

TEST_F(MiniMaxRuntimeSourceTest, EndStatusesAndAcceptance) {
  const std::pair<std::string, RunEndReason> cases[] = {{"aborted", RunEndReason::cancelled},
                                                        {"failed", RunEndReason::failed}};
  for (const auto& [status, reason] : cases) {
    std::filesystem::remove(db);
    ASSERT_TRUE(testing::makeRuntimeDatabase(db));
    ASSERT_TRUE(testing::holdTurn(db, "s", "t", "turn-lease:4242:inst-a.1", kAccepted,
                                  kAccepted + 10'000'000));
    // A new source for each status, so no remembered turn or open store carries over to the
    // recreated database.
    auto source = makeSource();
    ASSERT_EQ(scan(source).observations.size(), 1u);
    ASSERT_TRUE(testing::sqlExec(
        db,
        "DELETE FROM local_runtime_session_locks; UPDATE local_runtime_turn_ingress SET status='" +
            status + "';"));
    const auto snapshot = scan(source, kNow + 1);
    ASSERT_EQ(snapshot.observations.size(), 1u) << status;
    EXPECT_EQ(snapshot.observations[0].execution->endReason, reason);
    EXPECT_EQ(snapshot.observations[0].execution->waitingReason,
              reason == RunEndReason::cancelled ? "cancelled" : "failed");
  }
  // An end of another acceptance drops the turn without a finished row.
  std::filesystem::remove(db);
  ASSERT_TRUE(testing::makeRuntimeDatabase(db));
  ASSERT_TRUE(testing::holdTurn(db, "s", "t", "turn-lease:4242:inst-a.1", kAccepted,
                                kAccepted + 10'000'000));
  auto source = makeSource();
  ASSERT_EQ(scan(source).observations.size(), 1u);
  // The remembered acceptance is 1700000100000 but the row now says 5, so its completed status is
  // not taken as the end of the remembered turn.
  ASSERT_TRUE(testing::sqlExec(
      db,
      "DELETE FROM local_runtime_session_locks; UPDATE local_runtime_turn_ingress SET "
      "status='completed', accepted_at_ms=5;"));
  EXPECT_TRUE(scan(source, kNow + 1).observations.empty());
}

TEST_F(MiniMaxRuntimeSourceTest, OwnershipMustBeProvenAndUnexpired) {
  const auto nowMs = static_cast<long long>(kNow * 1000);
  // Each of these three holds fails on one point: an expiry equal to now already counts as
  // expired, pid 4243 is not the lease's pid, and inst-z has no lease file.
  ASSERT_TRUE(testing::holdTurn(db, "s-exp", "t1", "turn-lease:4242:inst-a.1", kAccepted,
                                nowMs));  // expires now
  ASSERT_TRUE(
      testing::holdTurn(db, "s-pid", "t2", "turn-lease:4243:inst-a.1", kAccepted, nowMs + 1000));
  ASSERT_TRUE(
      testing::holdTurn(db, "s-inst", "t3", "turn-lease:4242:inst-z.1", kAccepted, nowMs + 1000));
  auto source = makeSource();
  EXPECT_TRUE(scan(source).observations.empty());
  // A lease one second off the process start binds nothing.
  writeLease("inst-a", 4242, static_cast<long long>(kStart) + 1);
  // This hold is itself valid, so only the lease's changed start time keeps it hidden. The same
  // source must notice the rewritten file, as the lease it read first would still match.
  ASSERT_TRUE(
      testing::holdTurn(db, "s-ok", "t4", "turn-lease:4242:inst-a.1", kAccepted, nowMs + 1000));
  EXPECT_TRUE(scan(source).observations.empty());
}

TEST_F(MiniMaxRuntimeSourceTest, UnlistableLeasesAreReported) {
  ASSERT_TRUE(testing::holdTurn(db, "s", "t", "turn-lease:4242:inst-a.1", kAccepted,
                                kAccepted + 10'000'000));
  std::filesystem::remove_all(leaseDir());
  // A plain file in the folder's place makes the listing fail, which is reported, unlike having no
  // processes at all.
  std::ofstream(leaseDir()) << "not a folder";
  auto source = makeSource();
  const auto snapshot = scan(source);
  EXPECT_TRUE(snapshot.observations.empty());
  EXPECT_EQ(snapshot.unavailableReason, "minimax: owner leases unreadable");
}

TEST_F(MiniMaxRuntimeSourceTest, NoCandidateClosesEverything) {
  ASSERT_TRUE(testing::holdTurn(db, "s", "t", "turn-lease:4242:inst-a.1", kAccepted,
                                kAccepted + 10'000'000));
  auto source = makeSource();
  ASSERT_EQ(scan(source).observations.size(), 1u);
  EXPECT_EQ(source.openStores(), 1u);
  // The turn is still held in the database, yet it is shown neither as running nor as finished.
  const auto snapshot = scan(source, kNow, {});
  EXPECT_TRUE(snapshot.observations.empty());
  EXPECT_EQ(snapshot.unavailableReason, std::nullopt);
  EXPECT_EQ(source.openStores(), 0u);
  EXPECT_FALSE(source.lastBudget());
}

TEST_F(MiniMaxRuntimeSourceTest, DataRoots) {
  std::filesystem::create_directories(home / ".minimax-code");
  std::filesystem::create_directories(home / ("." + std::string(64, 'm')));
  // Suffixes 10 to 29 all have two digits, so name order equals number order. The limit of 16
  // leaves 15 places after .minimax, which end at 24.
  for (int i = 0; i < 20; ++i)
    std::filesystem::create_directories(home / (".minimax-" + std::to_string(10 + i)));
  std::filesystem::create_directories(home / (".minimax-" + std::string(56, 'x')));  // 65 bytes
  auto source = makeSource();
  const auto roots = source.dataRoots(home.path(), base::Instant::fromUnixSeconds(kNow));
  ASSERT_EQ(roots.size(), 16u);
  EXPECT_EQ(roots[0], home / ".minimax");
  EXPECT_EQ(roots[1], home / ".minimax-10");
  EXPECT_EQ(roots[15], home / ".minimax-24");
}

TEST_F(MiniMaxRuntimeSourceTest, HostileStoresNeverBreakAScan) {
  std::filesystem::remove(db);
  std::ofstream(db) << std::string(4096, '\x5a');  // not a database
  auto source = makeSource();
  auto snapshot = scan(source);
  EXPECT_TRUE(snapshot.observations.empty());
  std::filesystem::remove(db);
  // The same source now finds a real database at the path where its last scan met junk.
  ASSERT_TRUE(testing::makeRuntimeDatabase(db, 52));  // unverified schema: quiet
  snapshot = scan(source);
  EXPECT_EQ(snapshot.unavailableReason, std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
