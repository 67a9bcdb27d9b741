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

#include "base/internet_date_time.h"
#include "engine/core/access/access_test_support.h"
#include "engine/core/access/test_child.h"
#include "engine/core/frames/display_frame.h"
#include "engine/main/claude_frames_test_support.h"
#include "engine/main/command_line.h"
#include "engine/main/task_details_test_support.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/codex/codex_rollout_test_lines.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

struct EngineRun {
  int code = -1;
  std::string out;
  std::string err;
  double seconds = 0;

  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Input scripts wait for what the engine did, never for a fixed time; each
// wait has a generous bound so that a fault ends the run instead of hanging
// it (the bound decides nothing when all is well).
constexpr int kWaitLimitSeconds = 120;

// Says stop once the engine's output holds a line matching `pattern` (an
// extended regular expression without single quotes).
std::string stopOnceSeen(const std::string& pattern) {
  return "for i in $(seq " + std::to_string(kWaitLimitSeconds * 5) + "); do grep -qE '" + pattern +
         "' out.txt 2>/dev/null && break; sleep 0.2; done; echo stop";
}

// Keeps the input open until the engine has ended, then leaves a mark: the
// mark shows that the engine ended while its input's writer still lived.
const std::string kOpenUntilTheEngineEnds = "for i in $(seq " + std::to_string(kWaitLimitSeconds * 10) +
                                            "); do [ -e rc.txt ] && touch writer-saw-the-end && break; sleep 0.1; done";

class EngineProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("oskel-engine-program-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_ / "state");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the engine through the shell: `input` is a shell command whose
  // output feeds the engine's standard input ("" for none at all: the
  // input is /dev/null), `env` a prefix of variable assignments.
  EngineRun run(const std::string& args, const std::string& input = "", const std::string& env = "",
          int timeoutSeconds = 60) {
    std::string engine = OSKEL_ENGINE_PROGRAM;
    // The exit code is written as soon as the engine ends, while its input's
    // writer may still run.
    std::string command = "cd '" + dir_.string() + "' && rm -f rc.txt writer-saw-the-end && " +
                          (input.empty() ? "" : "{ " + input + "; } | ") + "{ env OSKEL_STATE_ROOT='" +
                          (dir_ / "state").string() + "' " + env + " timeout " + std::to_string(timeoutSeconds) +
                          " '" + engine + "' " + args + (input.empty() ? " </dev/null" : "") +
                          " >out.txt 2>err.txt; echo $? >rc.txt; }";
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(std::system(command.c_str()), 0);
    EngineRun r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    r.code = std::stoi(readAll(dir_ / "rc.txt"));
    r.out = readAll(dir_ / "out.txt");
    r.err = readAll(dir_ / "err.txt");
    return r;
  }

  fs::path dir_;
};

TEST_F(EngineProgram, CommandLineErrorsWriteTheUsageText) {
  for (const char* args : {"", "--frames --fast", "--probe 5 --frames", "--frames --interval 0", "--frames --interval 1e-320", "--scenario"}) {
    EngineRun r = run(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_EQ(r.err, kEngineUsageText) << args;
    EXPECT_TRUE(r.out.empty()) << args;
  }
  EngineRun unknown = run("--scenario --fast");
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "unknown scenario --fast; see --list-scenarios\n");
}

TEST_F(EngineProgram, ScenariosListPlayAndWrite) {
  EngineRun list = run("--list-scenarios --ignored");
  EXPECT_EQ(list.code, 0);
  ASSERT_EQ(list.lines().size(), 10u);
  EXPECT_EQ(list.lines()[1], "empty\tNo agents: an empty frame, then a heartbeat after 10 s.");

  EngineRun demo = run("--scenario demo --fast");
  EXPECT_EQ(demo.code, 0);
  EXPECT_TRUE(demo.err.empty()) << demo.err;
  ASSERT_GT(demo.lines().size(), 10u);
  for (const auto& line : demo.lines()) EXPECT_TRUE(DisplayFrameCodec::frame(line).ok()) << line;
  EXPECT_EQ(run("--scenario demo --fast").out, demo.out) << "fixed times, fixed bytes";

  EXPECT_EQ(run("--write-samples samples").code, 0);
  std::string first = readAll(dir_ / "samples" / "full.jsonl");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(run("--write-samples samples").code, 0);
  EXPECT_EQ(readAll(dir_ / "samples" / "full.jsonl"), first);
  std::ofstream(dir_ / "blocker") << "x";
  EngineRun blocked = run("--write-samples blocker/samples");
  EXPECT_EQ(blocked.code, 1);
  EXPECT_EQ(blocked.err.rfind("could not write samples: ", 0), 0u) << blocked.err;
}

TEST_F(EngineProgram, StopLinesAndClosedInput) {
  struct Case {
    std::string input;
    std::string reason;
  };
  const std::string open = "; " + kOpenUntilTheEngineEnds;
  const Case cases[] = {
      {"echo stop" + open, "stop"},
      {"printf 'STOP\\r\\n'" + open, "stop"},
      {"printf '\\357\\273\\277stop\\n'" + open, "stop"},
      {"printf 'stop now\\nhalt\\n\\n'", "stdin closed"},
      {"true", "stdin closed"},
  };
  for (const Case& c : cases) {
    EngineRun r = run("--frames --interval 60", c.input, "OSKEL_ENGINE_SELF=1", 2 * kWaitLimitSeconds);
    EXPECT_EQ(r.code, 0) << c.input;
    if (c.reason == "stop") {
      EXPECT_TRUE(fs::exists(dir_ / "writer-saw-the-end")) << c.input << ": ends at once, not when its input's writer ends";
    }
    EXPECT_NE(r.err.find("engine stopping: " + c.reason + "\n"), std::string::npos) << c.input << "\n" << r.err;
    EXPECT_NE(r.err.find("\nengine scans=1 "), std::string::npos) << r.err;
    ASSERT_GE(r.lines().size(), 1u);
    EXPECT_TRUE(DisplayFrameCodec::frame(r.lines()[0]).ok());
  }
  // Without the flag a stop writes only the exit report.
  EngineRun quiet = run("--frames", "echo stop");
  EXPECT_EQ(quiet.err.rfind("engine scans=1 wall_s=", 0), 0u) << quiet.err;
  EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1);
}

// The heartbeat is due 10 s after the first frame's capture time, and the
// scan at 10 s may capture a few milliseconds short of that when the first
// scan was slow; the run lasts one more interval so that the heartbeat falls
// within it however the captures land.
TEST_F(EngineProgram, DurationWritesTheFirstFrameThenAHeartbeat) {
  EngineRun r = run("--frames --duration 12 --no-stdin", "", "OSKEL_ENGINE_SELF=1");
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
    EXPECT_GE(last.frame()->at - first.frame()->at, 10000) << "a scan 10 s or more after the first writes the heartbeat";
  }
  EXPECT_NE(r.err.find("engine scans=7 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("self t=0.0 scan_ms="), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("engine stopping"), std::string::npos) << "the duration is no stop request";
}

// A stand-in for a running agent CLI: a shell copied to a file named
// "claude", kept busy in a loop, working in its own project folder.
class BusyAgent {
 public:
  explicit BusyAgent(const fs::path& dir) {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "busy-agent-project");
    fs::copy_file("/bin/sh", dir / "bin" / "claude", fs::copy_options::overwrite_existing);
    child_ = std::make_unique<testing::TestChild>(dir / "busy-agent-project", "",
                                                  "exec ../bin/claude -c \"while :; do :; done\"");
  }
  std::int32_t pid() const { return child_->pid(); }

 private:
  std::unique_ptr<testing::TestChild> child_;
};

TEST_F(EngineProgram, FramesShowABusyAgentProcessAsATeamMember) {
  BusyAgent agent(dir_);
  ASSERT_GT(agent.pid(), 0);
  // Keys are sorted: an approximate member reads "approximate":true,"client".
  EngineRun r = run("--frames --interval 1", stopOnceSeen(R"("approximate":true,"client":"claude")"), "",
                    2 * kWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  bool seen = false;
  for (const auto& line : r.lines()) {
    auto read = DisplayFrameCodec::frame(line);
    ASSERT_TRUE(read.ok()) << line;
    for (const DisplayTeam& team : read.frame()->teams) {
      // A project folder under the temporary folder is shown as the
      // temporary workspace.
      if (team.name != "busy-agent-project" && team.generic != "temporary") continue;
      for (const DisplayMember& m : team.members) seen = seen || (m.client == "claude" && m.approximate == true);
    }
  }
  EXPECT_TRUE(seen) << r.out;
}

TEST_F(EngineProgram, ProbePrintsTheTreeCPUOfABusyAgent) {
  BusyAgent agent(dir_);
  ASSERT_GT(agent.pid(), 0);
  EngineRun r = run("--probe 5");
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

// The registration shapes a Claude Code session may leave: what Claude
// Code 2.1 writes on Linux (its machine and pid namespace, its start in
// clock ticks since boot), the same without a process start, and an older
// shape without a pid domain.
enum class RegistrationShape { linux21, linux21WithoutProcStart, noDomain };

std::string firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Field 22 of the process's stat line: its start in clock ticks since boot.
std::string startTicks(std::int32_t pid) {
  const std::string line = firstLine("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

class ClaudeSessionEndToEnd : public EngineProgram, public ::testing::WithParamInterface<RegistrationShape> {};

// A Claude Code session as the agent leaves it on disk: a configuration
// folder named by the process's CLAUDE_CONFIG_DIR, a registration naming
// the live process, and a transcript whose turn runs a command.
TEST_P(ClaudeSessionEndToEnd, FramesFollowTheSessionFromItsRegistrationAndTranscript) {
  const fs::path config = dir_ / "claude-config";
  const fs::path project = dir_ / "busy-agent-project";
  fs::create_directories(dir_ / "bin");
  fs::create_directories(project);
  fs::create_directories(config / "sessions");
  fs::copy_file("/bin/sh", dir_ / "bin" / "claude", fs::copy_options::overwrite_existing);
  auto nowMs = [] {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count());
  };
  const std::string startedMs = nowMs();
  testing::TestChild agent(project, "CLAUDE_CONFIG_DIR='" + config.string() + "' ",
                           "exec ../bin/claude -c \"while :; do :; done\"");
  ASSERT_GT(agent.pid(), 0);
  const std::string machineId = firstLine("/etc/machine-id");
  if (GetParam() != RegistrationShape::noDomain && machineId.size() != 32) {
    GTEST_SKIP() << "this machine has no usable machine id";
  }
  const std::string domain = "linux:" + machineId + ":" + fs::read_symlink("/proc/self/ns/pid").string();
  const std::string ticks = startTicks(agent.pid());
  ASSERT_FALSE(ticks.empty());

  const std::string sid = "5f1c-e2e-session";
  const fs::path transcript = config / "projects" / ClaudePaths::escapedProjectDirectoryName(project.string()) /
                              (sid + ".jsonl");
  fs::create_directories(transcript.parent_path());
  auto registration = [&](const std::string& status) {
    const std::string pid = std::to_string(agent.pid());
    if (GetParam() == RegistrationShape::noDomain) {
      return R"({"pid":)" + pid + R"(,"sessionId":")" + sid + R"(","cwd":")" + project.string() +
             R"(","startedAt":)" + startedMs + R"(,"status":")" + status + R"(","statusUpdatedAt":)" + nowMs() +
             R"(,"name":"Run the test suite"})";
    }
    const std::string procStart =
        GetParam() == RegistrationShape::linux21 ? R"("procStart":")" + ticks + R"(",)" : std::string();
    return R"({"pid":)" + pid + R"(,"sessionId":")" + sid + R"(","cwd":")" + project.string() +
           R"(","startedAt":)" + startedMs + "," + procStart + R"("pidDomain":")" + domain +
           R"(","kind":"interactive","entrypoint":"cli","status":")" + status + R"(","updatedAt":)" + nowMs() +
           R"(,"name":"Run the test suite"})";
  };
  const std::string stamp = "2026-01-01T00:00:00Z";
  std::ofstream(config / "sessions" / (std::to_string(agent.pid()) + ".json")) << registration("busy");
  std::ofstream(transcript)
      << R"({"type":"user","sessionId":")" << sid << R"(","timestamp":")" << stamp
      << R"(","message":{"role":"user","content":"run the tests"}})" "\n"
      << R"({"type":"assistant","sessionId":")" << sid << R"(","timestamp":")" << stamp
      << R"(","message":{"role":"assistant","stop_reason":"tool_use","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"make test"}}]}})" "\n";
  // Staged beside the folders, moved in while the engine runs.
  std::ofstream(dir_ / "ending.jsonl")
      << R"({"type":"user","sessionId":")" << sid << R"(","timestamp":")" << stamp
      << R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})" "\n"
      << R"({"type":"assistant","sessionId":")" << sid << R"(","timestamp":")" << stamp
      << R"(","message":{"role":"assistant","stop_reason":"end_turn","content":[{"type":"text","text":"All tests pass."}]}})" "\n";
  std::ofstream(dir_ / "idle.json") << registration("idle");

  // The turn ends once the engine has shown the running command, and the
  // engine stops once it has shown the member finished.
  const std::string script =
      "for i in $(seq " + std::to_string(kWaitLimitSeconds * 5) +
      "); do grep -q '\"activity\":\"command\"' out.txt 2>/dev/null && break; sleep 0.2; done; "
      "cat '" + (dir_ / "ending.jsonl").string() + "' >> '" + transcript.string() + "'; mv '" +
      (dir_ / "idle.json").string() + "' '" + (config / "sessions" / (std::to_string(agent.pid()) + ".json")).string() +
      "'; " + stopOnceSeen(R"("client":"claude"[^{}]*"state":"finished")");
  EngineRun r = run("--frames --interval 1", script, "", 3 * kWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  const auto shown = testing::claudeCommandShown(r.out, "Run the test suite");
  EXPECT_TRUE(shown.command) << r.out;
  EXPECT_TRUE(shown.finishedAfter) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ClaudeSessionEndToEnd,
                         ::testing::Values(RegistrationShape::linux21, RegistrationShape::linux21WithoutProcStart,
                                           RegistrationShape::noDomain),
                         [](const ::testing::TestParamInfo<RegistrationShape>& info) -> std::string {
                           switch (info.param) {
                             case RegistrationShape::linux21: return "Linux21";
                             case RegistrationShape::linux21WithoutProcStart: return "Linux21WithoutProcStart";
                             case RegistrationShape::noDomain: return "NoDomain";
                           }
                           return "Unknown";
                         });

// Task details reach the frames: within two refreshes after the session is
// seen, its member shows the transcript's custom title, the open Edit call as
// its activity, and the running helper agent.
TEST_F(EngineProgram, FramesShowTheTaskDetailsOfAClaudeSession) {
  testing::ClaudeSessionAtWork session(dir_);
  ASSERT_GT(session.pid(), 0);
  const std::string title = testing::ClaudeSessionAtWork::kTitle;
  const std::string script = "for i in $(seq " + std::to_string(kWaitLimitSeconds * 5) +
                             "); do grep -F '\"client\":\"claude\"' out.txt 2>/dev/null | grep -F '" + title +
                             "' | grep -F '\"activity\":\"editing\"' | grep -qF '\"helpers\":[{' && break; "
                             "sleep 0.2; done; echo stop";
  EngineRun r = run("--frames --interval 1", script, "", 3 * kWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  bool shown = false;
  for (const auto& line : r.lines()) {
    auto read = DisplayFrameCodec::frame(line);
    ASSERT_TRUE(read.ok()) << line;
    for (const DisplayTeam& team : read.frame()->teams) {
      for (const DisplayMember& m : team.members) {
        if (m.client != "claude" || m.title != title) continue;
        shown = shown || (m.activity == DisplayMember::Activity::editing && m.helpers && m.helpers->size() == 1);
      }
    }
  }
  EXPECT_TRUE(shown) << r.out;
}

// A Codex thread as Codex leaves it: a home named by the process's
// CODEX_HOME, the thread's lock file held open by the process, and a
// rollout in the home's dated sessions folder whose turn runs a command.
// A "codex" process in its project folder, holding its thread's writer lock
// in the home named by its CODEX_HOME, with a rollout in the home's dated
// sessions folder whose turn runs a command. `prepare` runs on the home
// before the process starts.
class CodexThreadAtWork {
 public:
  CodexThreadAtWork(const fs::path& dir, const std::string& tid,
                    const std::function<void(const fs::path& home, const fs::path& project)>& prepare = {}) {
    const fs::path home = dir / "codex-home";
    const fs::path project = dir / "codex-project";
    const fs::path lock = home / "thread-writer-locks" / (tid + ".lock");
    fs::create_directories(dir / "bin");
    fs::create_directories(project);
    fs::create_directories(lock.parent_path());
    std::ofstream(lock).close();
    if (prepare) prepare(home, project);
    fs::copy_file("/bin/sh", dir / "bin" / "codex", fs::copy_options::overwrite_existing);
    child_ = std::make_unique<testing::TestChild>(
        project, "CODEX_HOME='" + home.string() + "' ",
        "exec ../bin/codex -c \"exec 3<" + lock.string() + "; while :; do sleep 1 3<&-; done\"");
    const double startedAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const fs::path rollout =
        fs::path(CodexRolloutExecution::datedFolder((home / "sessions").string(), base::localDayOf(base::now()))) /
        ("rollout-2026-01-01T00-00-00-" + tid + ".jsonl");
    fs::create_directories(rollout.parent_path());
    // As Codex writes a command: the call item, then the command's begin event.
    const std::string stamp =
        base::formatInternetDateTime(base::Instant::fromUnixSeconds(std::floor(startedAt) + 1));
    std::ofstream(rollout) << testing::codexStarted("turn-1", startedAt)
                           << R"({"timestamp":")" << stamp
                           << R"(","type":"response_item","payload":{"type":"function_call","call_id":"call_1","name":"shell","arguments":"{}"}})"
                           << "\n"
                           << testing::codexEvent("exec_command_begin", R"("call_id":"call_1")", stamp);
  }
  std::int32_t pid() const { return child_->pid(); }

 private:
  std::unique_ptr<testing::TestChild> child_;
};

TEST_F(EngineProgram, FramesFollowACodexThreadFromItsLockAndRollout) {
  CodexThreadAtWork agent(dir_, "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  ASSERT_GT(agent.pid(), 0);

  // Keys are sorted: an exact member shows no "approximate" between these.
  EngineRun r = run("--frames --interval 1", stopOnceSeen(R"("activity":"command","client":"codex")"), "",
                    2 * kWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  bool command = false;
  for (const auto& line : r.lines()) {
    auto read = DisplayFrameCodec::frame(line);
    ASSERT_TRUE(read.ok()) << line;
    for (const DisplayTeam& team : read.frame()->teams) {
      for (const DisplayMember& m : team.members) {
        if (m.client == "codex" && m.approximate != true && m.state == DisplayMember::State::working &&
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
  const std::string tid = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a6c";
  const std::string name = "Tighten the frame loop";
  CodexThreadAtWork agent(dir_, tid, [&](const fs::path& home, const fs::path& project) {
    testing::Writer db((home / "state_5.sqlite").string());
    db.exec("CREATE TABLE threads(id TEXT PRIMARY KEY, title TEXT, name TEXT, model TEXT, cwd TEXT);"
            "INSERT INTO threads VALUES('" + tid + "','first prompt','" + name + "','gpt-e2e','" + project.string() +
            "');");
  });
  ASSERT_GT(agent.pid(), 0);

  const std::string script = "for i in $(seq " + std::to_string(kWaitLimitSeconds * 5) +
                             "); do grep -F '\"client\":\"codex\"' out.txt 2>/dev/null | grep -qF '\"title\":\"" +
                             name + "\"' && break; sleep 0.2; done; echo stop";
  EngineRun r = run("--frames --interval 1", script, "", 2 * kWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  bool named = false;
  for (const auto& line : r.lines()) {
    auto read = DisplayFrameCodec::frame(line);
    ASSERT_TRUE(read.ok()) << line;
    for (const DisplayTeam& team : read.frame()->teams)
      for (const DisplayMember& m : team.members) named = named || (m.client == "codex" && m.title == name);
  }
  EXPECT_TRUE(named) << r.out;
}

// A stop that arrives while the engine's worker threads are busy: a
// Codex-shaped process holds its thread locks and a thousand other files,
// so the file-holder worker walks a long descriptor table and the process
// inventory refreshes beside it. The process still ends cleanly, with
// nothing torn down under a running thread.
TEST_F(EngineProgram, StopWhileWorkersAreBusyExitsCleanly) {
  const fs::path home = dir_ / "codex-home";
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "codex-project");
  fs::create_directories(home / "thread-writer-locks");
  std::string holdLocks;
  for (int i = 0; i < 6; ++i) {
    const fs::path lock = home / "thread-writer-locks" / ("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5" + std::to_string(i) + ".lock");
    std::ofstream(lock).close();
    holdLocks += "exec " + std::to_string(10 + i) + "<" + lock.string() + "; ";
  }
  fs::copy_file("/bin/bash", dir_ / "bin" / "codex", fs::copy_options::overwrite_existing);
  testing::TestChild agent(dir_ / "codex-project", "CODEX_HOME='" + home.string() + "' ",
                           "exec ../bin/codex -c \"" + holdLocks +
                               "for i in \\$(seq 20 1000); do eval exec \\$i\\</dev/null; done; "
                               "while :; do sleep 1; done\"");
  ASSERT_GT(agent.pid(), 0);
  ASSERT_TRUE(testing::waitFor([&] {
    std::error_code ec;
    auto it = fs::directory_iterator("/proc/" + std::to_string(agent.pid()) + "/fd", ec);
    return !ec && std::distance(it, fs::directory_iterator{}) > 900;
  }, 30)) << "the holder did not open its files";

  for (const char* input : {"echo stop", "sleep 1; echo stop", "sleep 3; echo stop"}) {
    EngineRun r = run("--frames --interval 1", input, "OSKEL_ENGINE_SELF=1");
    EXPECT_EQ(r.code, 0) << input << "\n" << r.err;
    EXPECT_NE(r.err.find("engine stopping: stop\n"), std::string::npos) << input << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << input << "\n" << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << input << "\n" << r.err;
  }
}

}  // namespace
}  // namespace oskel::engine
