#include "engine/core/detection/agent_tree_activity.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

ProcessRecord proc(std::int32_t pid, std::int32_t parent, double cpu) {
  return ProcessRecord(ProcessIdentity{pid, Instant{100}}, parent, "p", "/p", {}, std::nullopt,
                       cpu);
}

std::string key(std::int32_t pid) {
  return ProcessIdentity{pid, Instant{100}}.key();
}

TEST(AgentActivityTrees, BoundariesLoopsAndEmptyInput) {
  EXPECT_TRUE(AgentActivity::trees({}, {proc(1, 0, 1)}, {}).empty());
  EXPECT_TRUE(AgentActivity::treeCPU({}, {proc(1, 0, 1)}, {}).empty());

  // 10 ─ 11 ─ 12    11 is another agent's process: recorded, but neither it nor 12 counts.
  //  └─ 13 ─ 14     15 is its own parent.
  const std::vector<ProcessRecord> all{proc(10, 1, 1),  proc(11, 10, 2),  proc(12, 11, 4),
                                       proc(13, 10, 8), proc(14, 13, 16), proc(15, 15, 32)};
  std::vector<ProcessRecord> looped = all;
  looped[3] = proc(13, 14, 8);  // 13 and 14 are each other's parent
  const auto trees = AgentActivity::trees({all[0], all[5]}, all, {10, 11});
  const AgentActivity::Tree& t = trees.at(key(10));
  EXPECT_EQ(t.total, 1 + 8 + 16);  // the root counts even though it is a boundary
  std::vector<std::string> members, counted;
  for (const AgentActivity::Member& m : t.members) {
    members.emplace_back(m.process.view());
    if (m.counted) counted.emplace_back(m.process.view());
  }
  // In key order, which is text order: "10:..." before "11:...".
  EXPECT_EQ(members, (std::vector<std::string>{key(10), key(11), key(12), key(13), key(14)}));
  EXPECT_EQ(counted, (std::vector<std::string>{key(10), key(13), key(14)}));
  EXPECT_EQ(t.find(key(11))->cpu, 2);
  EXPECT_FALSE(t.find(key(11))->counted);
  EXPECT_EQ(t.find(key(15)), nullptr);
  EXPECT_EQ(trees.at(key(15)).total, 32);  // its own parent: visited once

  // One index of the scan serves several walks and gives the same trees.
  const AgentActivity::ProcessChildren children(all);
  EXPECT_EQ(std::vector<std::uint32_t>(children.of(10).begin(), children.of(10).end()),
            (std::vector<std::uint32_t>{1, 3}));
  EXPECT_TRUE(children.of(99).empty());
  EXPECT_EQ(AgentActivity::trees({&all[0], &all[5]}, all, children, {10, 11}), trees);

  const auto loop = AgentActivity::trees({looped[3]}, looped, {});
  EXPECT_EQ(loop.at(key(13)).total, 8 + 16);
  EXPECT_EQ(AgentActivity::treeCPU({all[0]}, all, {}).at(key(10)), 63 - 32);
}

class ActivityTimeline : public ::testing::Test {
 protected:
  std::map<std::string, Instant> step(double at, double rootCPU, double childCPU = 0,
                                      bool eligible = true, bool withChild = false,
                                      std::set<std::int32_t> boundaries = {}) {
    std::vector<ProcessRecord> all{proc(1, 0, rootCPU)};
    if (withChild) all.push_back(proc(2, 1, childCPU));
    const auto samples = AgentActivity::trees({all[0]}, all, boundaries);
    return tracker.update(
        samples, eligible ? std::set<std::string>{key(1)} : std::set<std::string>{}, Instant{at});
  }
  ActivityTracker tracker;
};

TEST_F(ActivityTimeline, StreakStartsHoldsAndExpires) {
  EXPECT_TRUE(step(1000, 500).empty());                    // first sample: no earlier measurement
  EXPECT_EQ(step(1002, 500.2).at(key(1)), Instant{1002});  // 0.1 CPU s per s
  EXPECT_EQ(step(1032, 500.2).at(key(1)), Instant{1002});  // idle but within 60 s
  EXPECT_TRUE(step(1063, 500.2).empty());                  // 61 s after the last active measurement
  EXPECT_EQ(step(1064, 500.3).at(key(1)), Instant{1064});  // a new streak
}

TEST_F(ActivityTimeline, MeasuresOnlyAfterHalfASecond) {
  step(1000, 10);
  EXPECT_TRUE(step(1000.2, 10.02).empty());  // too soon: baseline and time stay
  EXPECT_TRUE(step(1000.4, 10.02).empty());
  EXPECT_EQ(step(1000.5, 10.03).at(key(1)),
            Instant{1000.5});  // 0.03 over 0.5 s from the first sample
}

TEST_F(ActivityTimeline, ProcessesThatComeAndGoBetweenMeasurements) {
  step(1000, 10);
  // A child appears too soon to measure: it joins the baseline at 0, so its
  // whole CPU time counts at the next measurement (0.03 s over 0.5 s).
  EXPECT_TRUE(step(1000.2, 10, 0.02, true, true).empty());
  EXPECT_EQ(step(1000.5, 10, 0.03, true, true).at(key(1)), Instant{1000.5});

  // A child that leaves too soon to measure stays in the baseline, but
  // outside: when it comes back it is not measured at once (its 0.04 s
  // over 0.6 s would make the tree active), only from then on.
  ActivityTracker fresh;
  tracker = fresh;
  step(2000, 10, 50, true, true);
  EXPECT_TRUE(step(2000.2, 10).empty());
  EXPECT_TRUE(step(2000.6, 10, 50.04, true, true).empty());
  EXPECT_EQ(step(2001.6, 10, 50.1, true, true).at(key(1)), Instant{2001.6});
}

TEST_F(ActivityTimeline, NotEligibleLosesTheStreak) {
  step(1000, 10);
  EXPECT_FALSE(step(1001, 11).empty());
  EXPECT_TRUE(step(1002, 12, 0, false).empty());
  EXPECT_EQ(step(1003, 13).at(key(1)), Instant{1003});  // starts anew
}

TEST_F(ActivityTimeline, ClockGoingBackResetsTheBaseline) {
  step(1000, 10);
  EXPECT_EQ(step(1001, 11).at(key(1)), Instant{1001});
  EXPECT_TRUE(
      step(900, 50)
          .empty());  // no activity for a backwards interval; the last activity is in the future
  EXPECT_TRUE(step(901, 50).empty());  // measured from the reset baseline
}

TEST_F(ActivityTimeline, NewAndMovedProcesses) {
  step(1000, 10);
  // A child appearing inside counts with its whole CPU time.
  EXPECT_EQ(step(1010, 10, 1, true, true).at(key(1)), Instant{1010});

  ActivityTracker fresh;
  tracker = fresh;
  step(2000, 10, 100, true, true, {2});  // the child is behind a boundary
  // Moving inside: not measured at this measurement, measured from then on.
  EXPECT_TRUE(step(2010, 10, 150, true, true).empty());
  EXPECT_EQ(step(2020, 10, 151, true, true).at(key(1)), Instant{2020});
}

TEST_F(ActivityTimeline, ForgetsTreesMissingFromASample) {
  step(1000, 10);
  step(1001, 11);
  EXPECT_TRUE(tracker.update({}, {}, Instant{1002}).empty());
  EXPECT_TRUE(step(1003, 20).empty());  // back again: its first sample reports nothing
}

}  // namespace
}  // namespace oskel::engine
