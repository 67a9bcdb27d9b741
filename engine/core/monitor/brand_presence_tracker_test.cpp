/*
 * Feeds hand-built process lists to the tracker and checks which processes count as roots, how a
 * root is reported and when it was first seen. Scan turns one list into one update call. What
 * lasts from one scan to the next is held in the tracker, so the first-seen test keeps one tracker
 * for its whole run, while a second case inside a test takes a new one. The tests index back into
 * their own lists to compute the identity keys they expect.
 */
#include "engine/core/monitor/brand_presence_tracker.h"

#include <gtest/gtest.h>

#include "engine/core/monitor/monitor_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
using M = AgentRunMode;
using K = AgentKind;

// One scan's input. The pid map is rebuilt from the list at each run, so a test may edit the list
// between runs. `legacy` has to be filled by hand, since nothing here derives it from the
// processes. `now` counts seconds after kBase.
struct Scan {
  std::vector<ProcessRecord> processes;
  KindByPID legacy;
  BrandPresenceTracker::Output run(BrandPresenceTracker& tracker, double now) const {
    return tracker.update(processes, pidMap(processes), legacy, Instant{kBase + now});
  }
};

TEST(MonitorBrandTest, ShellIsPassedOverAndHelpersCollapseIntoTheOutermost) {
  Scan s;
  // 12 reaches 10 through the plain process 11 and is of the same kind, so it folds into 10 even
  // though its own mode is server. Above 10 stands bash, which has no brand, so 10 is the
  // outermost.
  s.processes = {proc(1, 0, "bash"),
                 brandProc(10, 1, "gemini", K::gemini, M::interactive, 5, "/w/a"),
                 proc(11, 10, "node"), brandProc(12, 11, "gemini", K::gemini, M::server, 6)};
  BrandPresenceTracker tracker;
  const auto out = s.run(tracker, 0);
  ASSERT_EQ(out.presences.size(), 1u);
  EXPECT_EQ(out.presences[0].process.pid, 10);
  EXPECT_EQ(out.presences[0].mode, M::interactive);
  EXPECT_EQ(out.presences[0].projectPath, std::optional<std::string>("/w/a"));
  const std::string rootKey = s.processes[1].identity().key();
  EXPECT_EQ(out.roots.at(s.processes[3].identity().key()), rootKey);
  EXPECT_EQ(out.roots.at(rootKey), rootKey);
  // The entries are for 10 and 12; the plain processes 1 and 11 get none.
  EXPECT_EQ(out.roots.size(), 2u);
}

TEST(MonitorBrandTest, AnotherProductOrALegacyAgentBetweenMakesTwoRoots) {
  Scan other;
  // A direct parent and child, but of different kinds, so neither folds into the other.
  other.processes = {brandProc(10, 1, "gemini", K::gemini, M::interactive),
                     brandProc(20, 10, "qwen", K::qwen, M::interactive)};
  BrandPresenceTracker t1;
  EXPECT_EQ(other.run(t1, 0).presences.size(), 2u);

  Scan legacy;
  // Both ends are gemini, yet 15 between them is listed as a legacy agent and stops the climb from
  // 20 before it reaches 10.
  legacy.processes = {
      brandProc(10, 1, "gemini", K::gemini, M::interactive),
      proc(15, 10, "claude", K::claude, 1, AgentBrandMatch{K::claude, M::interactive}),
      brandProc(20, 15, "gemini", K::gemini, M::interactive)};
  legacy.legacy = {{15, K::claude}};
  BrandPresenceTracker t2;
  const auto out = legacy.run(t2, 0);
  ASSERT_EQ(out.presences.size(), 2u);
  EXPECT_FALSE(out.roots.contains(
      legacy.processes[1].identity().key()));  // a legacy agent is never reported
  EXPECT_EQ(out.roots.at(legacy.processes[2].identity().key()),
            legacy.processes[2].identity().key());
}

TEST(MonitorBrandTest, HeadlessRootBecomesARunningObservation) {
  Scan s;
  s.processes = {brandProc(30, 1, "qwen", K::qwen, M::headless, 7, "/w/q")};
  BrandPresenceTracker tracker;
  const auto out = s.run(tracker, 3);
  // A headless root comes out as an observation and not as a presence, and it leaves no first-seen
  // time behind.
  EXPECT_TRUE(out.presences.empty());
  ASSERT_EQ(out.observations.size(), 1u);
  const auto& o = out.observations[0];
  EXPECT_EQ(o.id, "qwen:headless:" + s.processes[0].identity().key());
  ASSERT_TRUE(o.execution);
  EXPECT_EQ(o.execution->state, AgentExecutionState::running);
  // Validation carries the time of the scan, the start that of the process itself.
  EXPECT_EQ(o.execution->validatedAt, Instant{kBase + 3});
  EXPECT_EQ(o.execution->startedAt, s.processes[0].identity().startTime);
  EXPECT_EQ(o.projectPath, std::optional<std::string>("/w/q"));
  EXPECT_TRUE(tracker.firstSeen().empty());
}

TEST(MonitorBrandTest, FirstSeenSurvivesWhilePresentAndResetsAfterAGap) {
  Scan s;
  s.processes = {brandProc(10, 1, "gemini", K::gemini, M::interactive)};
  BrandPresenceTracker tracker;
  EXPECT_EQ(s.run(tracker, 0).presences[0].firstSeenAt, Instant{kBase});
  EXPECT_EQ(s.run(tracker, 5).presences[0].firstSeenAt, Instant{kBase});
  Scan empty;
  const auto gone = empty.run(tracker, 6);
  EXPECT_TRUE(gone.presences.empty() && gone.roots.empty() && gone.observations.empty());
  // The same process identity returns after the empty scan at 6 and counts as new: kBase + 9, not
  // kBase.
  EXPECT_EQ(s.run(tracker, 9).presences[0].firstSeenAt, Instant{kBase + 9});
}

TEST(MonitorBrandTest, PresencesSortByKindTextThenStartThenPid) {
  Scan s;
  // qwen started first but sorts last by its kind's text. 9 and 11 both start at 2, so the pid
  // decides; 8 starts at 3 and follows them despite its lower pid.
  s.processes = {brandProc(12, 1, "qwen", K::qwen, M::interactive, 1),
                 brandProc(11, 1, "gemini", K::gemini, M::interactive, 2),
                 brandProc(9, 1, "gemini", K::gemini, M::interactive, 2),
                 brandProc(8, 1, "gemini", K::gemini, M::server, 3)};
  BrandPresenceTracker tracker;
  const auto out = s.run(tracker, 0);
  std::vector<std::int32_t> pids;
  for (const auto& p : out.presences) pids.push_back(p.process.pid);
  EXPECT_EQ(pids, (std::vector<std::int32_t>{9, 11, 8, 12}));
}

TEST(MonitorBrandTest, MoreThanSixtyFourPlainProcessesBetweenKeepsTwoRoots) {
  Scan s;
  s.processes.push_back(brandProc(1000, 1, "gemini", K::gemini, M::interactive));
  std::int32_t parent = 1000;
  // A chain of pids 2000 to 2063, which makes 1000 the 65th parent up from 3000.
  for (int i = 0; i < 64; ++i) {
    s.processes.push_back(proc(2000 + i, parent, "sh"));
    parent = 2000 + i;
  }
  s.processes.push_back(brandProc(3000, parent, "gemini", K::gemini, M::interactive));
  BrandPresenceTracker tracker;
  EXPECT_EQ(s.run(tracker, 0).presences.size(), 2u);
  s.processes.erase(s.processes.begin() + 1);  // 63 between: joined
  // This is now 2001, whose parent 2000 was just erased. Without the new link the chain would
  // break here and the case would no longer test the distance; with it, 1000 is the 64th parent
  // up.
  s.processes[1].parentPID = 1000;
  BrandPresenceTracker t2;
  EXPECT_EQ(s.run(t2, 0).presences.size(), 1u);
}

TEST(MonitorBrandTest, ParentCycleEndsTheClimb) {
  Scan s;
  // Each names the other as its parent, so there is no outermost process. The size checked below
  // counts the processes that have an entry, not the distinct roots.
  s.processes = {brandProc(10, 11, "gemini", K::gemini, M::interactive),
                 brandProc(11, 10, "gemini", K::gemini, M::interactive)};
  BrandPresenceTracker tracker;
  const auto out = s.run(tracker, 0);
  EXPECT_EQ(out.roots.size(), 2u);  // terminates; each climb stops at the visited one
}

}  // namespace
}  // namespace oskel::engine
