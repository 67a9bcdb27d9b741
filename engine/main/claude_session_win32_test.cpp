// A Claude Code session as Claude Code leaves it on Windows, followed by the
// real engine program: a process named "claude.exe" whose profile folder
// (its USERPROFILE) holds the registration, in the Windows form (pid domain
// "win32", its start as a file time), and a transcript whose turn runs a
// command.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/test_platform.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"
#include "engine/main/claude_frames_test_support.h"
#include "engine/sources/claude/claude_paths.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A path as a JSON string's contents.
std::string jsonText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string nowMs() {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The process's start as Windows writes it: 100 ns steps since 1601.
std::string fileTimeOfStart(std::int32_t pid) {
  const auto identity = WindowsProcessProbe::identity(pid);
  if (!identity) return {};
  const double unix = identity->startTime.unixSeconds();
  return std::to_string(116'444'736'000'000'000LL + static_cast<long long>(unix * 1e7));
}

// Polls `done` every 100 ms; the bound only ends a broken run.
template <class Done>
bool waitFor(Done&& done, int seconds = 120) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

TEST(ClaudeSessionOnWindows, FramesFollowTheSessionFromItsRegistrationAndTranscript) {
  const fs::path dir = fs::temp_directory_path() /
                       ("oskel-claude-win-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path profile = dir / "profile";
  const fs::path config = profile / ".claude";
  const fs::path project = dir / "project";
  fs::create_directories(config / "sessions");
  fs::create_directories(project);
  const fs::path claude = testing::standInNamed(dir / "bin", "claude");
  const std::string startedMs = nowMs();
  base::testing::ChildProcess agent({.program = claude.string(),
                                     .workingFolder = project.string(),
                                     .environment = {{"USERPROFILE", profile.string()}, {"OSKEL_DUMMY_WORK", "busy"}}});
  ASSERT_GT(agent.pid(), 0);
  std::string procStart;
  ASSERT_TRUE(waitFor([&] { return !(procStart = fileTimeOfStart(agent.pid())).empty(); }, 30));

  const std::string sid = "7a2e-windows-session";
  const std::string pid = std::to_string(agent.pid());
  const fs::path transcript =
      config / "projects" / ClaudePaths::escapedProjectDirectoryName(project.string()) / (sid + ".jsonl");
  fs::create_directories(transcript.parent_path());
  auto registration = [&](const std::string& status) {
    return R"({"pid":)" + pid + R"(,"sessionId":")" + sid + R"(","cwd":")" + jsonText(project.string()) +
           R"(","startedAt":)" + startedMs + R"(,"procStart":")" + procStart +
           R"(","pidDomain":"win32","kind":"interactive","entrypoint":"cli","status":")" + status +
           R"(","updatedAt":)" + nowMs() + R"(,"name":"Run the test suite"})";
  };
  const fs::path registered = config / "sessions" / (pid + ".json");
  std::ofstream(registered, std::ios::binary) << registration("busy");
  const std::string stamp = "2026-01-01T00:00:00Z";
  std::ofstream(transcript, std::ios::binary)
      << R"({"type":"user","sessionId":")" << sid << R"(","timestamp":")" << stamp
      << R"(","message":{"role":"user","content":"run the tests"}})" "\n"
      << R"({"type":"assistant","sessionId":")" << sid << R"(","timestamp":")" << stamp
      << R"(","message":{"role":"assistant","stop_reason":"tool_use","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"make test"}}]}})" "\n";

  fs::create_directories(dir / "state");
  const fs::path out = dir / "out.txt";
  base::testing::ChildProcess engine({.program = OSKEL_ENGINE_PROGRAM,
                                      .arguments = {"--frames", "--interval", "1"},
                                      .workingFolder = dir.string(),
                                      .environment = {{"OSKEL_STATE_ROOT", (dir / "state").string()}},
                                      .outputFile = out.string(),
                                      .errorFile = (dir / "err.txt").string(),
                                      .inputPipe = true});
  ASSERT_GT(engine.pid(), 0);
  // The turn ends once the engine has shown the running command; the engine
  // stops once it has shown the member finished.
  const bool command = waitFor([&] { return readAll(out).find(R"("activity":"command")") != std::string::npos; });
  std::ofstream(transcript, std::ios::binary | std::ios::app)
      << R"({"type":"user","sessionId":")" << sid << R"(","timestamp":")" << stamp
      << R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})" "\n"
      << R"({"type":"assistant","sessionId":")" << sid << R"(","timestamp":")" << stamp
      << R"(","message":{"role":"assistant","stop_reason":"end_turn","content":[{"type":"text","text":"All tests pass."}]}})" "\n";
  std::ofstream(registered, std::ios::binary | std::ios::trunc) << registration("idle");
  if (command) {
    waitFor([&] {
      const std::string text = readAll(out);
      return text.find(R"("state":"finished")") != std::string::npos;
    });
  }
  engine.writeInput("stop\n");
  const auto code = engine.waitForExit(120);
  EXPECT_EQ(code, std::optional<int>(0)) << readAll(dir / "err.txt");

  const std::string output = readAll(out);
  EXPECT_EQ(output.find('\r'), std::string::npos) << "a frame line ends in \"\\n\" alone";
  const auto shown = testing::claudeCommandShown(output, "Run the test suite");
  EXPECT_TRUE(shown.command) << output << readAll(dir / "err.txt");
  EXPECT_TRUE(shown.finishedAfter) << output;

  agent.kill();
  engine.kill();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace oskel::engine
