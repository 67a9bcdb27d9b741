/*
 * Runs the source against a scratch home folder holding real lease, lock and journal files, while
 * the lock checks and the budget's clock are faked. The fixture writes a session and registers its
 * lock in one step, and tests then append journal lines or alter the fake before scanning again.
 * Most tests scan one source several times, because what it remembers between scans is part of
 * what they check.
 */
#include "engine/sources/vibe/vibe_runtime_source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "engine/sources/vibe/vibe_test_support.h"

namespace oskel::engine {
namespace {

using namespace vibe_testing;
namespace fs = std::filesystem;

// The process starts at `kStart`, the fixture's leases are acquired one second later, and scans
// run from 100 seconds on. Turns therefore start at `kStartMs + 1000` or later, or the source
// would ignore them.
const base::Instant kStart = base::Instant::fromUnixSeconds(1'750'000'000);
const base::Instant kNow = kStart + 100;
constexpr std::int64_t kStartMs = 1'750'000'000'000LL;

ProcessRecord vibeProcess(std::int32_t pid, std::vector<std::string> args = {"vibe-rs"}) {
  return ProcessRecord(ProcessIdentity{pid, kStart}, 1, "vibe-rs", "/usr/local/bin/vibe-rs",
                       std::move(args), "/w", 0);
}

// A probe that proves whatever lock files it is told about.
struct FakeProbe {
  std::map<std::string, std::int32_t> held;  // lock file name → holder pid
  // The lambdas keep `this`, so the fake must outlive the source and stay where it is. In return a
  // test can change `held` between scans and the source sees it at once.
  VibeRuntimeSource::LeaseProbe probe() {
    VibeRuntimeSource::LeaseProbe p;
    p.lockState =
        [this](const std::string& file) -> std::optional<VibeRuntimeSource::LeaseProbe::LockState> {
      const auto it = held.find(fs::path(file).filename().string());
      // An unknown file is a definite "not locked", not an absent answer.
      if (it == held.end()) return VibeRuntimeSource::LeaseProbe::LockState{false, std::nullopt};
      return VibeRuntimeSource::LeaseProbe::LockState{true, it->second};
    };
    p.isOpen = [this](const std::string& file, std::int32_t pid,
                      ScanFDTable&) -> std::optional<bool> {
      const auto it = held.find(fs::path(file).filename().string());
      // Only the registered holder has the file open, so both checks always agree on one pid.
      return it != held.end() && it->second == pid;
    };
    return p;
  }
};

class VibeRuntimeSourceTest : public ::testing::Test {
 protected:
  // The clock stands still, so no budget can run out through elapsed time.
  VibeRuntimeSourceTest()
      : source(fake.probe(), VibeScanLimits{}, [] { return std::uint64_t{1}; }) {}

  std::string root() const { return dir.path() + "/.vibe/logs/session"; }
  // Does all that a provable session needs: the store, the lease, the lock file and the fake's
  // entry. `pid` must belong to a process passed to the scan, or the lease finds no holder.
  void addSession(const std::string& id, std::int32_t pid, const std::string& seed) {
    SessionFiles files{root(), id};
    files.write(seed);
    SessionFiles::put(root() + "/active/" + id + ".lock.json",
                      lease(id, pid, "2025-06-15T15:06:41.000Z"));
    SessionFiles::put(root() + "/active/" + id + ".lock", std::to_string(pid));
    fake.held[id + ".lock"] = pid;
  }
  void journal(const std::string& id, const std::string& line) {
    SessionFiles::add(SessionFiles{root(), id}.journal(), line + "\n");
  }
  SourceSnapshot scan(std::vector<ProcessRecord> ps, base::Instant now = kNow) {
    return source.scan(ScanContext(now, std::move(ps), dir.path()));
  }

  base::testing::ScratchFolder dir;
  // Must stay above `source`: members are built in this order, and the source's constructor
  // already takes its probe from `fake`.
  FakeProbe fake;
  VibeRuntimeSource source;
};

TEST_F(VibeRuntimeSourceTest, NoVibeProcessNoReading) {
  const SourceSnapshot s = scan({});
  EXPECT_EQ(s.kind, AgentKind::vibe);
  EXPECT_TRUE(s.observations.empty());
  EXPECT_FALSE(s.unavailableReason);
  // Now there is a process but no folder, which takes another path than the early return above.
  EXPECT_TRUE(scan({vibeProcess(10)}).observations.empty());  // no lease folder: no reason either
  EXPECT_FALSE(scan({vibeProcess(10)}).unavailableReason);
}

TEST_F(VibeRuntimeSourceTest, WorkingTurnThenFinished) {
  addSession("s1", 10, envelope("idle", "", "", 0, 0, 0));
  const std::int64_t turnStart = kStartMs + 5000;
  // Two envelopes of one turn: the total grows from 110 to 180 and the output from 10 to 30. The
  // usage expected below is that growth, 70 and 20, not the session's totals.
  journal("s1",
          projectionDelta(envelope("running", "T", "in_progress", 100, 10, 110, turnStart), 5));
  journal("s1",
          projectionDelta(envelope("running", "T", "in_progress", 150, 30, 180, turnStart), 6));
  SourceSnapshot s = scan({vibeProcess(10)});
  ASSERT_EQ(s.observations.size(), 1u);
  const AgentObservation& o = s.observations[0];
  EXPECT_EQ(o.id, "vibe:s1");
  EXPECT_EQ(o.execution->state, AgentExecutionState::running);
  EXPECT_EQ(o.execution->taskID, "s1#T");
  EXPECT_EQ(o.usage, (TokenUsage{70, 20, std::nullopt}));
  EXPECT_EQ(o.startedAt, base::Instant::fromUnixMillis(turnStart));

  // The callback is routed to turn `T`, the one running; its `kind` becomes the waiting reason.
  journal("s1", journalLine(R"({"callback_id":"c1","kind":"approval","routing":{"turnId":"T"}})", 7,
                            "callback_registered"));
  s = scan({vibeProcess(10)}, kNow + 1);
  EXPECT_EQ(s.observations[0].execution->state, AgentExecutionState::waiting);
  EXPECT_EQ(s.observations[0].execution->waitingReason, "approval");
  EXPECT_TRUE(s.observations[0].waitingForInput);

  journal("s1",
          projectionDelta(
              envelope("idle", "T", "completed", 200, 40, 240, turnStart, turnStart + 9000), 8));
  s = scan({vibeProcess(10)}, kNow + 2);
  ASSERT_EQ(s.observations.size(), 1u);
  EXPECT_EQ(s.observations[0].execution->state, AgentExecutionState::finished);
  EXPECT_EQ(s.observations[0].execution->endReason, RunEndReason::finished);
  EXPECT_EQ(s.observations[0].execution->endEvidence,
            (RunEndEvidence{"latest_turn.status", "completed"}));
  // The ended turn still has a row but is no longer carried over.
  EXPECT_TRUE(source.active.empty());
}

TEST_F(VibeRuntimeSourceTest, EndedTurnsAndFailures) {
  struct Case {
    std::string status;
    RunEndReason reason;
    std::optional<std::string> waiting;
  };
  const Case cases[] = {{"failed", RunEndReason::failed, "failed"},
                        {"interrupted", RunEndReason::cancelled, "cancelled"}};
  // Each case has its own pid. The first session's files are still there in the second round, but
  // its process is not in that scan, so one row is right.
  int pid = 20;
  for (const Case& c : cases) {
    const std::string id = "s" + c.status;
    addSession(id, pid, envelope("idle", "T", c.status, 1, 1, 2, kStartMs + 1000, kStartMs + 2000));
    const SourceSnapshot s = scan({vibeProcess(pid)});
    ASSERT_EQ(s.observations.size(), 1u) << c.status;
    EXPECT_EQ(s.observations[0].execution->endReason, c.reason);
    EXPECT_EQ(s.observations[0].execution->waitingReason, c.waiting);
    ++pid;
  }
}

TEST_F(VibeRuntimeSourceTest, LoggedTurnFailureHidesTheRunningTurn) {
  addSession("s1", 10, envelope("running", "T", "in_progress", 1, 1, 2, kStartMs + 5000));
  // The entry names pid 10 and comes six seconds after the process start, one second after the
  // turn began, so it counts against this turn.
  SessionFiles::put(dir.path() + "/.vibe/logs/vibe.log",
                    "2025-06-15T15:06:46.000000+00:00 1 10 ERROR Unified turn command failed\n");
  EXPECT_TRUE(scan({vibeProcess(10)}).observations.empty());
}

TEST_F(VibeRuntimeSourceTest, UnprovenLeasesShowNothing) {
  addSession("s1", 10, envelope("running", "T", "in_progress", 1, 1, 2, kStartMs + 5000));
  SessionFiles::put(root() + "/active/bad.id.lock.json",
                    lease("bad.id", 10, "2025-06-15T15:06:41.000Z"));
  // The files stay as they are from here on; only the fake and the process arguments change, so
  // each scan fails on a single proof.
  fake.held.clear();
  EXPECT_TRUE(scan({vibeProcess(10)}).observations.empty());  // lock not held
  fake.held["s1.lock"] = 11;
  EXPECT_TRUE(scan({vibeProcess(10)}, kNow + 1).observations.empty());  // held by another process
  fake.held["s1.lock"] = 10;
  EXPECT_TRUE(
      scan({vibeProcess(10, {"vibe-rs", "-p", "hi"})}, kNow + 2).observations.empty());  // headless
  // With all proofs in place the same files give a row, so the empty results above came from the
  // proofs and not from the session.
  EXPECT_EQ(scan({vibeProcess(10)}, kNow + 3).observations.size(), 1u);
}

TEST_F(VibeRuntimeSourceTest, DefaultProbeOnThisMachineProvesNothingWithoutARealLock) {
  VibeRuntimeSource defaults;
  // This fills the fixture's fake, which `defaults` does not use: it asks the system, where nobody
  // has locked the file.
  addSession("s1", 10, envelope("running", "T", "in_progress", 1, 1, 2, kStartMs + 5000));
  EXPECT_TRUE(defaults.scan(ScanContext(kNow, {vibeProcess(10)}, dir.path())).observations.empty());
}

TEST_F(VibeRuntimeSourceTest, UnlistableLeaseFolderKeepsAWorkingSessionAsCarryOver) {
  addSession("s1", 10, envelope("running", "T", "in_progress", 1, 1, 2, kStartMs + 5000));
  ASSERT_EQ(scan({vibeProcess(10)}).observations.size(), 1u);
  fs::rename(root() + "/active", root() + "/active.moved");
  // A plain file in the folder's place makes the listing fail without the path being missing,
  // which is the case that keeps earlier leases.
  SessionFiles::put(root() + "/active", "not a folder");
  const SourceSnapshot s = scan({vibeProcess(10)}, kNow + 61);
  ASSERT_EQ(s.observations.size(), 1u);
  // The row survives without its turn, since the session was not read again.
  EXPECT_FALSE(s.observations[0].execution);
  EXPECT_EQ(s.unavailableReason, "vibe: session leases unreadable");
}

TEST_F(VibeRuntimeSourceTest, DeferredLeaseReadsFallBackToThePreviousLease) {
  // Two lease reads per scan for three sessions, so one is always left over when all three need
  // reading.
  VibeRuntimeSource small(fake.probe(), VibeScanLimits{.leaseReads = 2},
                          [] { return std::uint64_t{1}; });
  std::vector<ProcessRecord> ps;
  for (const char* id : {"a", "b", "c"}) {
    const std::int32_t pid = 10 + (id[0] - 'a');
    addSession(id, pid,
               envelope("idle", "T", "completed", 1, 1, 2, kStartMs + 1000, kStartMs + 2000));
    ps.push_back(vibeProcess(pid));
  }
  auto scanWith = [&](double t) { return small.scan(ScanContext(kNow + t, ps, dir.path())); };
  // Reads a and b. The lease of c is deferred and has no earlier one to fall back on.
  scanWith(0);
  EXPECT_EQ(small.leases.size(), 2u);  // the third read waits for the next scan
  // The cursor stands at b, so c is read first, and a and b come from the cache.
  scanWith(1);
  EXPECT_EQ(small.leases.size(), 3u);  // unchanged leases cost no read
  // Writing the files anew makes the cached leases stale, so all three need reading again.
  for (const char* id : {"a", "b", "c"}) {
    const std::int32_t pid = 10 + (id[0] - 'a');
    SessionFiles::put(root() + "/active/" + id + ".lock.json",
                      lease(id, pid, "2025-06-15T15:06:41.000Z"));
  }
  // The cursor is at c and nothing follows it, so a and b are read and c is deferred. Its earlier
  // lease still binds to a live process, and a deferral gives no reason.
  const SourceSnapshot s = scanWith(2);
  EXPECT_EQ(small.leases.size(), 3u);  // the deferred one keeps its previous lease
  EXPECT_FALSE(s.unavailableReason);
}

TEST_F(VibeRuntimeSourceTest, SessionBudgetRotates) {
  // Odd ids, never a Windows process id: the engine never takes its own
  // process for an agent, and this program's own id under Wine is a small
  // multiple of 4.
  const auto pid = [](int i) { return 1001 + 2 * i; };
  for (int i = 0; i < 33; ++i) {
    // The zero padding makes text order match number order: unpadded, `s10` would sort before
    // `s2`.
    const std::string id = "s" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    addSession(id, pid(i),
               envelope("idle", "T", "completed", 1, 1, 2, kStartMs + 1000, kStartMs + 2000));
  }
  std::vector<ProcessRecord> ps;
  for (int i = 0; i < 33; ++i) ps.push_back(vibeProcess(pid(i)));
  // One session more than a scan takes: s00 to s31 are read and s32 is left over.
  EXPECT_EQ(scan(ps).observations.size(), 32u);
  EXPECT_EQ(source.lastSession, "s31");
  const SourceSnapshot next = scan(ps, kNow + 1);
  ASSERT_FALSE(next.observations.empty());
  // The cursor at s31 puts s32 first. All turns have ended, so no active session moves ahead of
  // it, and rows keep the order of reading.
  EXPECT_EQ(next.observations[0].id, "vibe:s32");
}

}  // namespace
}  // namespace oskel::engine
