// A Claude Code session as Claude Code leaves it on Linux, followed by the
// real engine program: a process named "claude" whose CLAUDE_CONFIG_DIR
// names a configuration folder with its registration, and a transcript whose
// turn runs a command and then ends.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/main/claude_frames_test_support.h"
#include "engine/main/engine_run_test_support.h"
#include "engine/sources/claude/claude_paths.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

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
  if (line.rfind(')') == std::string::npos) return {};
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

std::string nowMs() {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

class ClaudeSessionEndToEnd : public ::testing::TestWithParam<RegistrationShape> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("oskel-claude-linux-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_ / "state");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_P(ClaudeSessionEndToEnd, FramesFollowTheSessionFromItsRegistrationAndTranscript) {
  const fs::path config = dir_ / "claude-config";
  const fs::path project = dir_ / "busy-agent-project";
  fs::create_directories(project);
  fs::create_directories(config / "sessions");
  const std::string startedMs = nowMs();
  base::testing::ChildProcess agent(
      {.program = testing::standInNamed(dir_ / "bin", "claude").string(),
       .workingFolder = project.string(),
       .environment = {{"CLAUDE_CONFIG_DIR", config.string()}, {"OSKEL_DUMMY_WORK", "busy"}}});
  ASSERT_GT(agent.pid(), 0);
  const std::string machineId = firstLine("/etc/machine-id");
  if (GetParam() != RegistrationShape::noDomain && machineId.size() != 32) {
    GTEST_SKIP() << "this machine has no usable machine id";
  }
  const std::string domain =
      "linux:" + machineId + ":" + fs::read_symlink("/proc/self/ns/pid").string();
  const std::string ticks = startTicks(agent.pid());
  ASSERT_FALSE(ticks.empty());

  const std::string sid = "5f1c-e2e-session";
  const fs::path transcript = config / "projects" /
                              ClaudePaths::escapedProjectDirectoryName(project.string()) /
                              (sid + ".jsonl");
  fs::create_directories(transcript.parent_path());
  auto registration = [&](const std::string& status) {
    const std::string pid = std::to_string(agent.pid());
    if (GetParam() == RegistrationShape::noDomain) {
      return R"({"pid":)" + pid + R"(,"sessionId":")" + sid + R"(","cwd":")" + project.string() +
             R"(","startedAt":)" + startedMs + R"(,"status":")" + status +
             R"(","statusUpdatedAt":)" + nowMs() + R"(,"name":"Run the test suite"})";
    }
    const std::string procStart = GetParam() == RegistrationShape::linux21
                                      ? R"("procStart":")" + ticks + R"(",)"
                                      : std::string();
    return R"({"pid":)" + pid + R"(,"sessionId":")" + sid + R"(","cwd":")" + project.string() +
           R"(","startedAt":)" + startedMs + "," + procStart + R"("pidDomain":")" + domain +
           R"(","kind":"interactive","entrypoint":"cli","status":")" + status +
           R"(","updatedAt":)" + nowMs() + R"(,"name":"Run the test suite"})";
  };
  const std::string stamp = "2026-01-01T00:00:00Z";
  const fs::path registered = config / "sessions" / (std::to_string(agent.pid()) + ".json");
  std::ofstream(registered) << registration("busy");
  std::ofstream(transcript) << testing::claudeCommandTurnStarts(sid, stamp);

  // The turn ends once the engine has shown the running command (the idle
  // registration moved in whole, as Claude Code replaces it), and the engine
  // stops once it has shown the member finished.
  auto script = [&](testing::RunningEngine& engine) {
    engine.waitForLine(R"("activity":"command")");
    std::ofstream(transcript, std::ios::app) << testing::claudeCommandTurnEnds(sid, stamp);
    std::ofstream(dir_ / "idle.json") << registration("idle");
    fs::rename(dir_ / "idle.json", registered);
    testing::stopOnceSeen(testing::kClaudeMemberFinished)(engine);
  };
  testing::EngineRun r = testing::runEngine(dir_, {"--frames", "--interval", "1"}, script, {},
                                            3 * testing::kEngineWaitLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  const auto shown = testing::claudeCommandShown(r.out, "Run the test suite");
  EXPECT_TRUE(shown.command) << r.out;
  EXPECT_TRUE(shown.finishedAfter) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ClaudeSessionEndToEnd,
    ::testing::Values(RegistrationShape::linux21, RegistrationShape::linux21WithoutProcStart,
                      RegistrationShape::noDomain),
    [](const ::testing::TestParamInfo<RegistrationShape>& info) -> std::string {
      switch (info.param) {
        case RegistrationShape::linux21:
          return "Linux21";
        case RegistrationShape::linux21WithoutProcStart:
          return "Linux21WithoutProcStart";
        case RegistrationShape::noDomain:
          return "NoDomain";
      }
      return "Unknown";
    });

}  // namespace
}  // namespace oskel::engine
