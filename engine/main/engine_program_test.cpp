// The oskel-engine program as the island and a user run it: exit codes,
// standard streams and the stop control, through the real binary.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "base/internet_date_time.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/test_child.h"
#include "engine/core/frames/display_frame.h"
#include "engine/main/claude_frames_test_support.h"
#include "engine/main/command_line.h"
#include "engine/main/engine_run_test_support.h"
#include "engine/main/task_details_test_support.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/codex/codex_rollout_test_lines.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

using testing::EngineInput;
using testing::EngineRun;
using testing::RunningEngine;
using testing::stopOnceSeen;

class EngineProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("oskel-engine-program-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_ / "state");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  EngineRun run(const std::vector<std::string>& args, const EngineInput& input = {},
                std::vector<std::pair<std::string, std::string>> env = {},
                int timeoutSeconds = 60) {
    return testing::runEngine(dir_, args, input, std::move(env), timeoutSeconds);
  }

  fs::path dir_;
};

// Writes `bytes` to the engine's input; then closes it or leaves it open.
EngineInput feed(std::string bytes, bool thenClose) {
  return [bytes = std::move(bytes), thenClose](RunningEngine& engine) {
    if (!bytes.empty()) engine.write(bytes);
    if (thenClose) engine.closeInput();
  };
}

TEST_F(EngineProgram, CommandLineErrorsWriteTheUsageText) {
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"--frames", "--fast"},
                                                       {"--probe", "5", "--frames"},
                                                       {"--frames", "--interval", "0"},
                                                       {"--frames", "--interval", "1e-320"},
                                                       {"--scenario"}};
  for (const auto& args : cases) {
    const std::string shown = ::testing::PrintToString(args);
    EngineRun r = run(args);
    EXPECT_EQ(r.code, 2) << shown;
    EXPECT_EQ(r.err, kEngineUsageText) << shown;
    EXPECT_TRUE(r.out.empty()) << shown;
  }
  EngineRun unknown = run({"--scenario", "--fast"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "unknown scenario --fast; see --list-scenarios\n");
}

TEST_F(EngineProgram, ScenariosListPlayAndWrite) {
  EngineRun list = run({"--list-scenarios", "--ignored"});
  EXPECT_EQ(list.code, 0);
  ASSERT_EQ(list.lines().size(), 10u);
  EXPECT_EQ(list.lines()[1], "empty\tNo agents: an empty frame, then a heartbeat after 10 s.");

  EngineRun demo = run({"--scenario", "demo", "--fast"});
  EXPECT_EQ(demo.code, 0);
  EXPECT_TRUE(demo.err.empty()) << demo.err;
  ASSERT_GT(demo.lines().size(), 10u);
  for (const auto& line : demo.lines()) EXPECT_TRUE(DisplayFrameCodec::frame(line).ok()) << line;
  EXPECT_EQ(run({"--scenario", "demo", "--fast"}).out, demo.out) << "fixed times, fixed bytes";

  EXPECT_EQ(run({"--write-samples", "samples"}).code, 0);
  std::string first = testing::readWholeFile(dir_ / "samples" / "full.jsonl");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(run({"--write-samples", "samples"}).code, 0);
  EXPECT_EQ(testing::readWholeFile(dir_ / "samples" / "full.jsonl"), first);
  std::ofstream(dir_ / "blocker") << "x";
  EngineRun blocked = run({"--write-samples", "blocker/samples"});
  EXPECT_EQ(blocked.code, 1);
  EXPECT_EQ(blocked.err.rfind("could not write samples: ", 0), 0u) << blocked.err;
}

TEST_F(EngineProgram, StopLinesAndClosedInput) {
  struct Case {
    std::string input;
    std::string reason;  // "stop": the input stays open after it
  };
  const Case cases[] = {
      {"stop\n", "stop"},
      {"STOP\r\n", "stop"},
      {"\xEF\xBB\xBFstop\n", "stop"},
      {"stop now\nhalt\n\n", "stdin closed"},
      {"", "stdin closed"},
  };
  for (const Case& c : cases) {
    const bool stop = c.reason == "stop";
    EngineRun r = run({"--frames", "--interval", "60"}, feed(c.input, !stop),
                      {{"OSKEL_ENGINE_SELF", "1"}}, 2 * testing::kEngineWaitLimitSeconds);
    EXPECT_EQ(r.code, 0) << c.input;
    if (stop) {
      EXPECT_TRUE(r.endedWithInputOpen)
          << c.input << ": ends at once, not when its input's writer ends";
    }
    EXPECT_NE(r.err.find("engine stopping: " + c.reason + "\n"), std::string::npos)
        << c.input << "\n"
        << r.err;
    EXPECT_NE(r.err.find("\nengine scans=1 "), std::string::npos) << r.err;
    ASSERT_GE(r.lines().size(), 1u);
    EXPECT_TRUE(DisplayFrameCodec::frame(r.lines()[0]).ok());
  }
  // Without the flag a stop writes only the exit report.
  EngineRun quiet = run({"--frames"}, feed("stop\n", false));
  EXPECT_EQ(quiet.err.rfind("engine scans=1 wall_s=", 0), 0u) << quiet.err;
  EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1);
}

// An engine that ends, asked to or at the end of its run, takes its private
// folders (database snapshots) out of the temporary folder with it.
TEST_F(EngineProgram, AnEngineThatEndsLeavesNothingInTheTemporaryFolder) {
  const std::vector<std::pair<std::vector<std::string>, EngineInput>> runs = {
      {{"--frames"}, feed("stop\n", false)},
      {{"--frames"}, feed("", true)},
      {{"--frames", "--duration", "1", "--no-stdin"}, {}}};
  for (const auto& [arguments, input] : runs) {
    const std::string shown = ::testing::PrintToString(arguments);
    EngineRun r = run(arguments, input);
    EXPECT_EQ(r.code, 0) << shown << "\n" << r.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp"))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>()) << shown;
  }
}

// The heartbeat is due 10 s after the first frame's capture time, and the
// scan at 10 s may capture a few milliseconds short of that when the first
// scan was slow; the run lasts one more interval so that the heartbeat falls
// within it however the captures land.
TEST_F(EngineProgram, DurationWritesTheFirstFrameThenAHeartbeat) {
  EngineRun r =
      run({"--frames", "--duration", "12", "--no-stdin"}, {}, {{"OSKEL_ENGINE_SELF", "1"}});
  EXPECT_EQ(r.code, 0);
  auto lines = r.lines();
  // Two frames on an idle machine; agents that come and go (such as other
  // tests' processes, whose sessions the sources follow and count when they
  // finish) add frames between them.
  ASSERT_GE(lines.size(), 2u) << r.out;
  auto first = DisplayFrameCodec::frame(lines.front());
  auto last = DisplayFrameCodec::frame(lines.back());
  ASSERT_TRUE(first.ok() && last.ok());
  EXPECT_EQ(first.frame()->seq, 1u);
  EXPECT_EQ(last.frame()->seq, lines.size());
  bool idle = true;
  for (const auto& line : lines) {
    auto read = DisplayFrameCodec::frame(line);
    idle = idle && read.frame()->teams.empty() && read.frame()->counts == first.frame()->counts;
  }
  if (idle) {
    EXPECT_EQ(lines.size(), 2u) << r.out;
    EXPECT_GE(last.frame()->at - first.frame()->at, 10000)
        << "a scan 10 s or more after the first writes the heartbeat";
  }
  EXPECT_NE(r.err.find("engine scans=7 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("self t=0.0 scan_ms="), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("engine stopping"), std::string::npos) << "the duration is no stop request";
}

// A running agent CLI: the stand-in program named "claude", kept busy,
// working in its own project folder.
class BusyAgent {
 public:
  explicit BusyAgent(const fs::path& dir)
      : child_({.program = testing::standInNamed(dir / "bin", "claude").string(),
                .workingFolder = project(dir).string(),
                .environment = {{"OSKEL_DUMMY_WORK", "busy"}}}) {}
  std::int32_t pid() const { return child_.pid(); }

 private:
  static fs::path project(const fs::path& dir) {
    fs::create_directories(dir / "busy-agent-project");
    return dir / "busy-agent-project";
  }
  base::testing::ChildProcess child_;
};

TEST_F(EngineProgram, FramesShowABusyAgentProcessAsATeamMember) {
  if (base::testing::runningUnderWine())
    GTEST_SKIP() << "Wine reports no CPU time for other processes";
  BusyAgent agent(dir_);
  ASSERT_GT(agent.pid(), 0);
  // Keys are sorted: an approximate member reads "approximate":true,"client".
  EngineRun r =
      run({"--frames", "--interval", "1"}, stopOnceSeen(R"("approximate":true,"client":"claude")"),
          {}, 2 * testing::kEngineWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  bool seen = false;
  for (const auto& line : r.lines()) {
    auto read = DisplayFrameCodec::frame(line);
    ASSERT_TRUE(read.ok()) << line;
    for (const DisplayTeam& team : read.frame()->teams) {
      // A project folder under the temporary folder is shown as the
      // temporary workspace.
      if (team.name != "busy-agent-project" && team.generic != "temporary") continue;
      for (const DisplayMember& m : team.members)
        seen = seen || (m.client == "claude" && m.approximate == true);
    }
  }
  EXPECT_TRUE(seen) << r.out;
}

// A project registry the engine does not use (here one of a newer version)
// is said on standard error with the self-report, once, and left as found.
TEST_F(EngineProgram, ARegistryItDoesNotUseIsSaidWithTheSelfReport) {
  if (base::testing::runningUnderWine())
    GTEST_SKIP() << "Wine reports no CPU time for other processes";
  BusyAgent agent(dir_);
  ASSERT_GT(agent.pid(), 0);
  const fs::path registry = dir_ / "state" / "Engine" / "project-registry-v1.json";
  fs::create_directories(registry.parent_path());
  std::ofstream(registry, std::ios::binary) << R"({"version":3})";
  EngineRun r = run({"--frames", "--interval", "1"}, stopOnceSeen(R"("client":"claude")"),
                    {{"OSKEL_ENGINE_SELF", "1"}}, 2 * testing::kEngineWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string said =
      "project registry: the project registry is of version 3, newer than this engine reads\n";
  const auto at = r.err.find(said);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said once\n" << r.err;
  EXPECT_EQ(testing::readWholeFile(registry), R"({"version":3})");
}

TEST_F(EngineProgram, ProbePrintsTheTreeCPUOfABusyAgent) {
  if (base::testing::runningUnderWine())
    GTEST_SKIP() << "Wine reports no CPU time for other processes";
  BusyAgent agent(dir_);
  ASSERT_GT(agent.pid(), 0);
  EngineRun r = run({"--probe", "5"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto lines = r.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "t kind pid dt cpu_delta");
  int rows = 0;
  for (const auto& line : lines) {
    if (line.find(" claude " + std::to_string(agent.pid()) + " ") != std::string::npos) {
      ++rows;
      double cpu = std::atof(line.substr(line.rfind(' ') + 1).c_str());
      EXPECT_GT(cpu, 0.01) << line;
    }
  }
  EXPECT_EQ(rows, 2) << r.out << "\n" << r.err;
  EXPECT_NE(r.err.find("engine scans=3 "), std::string::npos) << r.err;
}

// Task details reach the frames: within two refreshes after the session is
// seen, its member shows the transcript's custom title, the open Edit call as
// its activity, and the running helper agent.
TEST_F(EngineProgram, FramesShowTheTaskDetailsOfAClaudeSession) {
  testing::ClaudeSessionAtWork session(dir_);
  ASSERT_GT(session.pid(), 0);
  const std::string title = testing::ClaudeSessionAtWork::kTitle;
  auto stopOnceShown = [&](RunningEngine& engine) {
    engine.waitForOutput([&](const std::string& out) {
      std::istringstream lines(out);
      for (std::string l; std::getline(lines, l);) {
        if (l.find(R"("client":"claude")") != std::string::npos &&
            l.find(title) != std::string::npos &&
            l.find(R"("activity":"editing")") != std::string::npos &&
            l.find(R"("helpers":[{)") != std::string::npos)
          return true;
      }
      return false;
    });
    engine.write("stop\n");
  };
  EngineRun r =
      run({"--frames", "--interval", "1"}, stopOnceShown, {}, 3 * testing::kEngineWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  bool shown = false;
  for (const auto& line : r.lines()) {
    auto read = DisplayFrameCodec::frame(line);
    ASSERT_TRUE(read.ok()) << line;
    for (const DisplayTeam& team : read.frame()->teams) {
      for (const DisplayMember& m : team.members) {
        if (m.client != "claude" || m.title != title) continue;
        shown = shown || (m.activity == DisplayMember::Activity::editing && m.helpers &&
                          m.helpers->size() == 1);
      }
    }
  }
  EXPECT_TRUE(shown) << r.out;
}

// A "codex" process in its project folder, holding its thread's writer lock
// in the home named by its CODEX_HOME, with a rollout in the home's dated
// sessions folder whose turn runs a command. `prepare` runs on the home
// before the process starts; `command` gives the lines of the command,
// written at the time it is given (by default the call item, then the
// command's begin event).
class CodexThreadAtWork {
 public:
  CodexThreadAtWork(
      const fs::path& dir, const std::string& tid,
      const std::function<void(const fs::path& home, const fs::path& project)>& prepare = {},
      const std::function<std::string(const std::string& stamp)>& command = {}) {
    const fs::path home = dir / "codex-home";
    const fs::path project = dir / "codex-project";
    const fs::path lock = home / "thread-writer-locks" / (tid + ".lock");
    fs::create_directories(project);
    fs::create_directories(lock.parent_path());
    std::ofstream(lock).close();
    if (prepare) prepare(home, project);
    child_ = std::make_unique<base::testing::ChildProcess>(base::testing::ChildProcess::Options{
        .program = testing::standInNamed(dir / "bin", "codex").string(),
        .workingFolder = project.string(),
        .environment = {{"CODEX_HOME", home.string()}, {"OSKEL_DUMMY_HOLD", lock.string()}}});
    const double startedAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const fs::path rollout = fs::path(CodexRolloutExecution::datedFolder(
                                 (home / "sessions").string(), base::localDayOf(base::now()))) /
                             ("rollout-2026-01-01T00-00-00-" + tid + ".jsonl");
    fs::create_directories(rollout.parent_path());
    const std::string stamp =
        base::formatInternetDateTime(base::Instant::fromUnixSeconds(std::floor(startedAt) + 1));
    std::ofstream(rollout)
        << testing::codexStarted("turn-1", startedAt)
        << (command
                ? command(stamp)
                : R"({"timestamp":")" + stamp +
                      R"(","type":"response_item","payload":{"type":"function_call","call_id":"call_1","name":"shell","arguments":"{}"}})"
                      "\n" +
                      testing::codexEvent("exec_command_begin", R"("call_id":"call_1")", stamp));
  }
  std::int32_t pid() const { return child_->pid(); }

 private:
  std::unique_ptr<base::testing::ChildProcess> child_;
};

// Codex threads are found through the processes that hold their locks.
constexpr const char* kWineHasNoFileHolders = "Wine does not tell which processes hold a file";

TEST_F(EngineProgram, FramesFollowACodexThreadFromItsLockAndRollout) {
  if (base::testing::runningUnderWine()) GTEST_SKIP() << kWineHasNoFileHolders;
  CodexThreadAtWork agent(dir_, "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  ASSERT_GT(agent.pid(), 0);

  // Keys are sorted: an exact member shows no "approximate" between these.
  EngineRun r =
      run({"--frames", "--interval", "1"}, stopOnceSeen(R"("activity":"command","client":"codex")"),
          {}, 2 * testing::kEngineWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  bool command = false;
  for (const auto& line : r.lines()) {
    auto read = DisplayFrameCodec::frame(line);
    ASSERT_TRUE(read.ok()) << line;
    for (const DisplayTeam& team : read.frame()->teams) {
      for (const DisplayMember& m : team.members) {
        if (m.client == "codex" && m.approximate != true &&
            m.state == DisplayMember::State::working &&
            m.activity == DisplayMember::Activity::command) {
          command = true;
        }
      }
    }
  }
  EXPECT_TRUE(command) << r.out;
}

// Codex's state database names the thread: its member shows the thread
// name as its title once the Codex collector has read the row.
TEST_F(EngineProgram, FramesShowTheThreadNameFromCodexsStateDatabase) {
  if (base::testing::runningUnderWine()) GTEST_SKIP() << kWineHasNoFileHolders;
  const std::string tid = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a6c";
  const std::string name = "Tighten the frame loop";
  CodexThreadAtWork agent(dir_, tid, [&](const fs::path& home, const fs::path& project) {
    testing::Writer db((home / "state_5.sqlite").string());
    db.exec(
        "CREATE TABLE threads(id TEXT PRIMARY KEY, title TEXT, name TEXT, model TEXT, cwd TEXT);"
        "INSERT INTO threads VALUES('" +
        tid + "','first prompt','" + name + "','gpt-e2e','" + project.string() + "');");
  });
  ASSERT_GT(agent.pid(), 0);

  // Keys are sorted: "client" comes before "title" in a member.
  EngineRun r = run({"--frames", "--interval", "1"},
                    stopOnceSeen(R"("client":"codex".*"title":")" + name + "\""), {},
                    2 * testing::kEngineWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  bool named = false;
  for (const auto& line : r.lines()) {
    auto read = DisplayFrameCodec::frame(line);
    ASSERT_TRUE(read.ok()) << line;
    for (const DisplayTeam& team : read.frame()->teams)
      for (const DisplayMember& m : team.members)
        named = named || (m.client == "codex" && m.title == name);
  }
  EXPECT_TRUE(named) << r.out;
}

// A shell command as Codex 0.177 leaves it while it runs: the call, written
// "completed" as the model's response item, then the response's usage
// record. Once the Codex collector has read the thread (its name is the
// member's title), the member still shows the command.
TEST_F(EngineProgram, FramesShowARunningCodexCommandAfterItsDetailsAreRead) {
  if (base::testing::runningUnderWine()) GTEST_SKIP() << kWineHasNoFileHolders;
  const std::string tid = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a7d";
  const std::string name = "Sleep thirty seconds";
  CodexThreadAtWork agent(
      dir_, tid,
      [&](const fs::path& home, const fs::path& project) {
        testing::Writer db((home / "state_5.sqlite").string());
        db.exec(
            "CREATE TABLE threads(id TEXT PRIMARY KEY, name TEXT, cwd TEXT);"
            "INSERT INTO threads VALUES('" +
            tid + "','" + name + "','" + project.string() + "');");
      },
      [](const std::string& stamp) { return testing::codexExecCall("turn-1", stamp); });
  ASSERT_GT(agent.pid(), 0);

  EngineRun r = run({"--frames", "--interval", "1"},
                    stopOnceSeen(R"("client":"codex".*"title":")" + name + "\""), {},
                    2 * testing::kEngineWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  int named = 0;
  for (const auto& line : r.lines()) {
    auto read = DisplayFrameCodec::frame(line);
    ASSERT_TRUE(read.ok()) << line;
    for (const DisplayTeam& team : read.frame()->teams) {
      for (const DisplayMember& m : team.members) {
        if (m.client != "codex" || m.title != name) continue;
        ++named;
        EXPECT_EQ(m.activity, DisplayMember::Activity::command) << line;
      }
    }
  }
  EXPECT_GT(named, 0) << r.out;
}

// A stop that arrives while the engine's worker threads are busy: a
// Codex-shaped process holds its thread locks and a thousand other files,
// so the file-holder worker walks a long descriptor table and the process
// inventory refreshes beside it. The process still ends cleanly, with
// nothing torn down under a running thread.
TEST_F(EngineProgram, StopWhileWorkersAreBusyExitsCleanly) {
  const fs::path home = dir_ / "codex-home";
  fs::create_directories(dir_ / "codex-project");
  fs::create_directories(home / "thread-writer-locks");
  std::vector<fs::path> locks;
  for (int i = 0; i < 6; ++i) {
    locks.push_back(home / "thread-writer-locks" /
                    ("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5" + std::to_string(i) + ".lock"));
    std::ofstream(locks.back()).close();
  }
  const fs::path ready = dir_ / "holder-ready";
  // Each lock opened 160 times: the holder's table lists some thousand files.
  base::testing::ChildProcess agent(
      {.program = testing::standInNamed(dir_ / "bin", "codex").string(),
       .workingFolder = (dir_ / "codex-project").string(),
       .environment = {{"CODEX_HOME", home.string()},
                       {"OSKEL_DUMMY_HOLD", testing::heldFiles(locks)},
                       {"OSKEL_DUMMY_HOLD_COPIES", "160"},
                       {"OSKEL_DUMMY_READY", ready.string()}}});
  ASSERT_GT(agent.pid(), 0);
  ASSERT_TRUE(testing::waitFor([&] { return fs::exists(ready); }, 30))
      << "the holder did not open its files";

  // The stop lands at once, during the first scans, and a few scans in.
  for (int delaySeconds : {0, 1, 3}) {
    auto stopLater = [delaySeconds](RunningEngine& engine) {
      std::this_thread::sleep_for(std::chrono::seconds(delaySeconds));
      engine.write("stop\n");
    };
    EngineRun r = run({"--frames", "--interval", "1"}, stopLater, {{"OSKEL_ENGINE_SELF", "1"}});
    EXPECT_EQ(r.code, 0) << delaySeconds << "\n" << r.err;
    EXPECT_NE(r.err.find("engine stopping: stop\n"), std::string::npos) << delaySeconds << "\n"
                                                                        << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << delaySeconds << "\n" << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << delaySeconds << "\n" << r.err;
  }
}

}  // namespace
}  // namespace oskel::engine
