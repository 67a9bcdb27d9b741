// The OpenCode source inside the agent monitor, over the real process
// scanner and real open-file listings, with stand-in OpenCode processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/core/access/access_test_support.h"
#include "engine/core/access/test_child.h"
#include "engine/core/monitor/agent_monitor.h"
#include "engine/sources/opencode/opencode_source.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

const AgentRow* findRow(const PanelSnapshot& snapshot, const std::string& id) {
  for (const auto& row : snapshot.rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

class OpenCodeEndToEnd : public ::testing::Test {
 protected:
  OpenCodeEndToEnd() {
    fs::create_directories(home_ / "bin");
    fs::create_directories(project_);
    fs::copy_file(testing::agentStandIn(), home_ / "bin/opencode");
    OpenCodeSource::Options options;
    options.observedRunsDirectory = [](const std::string& home) {
      return home + "/.cache/oskel/observed-runs/v1";
    };
    options.rootCache = &roots_;
    auto source = std::make_shared<OpenCodeSource>(std::move(options));
    monitor_ = std::make_unique<AgentMonitor>(std::vector<std::shared_ptr<AgentSource>>{source},
                                              home_.path(), 60.0, std::nullopt, true, nullptr,
                                              TaskRuleBook{});
  }
  // Scans until `id` shows as a row, or a minute has passed.
  std::optional<AgentRow> waitForRow(const std::string& id) {
    std::optional<AgentRow> found;
    testing::waitFor(
        [&] {
          auto snapshot = monitor_->snapshot();
          if (const auto* row = findRow(snapshot, id)) found = *row;
          return found.has_value();
        },
        60);
    return found;
  }

  testing::ScratchFolder home_{"oskel-opencode-e2e-"};
  std::string project_ = home_ / "project";
  OpenCodeDataRootDiscovery::Cache roots_;
  std::unique_ptr<AgentMonitor> monitor_;
};

TEST_F(OpenCodeEndToEnd, ARunTaskIsAWorkingMember) {
  testing::TestChild task(project_, "", "exec ../bin/opencode run \"fix the tests\"");
  ASSERT_GT(task.pid(), 0);
  std::optional<AgentRow> row;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        for (const auto& r : monitor_->snapshot().rows) {
          if (r.kind == AgentKind::opencode && r.process.pid == task.pid() &&
              r.id.starts_with("opencode:run:"))
            row = r;
        }
        return row.has_value();
      },
      60));
  EXPECT_EQ(row->state, AgentState::running);
  EXPECT_NE(row->approximate, std::optional<bool>(true));
  EXPECT_EQ(row->projectPath, fs::canonical(project_).string());
}

TEST_F(OpenCodeEndToEnd, AnInteractiveProcessHoldingItsDatabaseShowsItsSession) {
  const std::string dataDir = home_ / ".local/share/opencode";
  fs::create_directories(dataDir);
  const std::string db = dataDir + "/opencode.db";
  testing::Writer writer(db);
  writer.exec(
      "CREATE TABLE session_v2 (id TEXT, directory TEXT, title TEXT, time_suspended INTEGER)");
  testing::TestChild server(project_, "OSKEL_DUMMY_HOLD='" + db + "' ", "exec ../bin/opencode");
  ASSERT_GT(server.pid(), 0);
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  writer.exec("INSERT INTO session_v2 VALUES ('ses_e2e', '" + project_ + "', 'Tidy the parser', " +
              std::to_string(nowMs) + ")");
  auto row = waitForRow("opencode:session:ses_e2e");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->process.pid, server.pid());
  EXPECT_EQ(row->title, "Tidy the parser");
  EXPECT_EQ(row->state, AgentState::running);
}

}  // namespace
}  // namespace oskel::engine
