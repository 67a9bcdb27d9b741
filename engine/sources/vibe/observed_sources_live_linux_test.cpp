// The observed-run, pipeline and Vibe sources end to end through the agent
// monitor and the system's own process scanner, with stand-in agent
// processes under a temporary home folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/core/access/test_child.h"
#include "engine/core/monitor/agent_monitor.h"
#include "engine/sources/observed/observed_run_source.h"
#include "engine/sources/observed/observed_test_support.h"
#include "engine/sources/pipeline/pipeline_association.h"
#include "engine/sources/pipeline/pipeline_runtime_source.h"
#include "engine/sources/pipeline/pipeline_test_support.h"
#include "engine/sources/vibe/vibe_runtime_source.h"
#include "engine/sources/vibe/vibe_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using engine::testing::TestChild;
using engine::testing::waitFor;

class ObservedSourcesLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // copy_file in agentProgram does not create missing folders, so bin has to exist first.
    fs::create_directories(fs::path(dir.path()) / "bin");
    // Static calls: what they clear outlives a single fixture object, so it is cleared before each
    // test, and the associations again after it. Otherwise a later test in the same process could
    // start with an earlier one's results.
    PipelineAssociation::resetForTesting();
    EvalsRunContract::resetCachesForTesting();
  }
  void TearDown() override { PipelineAssociation::resetForTesting(); }

  // The stand-in program under an agent's name.
  std::string agentProgram(const std::string& name) {
    const fs::path target = fs::path(dir.path()) / "bin" / name;
    // Without overwrite_existing this overload throws when the target is already there, so a
    // second call with the same name relies on the option.
    fs::copy_file(fs::path(OSKEL_TEST_PROGRAM_DIR) / "agent_dummy_linux_test_program", target,
                  fs::copy_options::overwrite_existing);
    return target.string();
  }
  std::unique_ptr<AgentMonitor> monitor(std::shared_ptr<AgentSource> source) {
    return std::make_unique<AgentMonitor>(
        std::vector<std::shared_ptr<AgentSource>>{std::move(source)}, dir.path(), 120, std::nullopt,
        true, nullptr, TaskRuleBook{});
  }
  // The monitor's row of the run, once its process has been scanned.
  std::optional<AgentRow> rowFor(AgentMonitor& m, const std::string& id) {
    // Filled from inside the polling lambda with a copy of the row, so the result stays usable
    // after the snapshot it came from is gone. It stays empty when waitFor gives up, which is why
    // the callers assert it before reading any field.
    std::optional<AgentRow> found;
    waitFor(
        [&] {
          for (const AgentRow& row : m.snapshot().rows) {
            if (row.id == id) found = row;
          }
          return found.has_value();
        },
        20);
    return found;
  }
  std::optional<ProcessIdentity> identityOf(std::int32_t pid) {
    std::optional<ProcessIdentity> id;
    // A process just started may not be known to the scanner yet, so the lookup is repeated. The
    // assignment inside the condition keeps the last answer, and a timeout leaves it empty.
    waitFor([&] { return (id = ScannerInventory::system()->identityForPID(pid)).has_value(); });
    return id;
  }

  base::testing::ScratchFolder dir;
};

TEST_F(ObservedSourcesLiveTest, AnOpenCodeRunRecordedByItsPlugin) {
  agentProgram("opencode");
  TestChild agent(dir.path(), "", "exec ./bin/opencode");
  ASSERT_GT(agent.pid(), 0);
  // The start time comes from the scanner and not from the test's own clock, because the record
  // below has to name the same process that the monitor will find.
  const std::optional<ProcessIdentity> owner = identityOf(agent.pid());
  ASSERT_TRUE(owner);

  const std::string folder = dir.path() + "/runs";
  fs::create_directories(folder);
  base::Json record = observed_testing::record("opencode", "run-1", 1, base::now(), agent.pid());
  // Replaces the helper's value with the scanned start time, so that process id and start time in
  // the record belong together.
  record["ownerStartedAt"] = observed_testing::rfc3339(owner->startTime);
  record["title"] = "Refactor the parser";
  record["projectPath"] = dir.path();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the monitor is made.
  std::ofstream(folder + "/run-1.json") << record.dump();

  ObservedRunStore store;
  auto m = monitor(std::make_shared<ObservedRunSource>(store, folder, false));
  const std::string id = ObservedRunKey::rowID(AgentKind::opencode, "abc", "run-1");
  const std::optional<AgentRow> row = rowFor(*m, id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, AgentKind::opencode);
  EXPECT_EQ(row->title, "Refactor the parser");
  // Only a true value fails here.
  EXPECT_NE(row->approximate, true);
  ASSERT_TRUE(row->execution);
  EXPECT_EQ(row->execution->state, AgentExecutionState::running);

  record["phase"] = "finished";
  record["outcome"] = "finished";
  // Raised from the 1 of the first record, together with a newer observedAt, so that the rewritten
  // file reads as a later state of the same run.
  record["sequence"] = 2;
  record["observedAt"] = observed_testing::rfc3339(base::now());
  // Same path as before: the new text replaces the old record instead of following it. The monitor
  // may look while the file is being written, which the polling below tolerates.
  std::ofstream(folder + "/run-1.json", std::ios::trunc) << record.dump();
  std::optional<AgentExecutionState> state;
  waitFor(
      [&] {
        const PanelSnapshot s = m->snapshot();
        // Cleared on each poll so that the value describes the latest snapshot alone. After a
        // timeout the final check then shows the last state seen, or nothing if the run had left
        // both lists.
        state.reset();
        for (const AgentRow& r : s.rows) {
          if (r.id == id && r.execution) state = r.execution->state;
        }
        // A finished run may have moved from the live rows to the finished tasks by the time of a
        // poll, so either place counts.
        for (const auto& task : s.finishedToday.value_or(std::vector<CompletedAgentTask>{})) {
          if (task.row.id == id) state = AgentExecutionState::finished;
        }
        return state == AgentExecutionState::finished;
      },
      20);
  EXPECT_EQ(state, AgentExecutionState::finished);
}

TEST_F(ObservedSourcesLiveTest, AnEvaluationPipelineUntilItsReport) {
  const fs::path project = fs::path(dir.path()) / "project";
  pipeline_testing::writeRunner(project.string());
  // Placed in the project folder instead of bin, because the command below starts ./python3 from
  // there. The copy has to carry this name for the command line to look like a Python module run.
  fs::copy_file(fs::path(OSKEL_TEST_PROGRAM_DIR) / "agent_dummy_linux_test_program",
                project / "python3");
  TestChild runner(project, "",
                   "exec ./python3 -m evals.run --mode live --config c.yaml --output out");
  ASSERT_GT(runner.pid(), 0);
  const std::optional<ProcessIdentity> identity = identityOf(runner.pid());
  ASSERT_TRUE(identity);

  auto m = monitor(std::make_shared<PipelineRuntimeSource>());
  // The row is keyed by the scanned process identity, so identityOf has to succeed before the id
  // can be built.
  const std::string id = PipelineRuntimeSource::rowID(*identity);
  const std::optional<AgentRow> row = rowFor(*m, id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, AgentKind::pipeline);
  EXPECT_EQ(row->title, "out");
  ASSERT_TRUE(row->execution);
  EXPECT_EQ(row->execution->state, AgentExecutionState::running);

  // Both times lie after the start of the process, 0.01 and 1 past it, so the report belongs to
  // this run and not to an earlier one with the same output folder.
  pipeline_testing::writeReport((project / "out").string(), identity->startTime + 0.01,
                                identity->startTime + 1);
  // Stays true once set, unlike the state in the test above: one sighting in either list ends the
  // wait.
  bool finished = false;
  waitFor(
      [&] {
        const PanelSnapshot s = m->snapshot();
        for (const AgentRow& r : s.rows) {
          if (r.id == id && r.execution && r.execution->state == AgentExecutionState::finished)
            finished = true;
        }
        for (const auto& task : s.finishedToday.value_or(std::vector<CompletedAgentTask>{})) {
          if (task.row.id == id) finished = true;
        }
        return finished;
      },
      20);
  EXPECT_TRUE(finished);
}

TEST_F(ObservedSourcesLiveTest, AVibeSessionHeldByItsAgent) {
  using namespace vibe_testing;
  const std::string root = dir.path() + "/.vibe/logs/session";
  SessionFiles files{root, "s1"};
  // The session starts out idle with no turn; the running turn arrives later as a journal line.
  files.write(envelope("idle", "", "", 0, 0, 0));
  const std::string lockFile = root + "/active/s1.lock";
  fs::create_directories(root + "/active");
  agentProgram("vibe-rs");
  TestChild agent(dir.path(), "OSKEL_DUMMY_LOCK='" + lockFile + "' ", "exec ./bin/vibe-rs");
  ASSERT_GT(agent.pid(), 0);
  const std::optional<ProcessIdentity> identity = identityOf(agent.pid());
  ASSERT_TRUE(identity);
  ASSERT_TRUE(waitFor([&] { return fs::exists(lockFile); }));

  // Keeps the order process start, lease, turn: the lease is one millisecond after the start, and
  // turnStart one after that.
  const std::int64_t startMs = identity->startTime.unixMillis() + 1;
  SessionFiles::put(
      root + "/active/s1.lock.json",
      lease("s1", agent.pid(), observed_testing::rfc3339(base::Instant::fromUnixMillis(startMs))));
  const std::int64_t turnStart = startMs + 1;
  // The line break is part of the record: it marks the line as complete. The delta is numbered 5,
  // and the one that ends the turn 6.
  SessionFiles::add(
      files.journal(),
      projectionDelta(envelope("running", "T", "in_progress", 10, 1, 11, turnStart), 5) + "\n");

  // An hour of wall time per scan: a busy machine's slow reads must not run
  // out a clock that this check of what is found does not test. The work
  // allowances stay the standard ones.
  auto m = monitor(std::make_shared<VibeRuntimeSource>(VibeRuntimeSource::LeaseProbe::kernel(),
                                                       VibeScanLimits{.deadline = 3600}));
  const std::optional<AgentRow> row = rowFor(*m, "vibe:s1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, AgentKind::vibe);
  ASSERT_TRUE(row->execution);
  EXPECT_EQ(row->execution->state, AgentExecutionState::running);

  // Same turn T with the same start, now completed and ended 5 ms after it, so this closes the
  // turn that the row already shows and does not open another.
  SessionFiles::add(
      files.journal(),
      projectionDelta(envelope("idle", "T", "completed", 20, 2, 22, turnStart, turnStart + 5), 6) +
          "\n");
  bool finished = false;
  waitFor(
      [&] {
        const PanelSnapshot s = m->snapshot();
        for (const AgentRow& r : s.rows) {
          if (r.id == "vibe:s1" && r.execution &&
              r.execution->state == AgentExecutionState::finished)
            finished = true;
        }
        for (const auto& task : s.finishedToday.value_or(std::vector<CompletedAgentTask>{})) {
          if (task.row.id == "vibe:s1") finished = true;
        }
        return finished;
      },
      20);
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace oskel::engine
