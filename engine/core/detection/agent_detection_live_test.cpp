// Real processes on this machine, shaped like agent installs, read through
// the engine's process table and classified the way the scanner does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/core/access/process_table.h"
#include "engine/core/access/current_process.h"
#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/process_kind_detection.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using K = AgentKind;
using Mode = AgentRunMode;

struct Verdict {
  std::optional<AgentKind> legacy;
  std::optional<AgentBrandMatch> brand;
  bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Verdict& v) {
  os << "legacy " << (v.legacy ? toString(*v.legacy) : "none") << ", brand ";
  if (v.brand) return os << toString(v.brand->kind) << "/" << toString(v.brand->mode);
  return os << "none";
}

class LiveAgentProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("oskel-live-" + std::to_string(currentProcessID()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }

  void TearDown() override {
    for (std::int32_t pid : started_) std::system(("kill " + std::to_string(pid) + " 2>/dev/null").c_str());
    fs::remove_all(root_);
  }

  fs::path file(const std::string& relative, const std::string& content) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    return path;
  }

  // A copy of `sleep` installed under a name of our choosing.
  fs::path sleeperNamed(const std::string& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    fs::copy_file("/usr/bin/sleep", path);
    return path;
  }

  // Starts the command line in the background and gives its process id.
  std::int32_t start(const std::vector<std::string>& argv, const std::string& environment = {}) {
    std::string command = environment.empty() ? std::string() : environment + " ";
    for (const std::string& a : argv) command += "'" + a + "' ";
    const fs::path pidFile = root_ / ("pid-" + std::to_string(started_.size()));
    command += ">/dev/null 2>&1 & echo $! > '" + pidFile.string() + "'";
    if (std::system(command.c_str()) != 0) return 0;  // runs through sh
    std::int32_t pid = 0;
    std::ifstream(pidFile) >> pid;
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  // Reads the process as the scanner does, once it runs the expected program
  // with its whole command line, and classifies it.
  std::optional<Verdict> classify(std::int32_t pid, std::size_t argc) {
    ZadivoDuredovIzira& table = ZadivoDuredovIzira::shared();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<char> buffer(4096);
      std::vector<char> head(4096);
      const auto entry = table.entryForPID(pid);
      const auto executable = table.executable(pid, buffer);
      std::vector<std::string> arguments = table.arguments(pid, head);
      if (entry && executable && arguments.size() == argc && fs::path(*executable).filename() != "dash" &&
          fs::path(*executable).filename() != "sh") {
        const ProcessRecord record(ProcessIdentity{pid, entry->startTime()}, entry->ppid, entry->comm, *executable,
                                   std::move(arguments), std::nullopt, 0);
        Verdict verdict{AgentDetection::kind(record), std::nullopt};
        if (!verdict.legacy) verdict.brand = AgentBrandDetection::evaluate(record, std::nullopt);
        return verdict;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  fs::path root_;
  std::vector<std::int32_t> started_;
};

TEST_F(LiveAgentProcesses, NodeRunningAGloballyInstalledPackage) {
  if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "no node on this machine";
  const fs::path script = file("lib/node_modules/@google/gemini-cli/dist/index.js", "setTimeout(() => {}, 30000);\n");

  const std::int32_t headless = start({"/usr/bin/node", script.string(), "-p", "hi"});
  const std::int32_t server = start({"/usr/bin/node", script.string(), "--acp"});
  const std::int32_t helper = start({"/usr/bin/node", script.string(), "mcp", "list"});
  ASSERT_GT(headless, 0);
  EXPECT_EQ(classify(headless, 4), (Verdict{std::nullopt, AgentBrandMatch{K::gemini, Mode::headless}}));
  EXPECT_EQ(classify(server, 3), (Verdict{std::nullopt, AgentBrandMatch{K::gemini, Mode::server}}));
  EXPECT_EQ(classify(helper, 4), (Verdict{std::nullopt, std::nullopt}));
}

TEST_F(LiveAgentProcesses, BinariesNamedLikeAgentCommandLines) {
  if (!fs::exists("/usr/bin/sleep")) GTEST_SKIP() << "no sleep program to copy";
  const fs::path cursor = sleeperNamed("home/.local/bin/cursor-agent");
  const fs::path claude = sleeperNamed("home/.local/share/claude/versions/1.0.30");
  const fs::path other = sleeperNamed("home/bin/not-an-agent");

  const std::int32_t cursorPid = start({cursor.string(), "30"});
  const std::int32_t claudePid = start({claude.string(), "30"});
  const std::int32_t otherPid = start({other.string(), "30"});
  ASSERT_GT(cursorPid, 0);
  EXPECT_EQ(classify(cursorPid, 2), (Verdict{std::nullopt, AgentBrandMatch{K::cursor, Mode::interactive}}));
  EXPECT_EQ(classify(claudePid, 2), (Verdict{K::claude, std::nullopt}));
  EXPECT_EQ(classify(otherPid, 2), (Verdict{std::nullopt, std::nullopt}));
}

// Agents replace their own binary when they update, and working folders get
// removed: the process keeps running and must stay what it was.
TEST_F(LiveAgentProcesses, AgentWhoseBinaryAndFolderWereRemovedStaysAnAgent) {
  if (!fs::exists("/usr/bin/sleep") || !fs::exists("/usr/bin/env")) GTEST_SKIP() << "no sleep or env program";
  const fs::path agent = sleeperNamed("home/.local/bin/opencode");
  const fs::path folder = root_ / "home/project";
  fs::create_directories(folder);
  const std::int32_t pid = start({"/usr/bin/env", "-C", folder.string(), agent.string(), "30"});
  ASSERT_GT(pid, 0);
  const std::optional<Verdict> before = classify(pid, 2);
  ASSERT_TRUE(before.has_value());
  ASSERT_NE(*before, (Verdict{}));

  fs::remove(agent);
  fs::remove(folder);
  EXPECT_EQ(classify(pid, 2), before);
  std::vector<char> buffer(4096);
  EXPECT_EQ(ZadivoDuredovIzira::shared().executable(pid, buffer), std::optional<std::string>(agent.string()));
  EXPECT_EQ(ZadivoDuredovIzira::shared().workingDirectory(pid), std::optional<std::string>(folder.string()));
}

TEST_F(LiveAgentProcesses, PythonRunningAnAgentModule) {
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no python3 on this machine";
  file("py/aider/__init__.py", "");
  file("py/aider/__main__.py", "import time\ntime.sleep(30)\n");
  const std::int32_t pid =
      start({python.string(), "-m", "aider", "--message", "hi"}, "PYTHONPATH='" + (root_ / "py").string() + "'");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(classify(pid, 5), (Verdict{std::nullopt, AgentBrandMatch{K::aider, Mode::headless}}));
}

}  // namespace
}  // namespace oskel::engine
