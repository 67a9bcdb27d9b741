// Real processes on this machine, shaped like agent installs, read through
// the engine's process table and classified the way the scanner does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/test_platform.h"
#include "engine/core/access/current_process.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"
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
    started_.clear();  // ends the processes before their files go
    fs::remove_all(root_);
  }

  fs::path file(const std::string& relative, const std::string& content) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    return path;
  }

  // The stand-in agent program installed under a name of our choosing (with
  // ".exe" on Windows).
  fs::path sleeperNamed(const std::string& relative) {
    const fs::path path = root_ / relative;
    return testing::standInNamed(path.parent_path(), path.filename().string());
  }

  // Starts the program with its arguments (argv[0] is the program) and
  // gives its process id.
  std::int32_t start(const std::vector<std::string>& argv,
                     std::vector<std::pair<std::string, std::string>> environment = {},
                     const fs::path& folder = {}) {
    base::testing::ChildProcess::Options options;
    options.program = argv.at(0);
    options.arguments.assign(argv.begin() + 1, argv.end());
    options.workingFolder = folder.string();
    options.environment = std::move(environment);
    started_.push_back(std::make_unique<base::testing::ChildProcess>(options));
    return started_.back()->pid();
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
  std::vector<std::unique_ptr<base::testing::ChildProcess>> started_;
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
  EXPECT_EQ(ZadivoDuredovIzira::shared().executable(pid, buffer), std::optional<std::string>(agent.string()));
  EXPECT_EQ(ZadivoDuredovIzira::shared().workingDirectory(pid), std::optional<std::string>(folder.string()));
}

TEST_F(LiveAgentProcesses, PythonRunningAnAgentModule) {
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no python3 on this machine";
  file("py/aider/__init__.py", "");
  file("py/aider/__main__.py", "import time\ntime.sleep(30)\n");
  const std::int32_t pid =
      start({python.string(), "-m", "aider", "--message", "hi"}, {{"PYTHONPATH", (root_ / "py").string()}});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(classify(pid, 5), (Verdict{std::nullopt, AgentBrandMatch{K::aider, Mode::headless}}));
}

}  // namespace
}  // namespace oskel::engine
