// The engine library's full list of runtime sources end to end: one
// temporary home with each agent's files, stand-in agent processes shaped as
// detection knows them, the agent monitor over the real process scanner, and
// the frame builder turning its snapshot into frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/scratch_folder.h"
#include "engine/core/frames/display_frame_builder.h"
#include "engine/core/monitor/agent_monitor.h"
#include "engine/sources/pipeline/evals_run_contract.h"
#include "engine/sources/pipeline/pipeline_association.h"
#include "engine/sources/runtime/registry/all_agents_test_support.h"
#include "engine/sources/runtime/registry/product_task_rules.h"
#include "engine/sources/runtime/registry/runtime_agent_sources.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::waitFor;

// Gives the test a scratch home and clears process-wide state around it. scratch_ is declared
// before home_, which is initialised from its path.
class AllRuntimeSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The observed-runs folder follows the home folder given to the scan.
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) savedCache_ = cache;
    ::unsetenv("XDG_CACHE_HOME");
    // These are static resets, so nothing remembered from an earlier test in the same process
    // reaches this one.
    PipelineAssociation::resetForTesting();
    EvalsRunContract::resetCachesForTesting();
  }
  void TearDown() override {
    // Runs only when the variable was set before, even to an empty value; otherwise it stays
    // unset, as it was.
    if (savedCache_) ::setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    PipelineAssociation::resetForTesting();
  }
  base::testing::ScratchFolder scratch_{"oskel-all-sources-"};
  fs::path home_ = scratch_.path();
  std::optional<std::string> savedCache_;
};

TEST_F(AllRuntimeSources, EveryAgentIsAnExactMemberAndOneEndedTurnFinishesOnlyItsOwn) {
  testing::AllAgentsHome agents(home_);
  // Must come before the monitor's first snapshot and any use of the expected list, which start()
  // fills as it goes.
  ASSERT_TRUE(agents.start()) << agents.failure;
  using Expected = testing::AllAgentsHome::Expected;
  const std::vector<Expected>& expected = agents.expected;

  AgentMonitor monitor(RuntimeAgentSources::make(false), home_.string(), 600, std::nullopt, true,
                       nullptr, productTaskRules());
  ProjectIdentityEnvironment environment{home_.string(), {}, {}};
  auto registry = std::make_shared<ProjectRegistry>(std::nullopt, environment, nullptr,
                                                    ProjectAliasCatalogue::shipped());
  DisplayFrameBuilder builder(registry, environment);

  // Looks for the kind first, then the row id if one is given, else the pid. Two entries are of
  // kind opencode: the one-shot run is found by its pid, the observed run by its row id. The
  // result points into the snapshot passed in, so it is invalid once that snapshot is overwritten.
  auto rowFor = [](const PanelSnapshot& s, const Expected& e) -> const AgentRow* {
    for (const auto& r : s.rows) {
      if (r.kind != e.kind) continue;
      if (e.rowID.empty() ? r.process.pid == e.pid : r.id == e.rowID) return &r;
    }
    return nullptr;
  };
  // Takes null, so a row that was not found simply counts as not exact.
  auto exact = [](const AgentRow* r) {
    return r != nullptr && r->execution && r->approximate != true;
  };
  PanelSnapshot snapshot;
  std::optional<DisplayFrame> frame;
  const bool all = waitFor(
      [&] {
        snapshot = monitor.snapshot();
        // The builder is fed on each poll and may return nothing; the last frame it did return is
        // kept.
        if (auto f = builder.next(snapshot)) frame = f;
        for (const auto& e : expected) {
          if (!exact(rowFor(snapshot, e))) return false;
        }
        return true;
      },
      600);
  // The poll gives up at the first agent without an exact row, so the last snapshot is gone
  // through again to name them all.
  std::string missing;
  for (const auto& e : expected) {
    if (!exact(rowFor(snapshot, e))) missing += e.source + " ";
  }
  ASSERT_TRUE(all) << "no exact member from: " << missing << [&] {
    std::string rows;
    for (const auto& r : snapshot.rows) rows += "\n  " + r.id + " " + std::string(toString(r.kind));
    for (const auto& d : snapshot.degradation) rows += "\n  [" + d + "]";
    return rows;
  }();

  // Once the teams are admitted, the frame carries an exact member per agent.
  std::map<std::string, int> members;
  ASSERT_TRUE(waitFor(
      [&] {
        if (auto f = builder.next(monitor.snapshot())) frame = f;
        // Counted afresh on each poll, or members seen in earlier frames would add up and satisfy
        // the check wrongly.
        members.clear();
        if (frame) {
          for (const auto& team : frame->teams) {
            for (const auto& m : team.members) {
              if (m.approximate != true) ++members[m.client];
            }
          }
        }
        // Counts by kind, not by source: the OpenCode run and the observed run make opencode need
        // 2, and the T3 Code run counts as cursor.
        std::map<std::string, int> needed;
        for (const auto& e : expected) ++needed[std::string(toString(e.kind))];
        for (const auto& [client, n] : needed) {
          // More members than needed are accepted, as the real process scanner may see other
          // agents on the machine. Looking up an absent client inserts it with 0, so the failure
          // text can show it as such.
          if (members[client] < n) return false;
        }
        return true;
      },
      600))
      << [&] {
           std::string shown;
           for (const auto& [client, n] : members) shown += client + "=" + std::to_string(n) + " ";
           return "exact members per client: " + shown;
         }();

  // Kimi's turn ends: its member finishes, the others keep working.
  agents.endKimiTurn();
  const auto finishedKimi = [&](const PanelSnapshot& s) {
    for (const auto& task : s.finishedToday.value_or(std::vector<CompletedAgentTask>{})) {
      if (task.row.kind == AgentKind::kimi) return true;
    }
    return false;
  };
  // Assigns the outer snapshot while testing it, so the loop below judges the very snapshot in
  // which Kimi's finished task appeared.
  ASSERT_TRUE(waitFor([&] { return finishedKimi(snapshot = monitor.snapshot()); }, 600));
  for (const auto& e : expected) {
    if (e.kind == AgentKind::kimi) continue;
    const AgentRow* r = rowFor(snapshot, e);
    // Has to be fatal: the next line dereferences the row and its execution.
    ASSERT_TRUE(exact(r)) << e.source;
    EXPECT_NE(r->execution->state, AgentExecutionState::finished) << e.source;
  }
  // Agents left out by start() have no expected entry, so the checks above pass without them.
  // Skipping only at the end still runs those checks and reports the gap.
  std::string unproven;
  if (!agents.haveNode) unproven += " DeepSeek (no node to stand in for its harness)";
  if (agents.host.empty()) unproven += " Qwen (no host name for its lease to name)";
  if (!unproven.empty()) GTEST_SKIP() << "not proven on this machine:" << unproven;
}

}  // namespace
}  // namespace oskel::engine
