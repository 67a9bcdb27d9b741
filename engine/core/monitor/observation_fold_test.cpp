/*
 * Runs hand-built source snapshots through process detection and the fold, then checks which
 * observations end up placed, in what order, and what the derived sets hold. The fixture's process
 * table is the shared input: a test edits it or its exit list first, then calls the helper, which
 * rebuilds the snapshot, the detection and the liveness from it. One test covers collection and
 * liveness, the other superseding, placement sweeps and the sets.
 */
#include "engine/core/monitor/observation_fold.h"

#include <gtest/gtest.h>

#include "engine/core/monitor/monitor_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
using K = AgentKind;
using S = AgentExecutionState;

class ObservationFoldTest : public ::testing::Test {
 protected:
  ObservationFoldTest() {
    inventory.table = {proc(1, 0, "init"), proc(50, 1, "oskel-engine"),
                       proc(100, 1, "codex", K::codex), proc(200, 1, "codex", K::codex)};
  }
  ObservationFold fold(const std::vector<SourceSnapshot>& sources,
                       const std::vector<AgentObservation>& brand = {}) {
    // Order matters: detection reads the snapshot just built, and the fold needs both. Pid 50 is
    // the engine's own row in the table, so observations on it are dropped as the monitor itself.
    snapshot.emplace(inventory, Instant{kBase}, "/home/u", 50);
    detection = PassDetection::run(*snapshot, ancestry, brands);
    live.emplace(inventory);
    return ObservationFold::run(*snapshot, detection.classified, TaskRuleBook{}, sources, brand,
                                *live);
  }
  static std::vector<std::string> ids(const std::vector<AgentObservation>& list) {
    std::vector<std::string> out;
    for (const auto& o : list) out.push_back(o.id);
    return out;
  }
  // Builds what `deadTerminal` asks for: a finished execution together with observed-run facts.
  // Without the facts the observation would be dropped once its process has no record.
  static AgentObservation finishedRun(std::string id, const ProcessRecord& p) {
    auto o = observation(std::move(id), K::codex, p, S::finished, 0, 0.0);
    ObservedRunFacts f;
    f.runKey = "rk-" + o.id;
    f.runID = o.id;
    o.observed = f;
    return o;
  }

  FakeInventory inventory;
  AncestryCache ancestry;
  BrandPresenceTracker brands;
  std::optional<ProcessSnapshot> snapshot;
  PassDetection detection;
  std::optional<ProcessLiveness> live;
};

TEST_F(ObservationFoldTest, CollectionKeepsTheFirstOfAnIdAndOnlyLiveOrFinishedRuns) {
  const auto& codex = inventory.table[2];
  // Not added to the table, so a lookup by its key finds no record.
  const ProcessRecord gone = proc(300, 1, "codex", K::codex);
  auto first = observation("codex:a", K::codex, codex, S::running, 0);
  first.title = "first";
  auto second = first;
  second.title = "second";
  SourceSnapshot a, b;
  a.observations = {first, observation("codex:self", K::codex, inventory.table[1], S::running, 0),
                    observation("codex:gone", K::codex, gone, S::running, 0),
                    finishedRun("codex:done", gone),
                    observation("codex:exited", K::codex, inventory.table[3], S::running, 0)};
  b.observations = {second};
  // Process 200 keeps its record and so passes collection; it is the later liveness check that
  // drops `codex:exited`.
  inventory.exitedAfterScan.insert(inventory.table[3].identity().key());
  const auto brand = observation("codex:a", K::codex, codex, S::running, 0);

  const ObservationFold f = fold({a, b}, {brand});
  // Of the offered observations, `codex:self` falls to the own-pid check, `codex:gone` to the
  // missing record and `codex:exited` to liveness. The copies of `codex:a` from `b` and from the
  // brand list come after the first and are skipped.
  EXPECT_EQ(ids(f.placed), (std::vector<std::string>{"codex:a", "codex:done"}));
  EXPECT_EQ(f.placed[0].title, std::optional<std::string>("first"));
  EXPECT_TRUE(deadTerminal(f.placed[1]));
}

TEST_F(ObservationFoldTest, ChildrenFollowParentsAndTheSetsNameWhatLaterStagesNeed) {
  const auto& p = inventory.table[2];
  auto session = observation("codex:thread", K::codex, p, S::running, 0, 0.0, "thread-1");
  auto run = observation("codex:run", K::codex, p, S::running, 0);
  ObservedRunFacts facts;
  facts.runKey = "rk";
  facts.runID = "run-1";
  // Equals the session's task id, on the same process and kind, which is what makes the claim
  // precise.
  facts.sessionID = "thread-1";
  run.observed = facts;
  auto child = observation("codex:sub", K::codex, inventory.table[3], S::running, 0);
  child.parentID = "codex:thread";  // superseded: placed under the claimer
  auto early = observation("codex:early", K::codex, inventory.table[3], S::running, 0);
  early.parentID = "codex:sub";  // listed before its parent: placed in a later sweep
  auto loopA = observation("codex:x", K::codex, inventory.table[3], S::running, 0);
  loopA.parentID = "codex:y";
  auto loopB = observation("codex:y", K::codex, inventory.table[3], S::running, 0);
  loopB.parentID = "codex:x";

  SourceSnapshot codex;
  codex.kind = K::codex;
  codex.observations = {early, session, run, child, loopA, loopB};
  codex.unavailableReason = "partly read";
  SourceSnapshot observed;
  observed.kind = K::pipeline;
  observed.unavailableReason = "late";
  observed.observedCoverage = true;
  SourceSnapshot hosting;
  hosting.kind = K::claude;
  hosting.hostedWork = HostedWork{};
  hosting.observations = {observation("claude:hosted", K::claude, p, S::running, 0)};

  const ObservationFold f = fold({codex, observed, hosting});
  EXPECT_EQ(f.supersededBy,
            (std::unordered_map<std::string, std::string>{{"codex:thread", "codex:run"}}));
  // The first sweep places the run, then the sub (its parent id leads to the run) and the hosted
  // observation, while `codex:early` waits for the second sweep.
  EXPECT_EQ(ids(f.placed),
            (std::vector<std::string>{"codex:run", "codex:sub", "claude:hosted", "codex:early"}));
  // Each of the two waits for the other, so a sweep that places nothing ends the loop and leaves
  // both over.
  EXPECT_EQ(f.unplacedIDs, (std::unordered_set<std::string>{"codex:x", "codex:y"}));
  // A reason on a source with observed coverage only sets the degraded flag, so the pipeline kind
  // is absent here.
  EXPECT_EQ(f.unavailableKinds, (std::set<AgentKind>{K::codex}));
  EXPECT_TRUE(f.observedCoverageDegraded);
  EXPECT_TRUE(f.hostedIDs.contains("claude:hosted"));
  EXPECT_EQ(f.observedKind, (KindByPID{{100, K::codex}, {200, K::codex}}));
  // Hosted observations are indexed by process too: 0 is the run, 2 the hosted one.
  EXPECT_EQ(f.placedByProcess.at(p.identity().key()), (std::vector<std::size_t>{0, 2}));
  ASSERT_TRUE(f.preciseObservedClaim(std::nullopt, K::codex, p.identity().key()));
  // The claim key includes the kind, so the codex run on this process does not answer for claude.
  EXPECT_FALSE(f.preciseObservedClaim(std::nullopt, K::claude, p.identity().key()));
}

}  // namespace
}  // namespace oskel::engine
