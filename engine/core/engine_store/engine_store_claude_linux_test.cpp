// The engine store fed by the real road: the agent monitor with the real
// process scanner and the Claude Code runtime source watches a stand-in
// "claude" process whose session runs a turn and finishes it; every panel goes
// to an engine store over a temporary state root. The history file then holds
// the run and the time it was watched, and a second store over that file
// counts the run in the day's totals.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/core/access/test_child.h"
#include "engine/core/engine_store/engine_store.h"
#include "engine/core/history/history_test_support.h"
#include "engine/core/monitor/agent_monitor.h"
#include "engine/core/store/fleet_test_support.h"
#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/claude/claude_runtime_source.h"
#include "engine/sources/claude/claude_task_rules.h"
#include "engine/sources/claude/claude_transcript_test_lines.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

std::string nowMs() {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

TEST(EngineStoreClaudeEndToEnd, AFinishedSessionReachesTheHistoryFileAndTheNextStore) {
  base::testing::ScratchFolder scratch;
  const fs::path home = scratch.path();
  const fs::path config = home / "claude-config";
  const fs::path project = home / "store-e2e-project";
  fs::create_directories(project);
  fs::create_directories(config / "sessions");
  const std::string startedMs = nowMs();
  base::testing::ChildProcess agent(
      {.program = testing::standInNamed(home / "bin", "claude").string(),
       .workingFolder = project.string(),
       .environment = {{"CLAUDE_CONFIG_DIR", config.string()}, {"OSKEL_DUMMY_WORK", "busy"}}});
  ASSERT_GT(agent.pid(), 0);

  // Claude Code's registration and transcript, as it leaves them on Linux.
  const std::string sid = "5f1c-store-session";
  const fs::path transcript = config / "projects" /
                              ClaudePaths::escapedProjectDirectoryName(project.string()) /
                              (sid + ".jsonl");
  fs::create_directories(transcript.parent_path());
  auto registration = [&](const std::string& status) {
    return R"({"pid":)" + std::to_string(agent.pid()) + R"(,"sessionId":")" + sid + R"(","cwd":")" +
           project.string() + R"(","startedAt":)" + startedMs + R"(,"status":")" + status +
           R"(","statusUpdatedAt":)" + nowMs() + R"(,"name":"Run the test suite"})";
  };
  const std::string stamp = "2026-01-01T00:00:00Z";
  const fs::path registered = config / "sessions" / (std::to_string(agent.pid()) + ".json");
  std::ofstream(registered) << registration("busy");
  std::ofstream(transcript) << testing::claudeCommandTurnStarts(sid, stamp);

  auto claudeSeams = ClaudeRuntimeSource::Seams::standard();
  claudeSeams.configRoots = &ClaudeConfigRoots::shared();
  AgentMonitor monitor(
      {std::make_shared<ClaudeRuntimeSource>(
          FileSystemFacade::standard(), ExecutionBudget::standardScan, std::move(claudeSeams))},
      home.string(), 600, std::nullopt, true, nullptr,
      TaskRuleBook({std::make_shared<ClaudeTaskRules>()}));

  const fs::path stateRoot = home / "state";
  const std::string file = EngineHistoryStore::defaultFile(stateRoot.string());
  auto history = std::make_shared<EngineHistoryStore>(file);
  std::shared_ptr<ProjectRegistry> registry = testing::registryOver(history);
  EngineStore::Options options;
  options.environment = ProjectIdentityEnvironment{home.string(), {}, {}};
  options.calendar = std::make_shared<testing::UtcCalendar>();
  options.history = history;
  options.registry = registry;
  options.automaticScheduling = false;
  auto store = EngineStore::create(options);

  // Only this run's session counts: the scanner sees every process here.
  const auto ours = [&](const AgentRow& row) {
    return row.kind == AgentKind::claude && row.projectPath == project.string() &&
           !row.approximate.value_or(false);
  };
  std::uint64_t sequence = 0;
  PanelSnapshot panel;
  auto scan = [&] {
    panel = monitor.snapshot();
    EngineServiceOutput output;
    output.sequence = ++sequence;
    output.panel = panel;
    store->ingest(std::move(output));
  };
  ASSERT_TRUE(testing::waitFor(
      [&] {
        scan();
        for (const auto& row : panel.rows)
          if (ours(row) && row.execution && row.execution->state == AgentExecutionState::running)
            return true;
        return false;
      },
      120));

  // The turn ends as Claude Code ends it: the transcript's last reply, then the
  // idle registration moved in whole.
  std::ofstream(transcript, std::ios::app) << testing::claudeCommandTurnEnds(sid, stamp);
  std::ofstream(home / "idle.json") << registration("idle");
  fs::rename(home / "idle.json", registered);
  ASSERT_TRUE(testing::waitFor(
      [&] {
        scan();
        if (!panel.finishedToday) return false;
        for (const auto& task : *panel.finishedToday)
          if (ours(task.row)) return true;
        return false;
      },
      120));
  store->flushHistory();
  store->waitUntilIdle();
  testing::onWorker([&] { history->flushCompletions(*registry, base::now() + 5); });
  store.reset();

  EXPECT_EQ(
      testing::countRows(file,
                         "SELECT count(*) FROM invocations i JOIN projects p USING(project_id) "
                         "WHERE i.client='claude' AND i.finish_reason<>''"),
      1);
  EXPECT_GE(testing::countRows(file, "SELECT count(*) FROM observation_spans"), 1);

  auto later = std::make_shared<EngineHistoryStore>(file);
  auto totals = testing::onWorker([&] {
    auto utc = TokenCalendar::utc();
    Instant now = base::now();
    return later->dayTotals(now, utc, now, {});
  });
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->completedRuns, 1);
}

}  // namespace
}  // namespace oskel::engine
