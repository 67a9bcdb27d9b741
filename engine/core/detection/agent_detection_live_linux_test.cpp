// Live detection cases that only Linux can stage: agents run by the system's
// own node and python3, and a running program whose file and working folder
// are removed (Windows refuses to remove either while the process runs).

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/detection/live_agent_processes_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using K = AgentKind;
using Mode = AgentRunMode;
using testing::LiveAgentProcesses;
using testing::Verdict;

TEST_F(LiveAgentProcesses, NodeRunningAGloballyInstalledPackage) {
  if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "no node on this machine";
  const fs::path script =
      file("lib/node_modules/@google/gemini-cli/dist/index.js", "setTimeout(() => {}, 30000);\n");

  const std::int32_t headless = start({"/usr/bin/node", script.string(), "-p", "hi"});
  const std::int32_t server = start({"/usr/bin/node", script.string(), "--acp"});
  const std::int32_t helper = start({"/usr/bin/node", script.string(), "mcp", "list"});
  ASSERT_GT(headless, 0);
  EXPECT_EQ(classify(headless, 4),
            (Verdict{std::nullopt, AgentBrandMatch{K::gemini, Mode::headless}}));
  EXPECT_EQ(classify(server, 3), (Verdict{std::nullopt, AgentBrandMatch{K::gemini, Mode::server}}));
  EXPECT_EQ(classify(helper, 4), (Verdict{std::nullopt, std::nullopt}));
}

// Agents replace their own binary when they update, and working folders get
// removed: the process keeps running and must stay what it was.
TEST_F(LiveAgentProcesses, AgentWhoseBinaryAndFolderWereRemovedStaysAnAgent) {
  const fs::path agent = sleeperNamed("home/.local/bin/opencode");
  const fs::path folder = root_ / "home/project";
  fs::create_directories(folder);
  const std::int32_t pid = start({agent.string(), "30"}, {}, folder);
  ASSERT_GT(pid, 0);
  const std::optional<Verdict> before = classify(pid, 2);
  ASSERT_TRUE(before.has_value());
  ASSERT_NE(*before, (Verdict{}));

  fs::remove(agent);
  fs::remove(folder);
  EXPECT_EQ(classify(pid, 2), before);
  std::vector<char> buffer(4096);
  EXPECT_EQ(ZadivoDuredovIzira::shared().executable(pid, buffer),
            std::optional<std::string>(agent.string()));
  EXPECT_EQ(ZadivoDuredovIzira::shared().workingDirectory(pid),
            std::optional<std::string>(folder.string()));
}

TEST_F(LiveAgentProcesses, PythonRunningAnAgentModule) {
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no python3 on this machine";
  file("py/aider/__init__.py", "");
  file("py/aider/__main__.py", "import time\ntime.sleep(30)\n");
  const std::int32_t pid = start({python.string(), "-m", "aider", "--message", "hi"},
                                 {{"PYTHONPATH", (root_ / "py").string()}});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(classify(pid, 5), (Verdict{std::nullopt, AgentBrandMatch{K::aider, Mode::headless}}));
}

}  // namespace
}  // namespace oskel::engine
