// The engine program's wiring of task details, run in process over this
// machine: what frames do not carry (model, prompt, context size, strip) is
// checked on the enriched snapshot itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/core/access/state_location.h"
#include "engine/core/sources_api/windows_engine_sources.h"
#include "engine/main/engine_program_sources.h"
#include "engine/main/machine_watch.h"
#include "engine/main/task_details_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

TEST(TaskDetailsInProcess, EnrichedSnapshotCarriesModelPromptContextAndStrip) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("oskel-task-details-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  {
    testing::ClaudeSessionAtWork session(dir);
    ASSERT_GT(session.pid(), 0);
    const std::string& home = WindowsStateLocation::home();
    CodexLockHolderCache lockHolders;
    std::unique_ptr<MachineWatch> watch = MachineWatch::forFrames(home, lockHolders);
    std::shared_ptr<TaskDetailService> service = EngineProgramSources::taskDetails(&lockHolders);

    std::optional<AgentTaskDetails> details;
    // Scans and refreshes as the frame loop makes them, until the session's
    // row carries details; the bound only ends a faulty run.
    for (int pass = 0; pass < 240 && !details; ++pass) {
      const PanelSnapshot snapshot = watch->snapshot();
      const PanelSnapshot enriched = service->enrich(snapshot);
      for (const auto& row : enriched.rows)
        if (row.kind == AgentKind::claude && row.process.pid == session.pid() && row.details &&
            row.details->helpers)
          details = row.details;
      service->refresh(WindowsEngineSources::detailContext(snapshot, home));
      service->waitUntilIdle();
      if (!details) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(details);
    EXPECT_EQ(details->sessionID, testing::ClaudeSessionAtWork::kSession);
    EXPECT_EQ(details->title, testing::ClaudeSessionAtWork::kTitle);
    EXPECT_EQ(details->modelID, "claude-e2e");
    EXPECT_EQ(details->prompt, testing::ClaudeSessionAtWork::kPrompt);
    EXPECT_EQ(details->contextTokens, 2000);
    EXPECT_EQ(details->operation, AgentOperationKind::editing);
    EXPECT_EQ(details->activityDetail, "Edit island.cpp");
    ASSERT_TRUE(details->activityMinutes);
    ASSERT_EQ(details->activityMinutes->size(), 30u);
    std::int64_t calls = 0;
    for (const auto& m : *details->activityMinutes) calls += m.toolCalls.value_or(0);
    EXPECT_EQ(calls, 2);  // the Task and the Edit call
    ASSERT_EQ(details->helpers->records.size(), 1u);
    EXPECT_EQ(details->helpers->records[0].state, HelperState::recorded);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace oskel::engine
