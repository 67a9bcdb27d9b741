// A Claude Code session as Claude Code leaves it on Windows, followed by the
// real engine program: a process named "claude.exe" whose profile folder
// (its USERPROFILE) holds the registration, in the Windows form (pid domain
// "win32", its start as a file time), and a transcript whose turn runs a
// command.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/test_platform.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"
#include "engine/main/claude_frames_test_support.h"
#include "engine/main/engine_run_test_support.h"
#include "engine/sources/claude/claude_paths.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

std::string nowMs() {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

// The process's start as Windows writes it: 100 ns steps since 1601.
std::string fileTimeOfStart(std::int32_t pid) {
  const auto identity = WindowsProcessProbe::identity(pid);
  if (!identity) return {};
  const double unix = identity->startTime.unixSeconds();
  return std::to_string(116'444'736'000'000'000LL + static_cast<long long>(unix * 1e7));
}

TEST(ClaudeSessionOnWindows, FramesFollowTheSessionFromItsRegistrationAndTranscript) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("oskel-claude-win-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path profile = dir / "profile";
  const fs::path config = profile / ".claude";
  const fs::path project = dir / "project";
  fs::create_directories(config / "sessions");
  fs::create_directories(project);
  const fs::path claude = testing::standInNamed(dir / "bin", "claude");
  const std::string startedMs = nowMs();
  base::testing::ChildProcess agent(
      {.program = claude.string(),
       .workingFolder = project.string(),
       .environment = {{"USERPROFILE", profile.string()}, {"OSKEL_DUMMY_WORK", "busy"}}});
  ASSERT_GT(agent.pid(), 0);
  std::string procStart;
  ASSERT_TRUE(
      testing::waitFor([&] { return !(procStart = fileTimeOfStart(agent.pid())).empty(); }, 30));

  const std::string sid = "7a2e-windows-session";
  const std::string pid = std::to_string(agent.pid());
  const fs::path transcript = config / "projects" /
                              ClaudePaths::escapedProjectDirectoryName(project.string()) /
                              (sid + ".jsonl");
  fs::create_directories(transcript.parent_path());
  auto registration = [&](const std::string& status) {
    return R"({"pid":)" + pid + R"(,"sessionId":")" + sid + R"(","cwd":)" +
           testing::jsonQuoted(project.string()) + R"(,"startedAt":)" + startedMs +
           R"(,"procStart":")" + procStart +
           R"(","pidDomain":"win32","kind":"interactive","entrypoint":"cli","status":")" + status +
           R"(","updatedAt":)" + nowMs() + R"(,"name":"Run the test suite"})";
  };
  const fs::path registered = config / "sessions" / (pid + ".json");
  std::ofstream(registered, std::ios::binary) << registration("busy");
  const std::string stamp = "2026-01-01T00:00:00Z";
  std::ofstream(transcript, std::ios::binary) << testing::claudeCommandTurnStarts(sid, stamp);

  fs::create_directories(dir / "state");
  // The turn ends once the engine has shown the running command; the engine
  // stops once it has shown the member finished.
  auto script = [&](testing::RunningEngine& engine) {
    engine.waitForLine(R"("activity":"command")");
    std::ofstream(transcript, std::ios::binary | std::ios::app)
        << testing::claudeCommandTurnEnds(sid, stamp);
    std::ofstream(registered, std::ios::binary | std::ios::trunc) << registration("idle");
    testing::stopOnceSeen(testing::kClaudeMemberFinished)(engine);
  };
  const testing::EngineRun r = testing::runEngine(dir, {"--frames", "--interval", "1"}, script, {},
                                                  testing::kEngineWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "a frame line ends in \"\\n\" alone";
  const auto shown = testing::claudeCommandShown(r.out, "Run the test suite");
  EXPECT_TRUE(shown.command) << r.out << r.err;
  EXPECT_TRUE(shown.finishedAfter) << r.out;

  agent.kill();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace oskel::engine
