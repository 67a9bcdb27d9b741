/*
 * Runs whole scans against real files in a scratch folder: a fake npm install, a session folder
 * with a lock file, and logs written by each test. The probes are replaced, so that process 7
 * appears to hold the lock without any such process running. The times are fixed and build on each
 * other: the process starts, the lock is taken 100 s later, and the scan happens 60 s after that.
 * Staleness cases shift a turn's start against these moments.
 */
#include "engine/sources/deepseek/deepseek_runtime_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/scratch_folder.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/deepseek/deepseek_test_support.h"

namespace oskel::engine {
namespace {

using testing::dshHeader;
using testing::dshLine;
using testing::writeFile;

constexpr double kStart = 1700000000.0;
constexpr double kLockTaken = 1700000100.0;  // the lock file's modification time

class DeepSeekRuntimeSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = folder / "npm/@deepseek-ai/dsh";
    std::filesystem::create_directories(dir + "/lib");
    writeFile(dir + "/lib/bin.js", "//");
    writeFile(dir + "/package.json", R"({"name":"@deepseek-ai/dsh","version":"0.2.1"})");
    bin = dir + "/lib/bin.js";
    std::filesystem::create_directories(session);
    writeFile(session + "/session.lock", "");
    // The file clock may count from another epoch than the system clock, so the target time cannot
    // be assigned directly. The distance from now to kLockTaken, negative for a past moment, is
    // measured on the system clock and added to the file clock's now.
    std::filesystem::last_write_time(
        session + "/session.lock",
        std::filesystem::file_time_type::clock::now() +
            std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
                std::chrono::duration<double>(
                    kLockTaken - std::chrono::duration<double>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count())));
  }
  // The second argument points at the bin.js made in SetUp, next to the package.json that gives
  // the version, so SetUp must have run first.
  ProcessRecord dsh(std::int32_t pid = 7) const {
    return ProcessRecord(ProcessIdentity{pid, base::Instant::fromUnixSeconds(kStart)}, 1, "node",
                         "/usr/bin/node", {"node", bin}, std::nullopt, 0);
  }
  // The lock file's real identity is read here and handed to each probe, because the binding
  // compares identities as well as paths. The file must therefore exist already. Process 7 is the
  // one with a snapshot in the table; the snapshot is marked complete.
  DeepSeekRuntimeSource::Probes probes() const {
    WinStat st;
    EXPECT_EQ(WinPosix::stat(session + "/session.lock", true, st), 0);
    const OpenFileInventory::VnodeIdentity v{static_cast<std::uint32_t>(st.st_dev), st.st_ino};
    const OpenFileInventory::FDSnapshot snapshot{{session + "/session.lock"}, {v}, true};
    const ProcessIdentity identity = dsh().identity();
    return DeepSeekRuntimeSource::Probes{
        [snapshot] {
          return ScanFDTable(
              [snapshot](std::int32_t pid) -> std::optional<OpenFileInventory::FDSnapshot> {
                if (pid == 7) return snapshot;
                return std::nullopt;
              });
        },
        [v](const std::string&) {
          return DeepSeekSessionBinding::LockState{true, v};
        },
        [snapshot](std::int32_t) { return std::optional(snapshot); },
        [identity](std::int32_t) { return std::optional(identity); }};
  }
  // A small `bytes` keeps a scan from reaching the end of a log.
  DeepSeekRuntimeSource makeSource(std::int64_t bytes = 8388608) {
    return DeepSeekRuntimeSource(facts, DeepSeekInstall(), DeepSeekSessionLogReader(), bytes,
                                 33554432, probes());
  }
  SourceSnapshot scan(DeepSeekRuntimeSource& source, std::vector<ProcessRecord> processes) {
    return source.scan(ScanContext(base::Instant::fromUnixSeconds(kLockTaken + 60),
                                   std::move(processes), folder.path()));
  }
  std::string log() const { return session + "/session.v4.jsonl"; }
  // Writes the start of turn 1 with its time cut to whole milliseconds; `seq` later shows up in
  // the task ID.
  static std::string start(long long seq, double ms) {
    return R"({"type":"turn/start","seq":)" + std::to_string(seq) + R"(,"time":)" +
           std::to_string(static_cast<long long>(ms)) +
           R"(,"data":{"turn":1}})"
           "\n";
  }

  // `session` is built from `folder`, so `folder` has to be declared first. `facts` belongs to the
  // fixture because the sources hold a reference to it.
  base::testing::ScratchFolder folder;
  std::string session = folder / "sessions/s1";
  std::string bin;
  TurnFacts facts;
};

TEST_F(DeepSeekRuntimeSourceTest, NoDshProcessIsQuiet) {
  auto source = makeSource();
  EXPECT_TRUE(scan(source, {}).observations.empty());
  // A scan without a candidate returns before the counter is raised.
  EXPECT_EQ(source.scanCount(), 0);
  // The registry's constructor binds nothing without a lock holder.
  DeepSeekRuntimeSource standard;
  EXPECT_TRUE(scan(standard, {dsh()}).observations.empty());
}

TEST_F(DeepSeekRuntimeSourceTest, OpenTurnWaitsThenEnds) {
  // The turn starts 1500 ms before the lock time, inside the 2000 ms allowed, and its one approval
  // is still undecided.
  writeFile(log(), dshHeader() + start(0, kLockTaken * 1000 - 1500) +
                       dshLine("approval/asked", 1, R"({"id":"a"})"));
  auto source = makeSource();
  auto snapshot = scan(source, {dsh()});
  ASSERT_EQ(snapshot.observations.size(), 1u);
  const auto& row = snapshot.observations[0];
  EXPECT_EQ(row.id, "deepseek:dsh:ds-1");
  EXPECT_EQ(row.projectPath, "/work/dsh-project");
  EXPECT_TRUE(row.waitingForInput);
  EXPECT_EQ(row.execution->state, AgentExecutionState::waiting);
  EXPECT_EQ(row.execution->waitingReason, "approval");
  EXPECT_EQ(row.execution->taskID, "ds-1#0");

  // The end joins the same log and the same source scans again, so this end is matched with the
  // turn opened in the first scan.
  writeFile(log(), dshLine("turn/end", 2, R"({"turn":1,"reason":{"kind":"aborted"}})"), true);
  snapshot = scan(source, {dsh()});
  ASSERT_EQ(snapshot.observations.size(), 1u);
  const auto& ended = *snapshot.observations[0].execution;
  EXPECT_EQ(ended.state, AgentExecutionState::finished);
  EXPECT_EQ(ended.endReason, RunEndReason::cancelled);
  EXPECT_EQ(ended.waitingReason, "cancelled");
  EXPECT_EQ(ended.endEvidence, (RunEndEvidence{"turn/end.reason.kind", "aborted"}));
}

TEST_F(DeepSeekRuntimeSourceTest, StaleOrUnsureTurnsAndLogs) {
  struct Case {
    std::string content;
    bool row;
  };
  std::string overflow = dshHeader() + start(0, kLockTaken * 1000);
  // 65 approvals are one more than kMaxPending, which is 64.
  for (int i = 0; i < 65; ++i)
    overflow += dshLine("approval/asked", 1 + i, R"({"id":"a)" + std::to_string(i) + "\"}");
  // None of these logs gives a row. The first turn misses the 2000 ms margin by 500 ms. The second
  // starts 1 ms before the process and so also long before the lock. The third has an end without
  // a start, and the fourth belongs to a subagent.
  const Case cases[] = {
      {dshHeader() + start(0, kLockTaken * 1000 - 2500), false},  // before the lock was taken
      {dshHeader() + start(0, kStart * 1000 - 1), false},         // before the process started
      {dshHeader() + dshLine("turn/end", 0, R"({"turn":1,"reason":{"kind":"completed"}})"),
       false},  // no start seq
      {R"({"type":"session","version":4,"id":"ds-1","origin":"subagent"})"
       "\n" +
           start(0, kLockTaken * 1000),
       false},
  };
  for (const auto& c : cases) {
    writeFile(log(), c.content);
    // A new source for each case, so that no reader state from the previous content of the same
    // path carries over.
    auto source = makeSource();
    EXPECT_EQ(scan(source, {dsh()}).observations.size(), c.row ? 1u : 0u)
        << c.content.substr(0, 200);
  }
  writeFile(log(), overflow);
  auto source = makeSource();
  const auto snapshot = scan(source, {dsh()});
  ASSERT_EQ(snapshot.observations.size(), 1u);
  // Approvals are pending, yet the overflow makes the turn count as running instead of waiting.
  EXPECT_EQ(snapshot.observations[0].execution->state, AgentExecutionState::running);

  // A log not yet read to its end: a bare row from the process.
  writeFile(log(), dshHeader() + start(0, kLockTaken * 1000) + std::string(3000, ' ') + "\n");
  // 200 bytes cannot cover the line of 3000 spaces, so the scan stops before the end of the log.
  auto slow = makeSource(200);
  const auto bare = scan(slow, {dsh()});
  ASSERT_EQ(bare.observations.size(), 1u);
  EXPECT_FALSE(bare.observations[0].execution);
  // The start time is that of the process, not of the turn, since the turn state is not used yet.
  EXPECT_EQ(bare.observations[0].startedAt, base::Instant::fromUnixSeconds(kStart));

  // Mixed generations or only another generation: skipped.
  writeFile(session + "/session.v3.jsonl.zstd", "");
  auto mixed = makeSource();
  // The plain v4 log is still there, but a compressed log beside it makes the choice mixed, even
  // though its generation is lower.
  EXPECT_TRUE(scan(mixed, {dsh()}).observations.empty());
}

}  // namespace
}  // namespace oskel::engine
