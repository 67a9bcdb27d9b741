/*
 * Writes JSON records into a scratch folder and checks the observations that come out for
 * hand-made process lists. The fixture keeps one store and one source, so what an earlier scan
 * remembered is there for the next; a second scan in a test must use a later time, or the store
 * answers with its earlier result. Clean-up is off, so the record files stay in place.
 */
#include "engine/sources/observed/observed_run_source.h"

#include <gtest/gtest.h>

#include "base/scratch_folder.h"
#include "engine/sources/observed/observed_test_support.h"

namespace oskel::engine {
namespace {

using namespace observed_testing;

const base::Instant kScanTime = base::Instant::fromUnixSeconds(1'750'000'000);
const base::Instant kOwnerStart = kScanTime - 1000;

ProcessRecord owner(std::int32_t pid = 4242, base::Instant start = kOwnerStart) {
  return ProcessRecord(ProcessIdentity{pid, start}, 1, "opencode", "/usr/bin/opencode",
                       {"opencode"}, "/w", 0);
}

class ObservedRunSourceTest : public ::testing::Test {
 protected:
  SourceSnapshot scan(std::vector<ProcessRecord> processes, base::Instant now = kScanTime) {
    return source.scan(ScanContext(now, std::move(processes), dir.path()));
  }
  void put(const std::string& name, const base::Json& j) { dir.write(name, j.dump()); }

  base::testing::ScratchFolder dir;
  ObservedRunStore store;
  ObservedRunSource source{store, dir.path(), false};
};

TEST_F(ObservedRunSourceTest, OwnerProofByStartTimes) {
  struct Case {
    std::function<void(base::Json&)> edit;
    bool shown;
  };
  // Relative to the owner's start, a recorded start 0.5 s earlier lies inside the window, while
  // 1.5 s earlier or 0.01 s later falls outside it. The producer's limit of 2 s is tried from both
  // sides with 1.9 and 2.1.
  const Case cases[] = {
      {[](base::Json& j) { j["ownerStartedAt"] = rfc3339(kOwnerStart - 0.5); }, true},
      {[](base::Json& j) { j["ownerStartedAt"] = rfc3339(kOwnerStart - 1.5); }, false},
      {[](base::Json& j) { j["ownerStartedAt"] = rfc3339(kOwnerStart + 0.01); }, false},
      {[](base::Json& j) { j["producerStartedAt"] = rfc3339(kOwnerStart - 1.9); }, true},
      {[](base::Json& j) { j["producerStartedAt"] = rfc3339(kOwnerStart - 2.1); }, false},
      {[](base::Json& j) { j["observedAt"] = rfc3339(kScanTime - 20); }, true},
      {[](base::Json& j) { j["observedAt"] = rfc3339(kScanTime - 40); },
       false},  // proof window at most 30 s
      {[](base::Json& j) { j["ownerPID"] = 9999; }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new pair for each case, because all cases reuse one file name, run key and sequence: a
    // shared store could serve the previous decoding when size and file time match.
    ObservedRunStore s;
    ObservedRunSource src(s, dir.path(), false);
    base::Json j = record("opencode", "r", 1, kScanTime - 1);
    c.edit(j);
    put("r.json", j);
    const SourceSnapshot snap =
        src.scan(ScanContext(kScanTime + 0.001 * n++, {owner()}, dir.path()));
    EXPECT_EQ(snap.observations.size(), c.shown ? 1u : 0u) << j.dump();
  }
}

TEST_F(ObservedRunSourceTest, LiveWaitingAndStaleRuns) {
  base::Json j = record("opencode", "r", 1, kScanTime - 1);
  j["ownerStartedAt"] = rfc3339(kOwnerStart);
  j["phase"] = "waiting";
  j["waitingReason"] = "approval";
  j["title"] = "Fix it";
  j["activity"] = "search";
  put("r.json", j);
  SourceSnapshot s = scan({owner()});
  ASSERT_EQ(s.observations.size(), 1u);
  const AgentObservation& o = s.observations[0];
  EXPECT_EQ(o.kind, AgentKind::opencode);
  EXPECT_EQ(o.id, "observed:opencode:e71fa2190541574b:r");
  EXPECT_TRUE(o.waitingForInput);
  EXPECT_EQ(o.execution->state, AgentExecutionState::waiting);
  EXPECT_EQ(o.execution->waitingReason, "approval");
  EXPECT_EQ(o.execution->activity, std::nullopt);
  EXPECT_EQ(o.observed->processName, "opencode");
  // The record gives no start of its own, so the owner's start is shown.
  EXPECT_EQ(o.startedAt, kOwnerStart);

  // A retry is still the waiting phase, but only approval and input ask something of the user.
  j["waitingReason"] = "retry";
  j["sequence"] = 2;
  put("r.json", j);
  EXPECT_FALSE(scan({owner()}, kScanTime + 1).observations[0].waitingForInput);

  // The record was observed 1 s before kScanTime, so it is now 302 s old, past the 300 s limit.
  // The matching owner start does not age, which keeps the run listed while its execution
  // disappears.
  const SourceSnapshot stale =
      scan({owner()}, kScanTime + 301);  // still proven through its start time
  ASSERT_EQ(stale.observations.size(), 1u);
  EXPECT_FALSE(stale.observations[0].execution);
}

// The first scan sees the owner alive and notes its identity. The second gets an empty process
// list, yet still reports that PID and start, and marks the execution as last known.
TEST_F(ObservedRunSourceTest, FinishedRunsKeepTheirLastOwner) {
  base::Json j = record("opencode", "r", 1, kScanTime - 1);
  j["ownerStartedAt"] = rfc3339(kOwnerStart);
  put("r.json", j);
  ASSERT_EQ(scan({owner()}).observations.size(), 1u);
  j["phase"] = "finished";
  j["outcome"] = "cancelled";
  j["sequence"] = 2;
  put("r.json", j);
  const SourceSnapshot s = scan({}, kScanTime + 1);  // the owner has exited
  ASSERT_EQ(s.observations.size(), 1u);
  const AgentExecution& e = *s.observations[0].execution;
  EXPECT_EQ(s.observations[0].process, (ProcessIdentity{4242, kOwnerStart}));
  EXPECT_EQ(e.state, AgentExecutionState::finished);
  // No end time is recorded, so the moment of observation stands in for it.
  EXPECT_EQ(e.endedAt, base::Instant::fromReferenceSeconds(0) + (kScanTime - 1).sinceReference);
  EXPECT_EQ(e.endReason, RunEndReason::cancelled);
  EXPECT_EQ(e.endEvidence, (RunEndEvidence{"observed.outcome", "cancelled"}));
  EXPECT_EQ(e.observationQuality, ExecutionObservationQuality::lastKnown);
}

// With no owner ever seen and no start time in the record, the identity falls back to Unix time 0,
// while the shown start falls back to the observation time.
TEST_F(ObservedRunSourceTest, FinishedRunNeverSeenAliveWithoutAnyStart) {
  base::Json j = record("pipeline", "p", 1, kScanTime - 5);
  j["phase"] = "finished";
  put("p.json", j);
  const SourceSnapshot s = scan({});
  ASSERT_EQ(s.observations.size(), 1u);
  EXPECT_EQ(s.observations[0].process, (ProcessIdentity{4242, base::Instant::fromUnixSeconds(0)}));
  EXPECT_EQ(s.observations[0].startedAt, kScanTime - 5);  // not 1970
}

TEST_F(ObservedRunSourceTest, KindsOrderDevinAndReasons) {
  base::Json devin = record("devin", "d", 1, kScanTime - 1);
  devin["phase"] = "finished";
  put("d.json", devin);
  base::Json a = record("pipeline", "a", 1, kScanTime - 1);
  base::Json b = record("opencode", "b", 1, kScanTime - 1);
  put("a.json", a);
  put("b.json", b);
  for (int i = 0; i < 3; ++i) dir.write("bad" + std::to_string(i) + ".json", "{");
  const SourceSnapshot s = scan({owner()});
  EXPECT_EQ(s.kind, AgentKind::pipeline);
  EXPECT_TRUE(s.observedCoverage);
  ASSERT_EQ(s.observations.size(), 2u);
  EXPECT_EQ(s.observations[0].kind, AgentKind::opencode);
  EXPECT_EQ(s.observations[1].kind, AgentKind::pipeline);
  EXPECT_EQ(s.unavailableReason, "3 observed-run record(s) rejected");
}

}  // namespace
}  // namespace oskel::engine
