/*
 * Exercises the source with a real scanner and database but faked ownership evidence. The fixture
 * can stall a pass inside the lock probe, which runs on the source's queue, so a test decides
 * whether a pass finishes within its scan or after it. The rules for late delivery and held rows
 * are pure functions and are tested without any queue.
 */
#include "engine/sources/t3code/t3code_runtime_source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/semaphore.h"
#include "engine/core/access/test_child.h"
#include "engine/sources/t3code/t3code_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// This is 2026-01-01T09:50:00Z, the same moment as startedAt in the faked runtime record; the
// ownership proof would fail if the two drifted apart. kNow is ten minutes later, and the run
// begins halfway between.
const base::Instant kServerStart = base::Instant::fromUnixSeconds(1'767'261'000);
const base::Instant kNow = base::Instant::fromUnixSeconds(1'767'261'600);

class RuntimeSource : public ::testing::Test {
 protected:
  RuntimeSource() {
    fs::create_directories(home_ / ".t3/userdata");
    testing::makeT3CodeDatabase(home_ / ".t3/userdata/statev2.sqlite");
    testing::addT3CodeRun(home_ / ".t3/userdata/statev2.sqlite", "r1", "t1", "running",
                          "2026-01-01T09:55:00Z");
  }
  // The lock probe captures the fixture, so a source made here must be gone before the fixture is.
  std::unique_ptr<T3CodeRuntimeSource> make(double syncWait) {
    T3CodeScanner::Options o;
    o.lockProbe = [this](const std::string&) {
      // Waits on the queue's thread, not the test's. One release of gate_ lets one stalled pass
      // continue.
      if (blockPasses_) gate_.acquire();
      return std::optional<T3CodeLockAnswer>(T3CodeLockAnswer{true, 4242});
    };
    o.openFileProbe = [](ScanFDTable&) {
      return [](const std::string&, std::int32_t) { return std::optional<bool>(true); };
    };
    o.readRuntimeState = [](const std::string&) {
      return std::optional<std::string>(
          R"({"version":1,"pid":4242,"startedAt":"2026-01-01T09:50:00Z"})");
    };
    o.uptime = [] { return std::uint64_t{0}; };
    return std::make_unique<T3CodeRuntimeSource>(std::make_unique<T3CodeScanner>(o), syncWait);
  }
  // With serverAlive false the scan has no processes at all, so whatever the source remembers must
  // be filtered out.
  SourceSnapshot scan(T3CodeRuntimeSource& s, base::Instant now, bool serverAlive = true) {
    std::vector<ProcessRecord> processes;
    if (serverAlive)
      processes.emplace_back(ProcessIdentity{4242, kServerStart}, 1, "t3", "/bin/t3",
                             std::vector<std::string>{}, std::nullopt, 0);
    return s.scan(ScanContext(now, processes, home_.path()));
  }
  testing::ScratchFolder home_{"oskel-t3code-runtime-"};
  bool blockPasses_ = false;
  base::Semaphore gate_;
};

TEST_F(RuntimeSource, APassInTimeAnswersTheScanFilteredToLiveProcesses) {
  // A long wait lets the pass finish inside the scan even on a slow machine.
  auto source = make(60);
  auto snap = scan(*source, kNow);
  ASSERT_EQ(snap.observations.size(), 1u);
  // The id is built from the thread t1, not from the run r1.
  EXPECT_EQ(snap.observations[0].id, "t3code:thread:t1");
  ASSERT_TRUE(snap.hostedWork);
  // The server has ended by the next scan: nothing of it is shown.
  auto gone = scan(*source, kNow + 2, false);
  EXPECT_TRUE(gone.observations.empty());
  EXPECT_FALSE(gone.hostedWork);
}

TEST_F(RuntimeSource, ALatePassAnswersTheNextScan) {
  // Set before the first scan, so its pass is certain to stall and outlast the 10 ms wait.
  blockPasses_ = true;
  auto source = make(0.01);
  auto first = scan(*source, kNow);  // the pass is held up: nothing held yet
  EXPECT_TRUE(first.observations.empty());
  EXPECT_FALSE(first.hostedWork);
  EXPECT_EQ(source->scannerOutcome(), "deferred:pass");
  gate_.release();
  // The outcome is stored in the same locked step as the finished snapshot, so once it reads
  // rows:1 the next scan is sure to find that snapshot.
  ASSERT_TRUE(testing::waitFor([&] { return source->scannerOutcome() == "rows:1"; }, 60));
  // Passes are still set to stall, but this scan takes the finished snapshot and starts none, so
  // no second release is needed.
  auto late = scan(*source, kNow + 2);
  EXPECT_EQ(late.observations.size(), 1u);
  EXPECT_EQ(source->lateCount(), 1);
  blockPasses_ = false;
}

TEST(T3CodeRuntimeSourceRules, LateDeliveryAndHeldRows) {
  SourceSnapshot s;
  AgentObservation finished, running;
  finished.execution = AgentExecution{};
  finished.execution->state = AgentExecutionState::finished;
  finished.execution->validatedAt = kNow;
  running.execution = AgentExecution{};
  running.execution->validatedAt = kNow;
  s.observations = {finished, running};
  auto late = T3CodeRuntimeSource::lateDelivery(s, kNow + 2);
  EXPECT_EQ(late.observations[0].execution->validatedAt, kNow + 2);
  // This one is not finished, so it keeps the time at which the pass validated it.
  EXPECT_EQ(late.observations[1].execution->validatedAt, kNow);

  const ProcessIdentity owner{4242, kServerStart};
  // The rows differ only in id and age, 59 s and 60 s, one on each side of the carry limit.
  T3CodeRuntimeSource::Hold hold{
      {{"t3code:thread:a", AgentKind::cursor, owner, kNow - 100, kNow - 59},
       {"t3code:thread:b", AgentKind::cursor, owner, kNow - 100, kNow - 60}},
      owner};
  std::vector<ProcessRecord> processes{
      ProcessRecord(owner, 1, "t3", "/bin/t3", {}, std::nullopt, 0)};
  auto held = T3CodeRuntimeSource::deferred(hold, kNow, ScanContext(kNow, processes, "/h"));
  ASSERT_EQ(held.observations.size(), 1u);
  EXPECT_EQ(held.observations[0].id, "t3code:thread:a");
  // Comes from the live verified owner and does not depend on how many rows survived.
  ASSERT_TRUE(held.hostedWork);
  EXPECT_EQ(held.hostedWork->kinds, T3CodeScanner::hostedKinds());
}

}  // namespace
}  // namespace oskel::engine
