#pragma once
// A Claude Code session at work, as the agent leaves it on disk, for the
// task detail tests of the engine program: a busy stand-in "claude" process
// whose CLAUDE_CONFIG_DIR names a configuration folder with its registration, a
// transcript with a custom title, an open Edit call and a running helper
// agent, and the helper's files in the session's subagents folder.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/internet_date_time.h"
#include "base/test_platform.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"
#include "engine/main/claude_frames_test_support.h"
#include "engine/sources/claude/claude_paths.h"

namespace oskel::engine::testing {

class ClaudeSessionAtWork {
 public:
  static constexpr const char* kTitle = "Polish the island edges";
  static constexpr const char* kPrompt = "Make the island edges look smooth";
  static constexpr const char* kSession = "e2e0c0de-1111-2222-3333-444455556666";

  explicit ClaudeSessionAtWork(const std::filesystem::path& dir) : config_(dir / "claude-config") {
    namespace fs = std::filesystem;
    const fs::path project = dir / "detail-project";
    fs::create_directories(project);
    fs::create_directories(config_ / "sessions");
    child_ = std::make_unique<base::testing::ChildProcess>(base::testing::ChildProcess::Options{
        .program = standInNamed(dir / "bin", "claude").string(),
        .workingFolder = project.string(),
        .environment = {{"CLAUDE_CONFIG_DIR", config_.string()}, {"OSKEL_DUMMY_WORK", "busy"}}});
    // The prompt, a second before `now`, must not lie more than a second
    // before the process start, or the engine takes it for an earlier
    // process's turn. A start read to 100 ns (Windows) can lie after a clock
    // read taken even once the process was made, so `now` is read once the
    // clock has passed the start the engine reads (and stays in the past, as
    // every time the session writes).
    if (const auto identity = WindowsProcessProbe::identity(child_->pid())) {
      const auto start = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::duration<double>(identity->startTime.unixSeconds())));
      waitFor(
          [&] { return std::chrono::system_clock::now() > start + std::chrono::milliseconds(5); },
          5);
    }
    const auto now = std::chrono::system_clock::now();
    const std::string pid = std::to_string(child_->pid());
    std::ofstream(config_ / "sessions" / (pid + ".json"), std::ios::binary)
        << R"({"pid":)" << pid << R"(,"sessionId":")" << kSession << R"(","cwd":)"
        << jsonQuoted(project.string()) << R"(,"startedAt":)" << millis(now)
        << R"(,"status":"busy","name":"Registration name"})";

    transcript_ = config_ / "projects" /
                  ClaudePaths::escapedProjectDirectoryName(project.string()) /
                  (std::string(kSession) + ".jsonl");
    fs::create_directories(transcript_.parent_path());
    const std::string s = kSession;
    std::ofstream(transcript_, std::ios::binary)
        << R"({"type":"user","sessionId":")" << s << R"(","timestamp":")" << stamp(now - secs(1))
        << R"(","message":{"role":"user","content":")" << kPrompt
        << R"("}})"
           "\n"
        << R"({"type":"custom-title","sessionId":")" << s << R"(","customTitle":")" << kTitle
        << R"("})"
           "\n"
        << R"({"type":"assistant","sessionId":")" << s << R"(","timestamp":")" << stamp(now)
        << R"(","message":{"model":"claude-e2e","usage":{"input_tokens":1200,"cache_read_input_tokens":800},)"
        << R"("stop_reason":"tool_use","content":[{"type":"tool_use","id":"toolu_task1","name":"Task","input":{}},)"
        << R"({"type":"tool_use","id":"toolu_edit1","name":"Edit","input":{"file_path":)"
        << jsonQuoted((project / "island.cpp").string())
        << R"(}}]}})"
           "\n";
    const fs::path subagents = transcript_.parent_path() / kSession / "subagents";
    fs::create_directories(subagents);
    std::ofstream(subagents / "agent-helper1.meta.json", std::ios::binary)
        << R"({"agentType":"general","toolUseId":"toolu_task1"})";
    std::ofstream(subagents / "agent-helper1.jsonl", std::ios::binary)
        << R"({"type":"user","sessionId":")" << s
        << R"(","agentId":"helper1","isSidechain":true,"timestamp":")"
        << stamp(now - std::chrono::milliseconds(500))
        << R"(","message":{"role":"user","content":"look around"}})"
           "\n";
  }

  std::int32_t pid() const { return child_->pid(); }

 private:
  static std::chrono::seconds secs(int n) { return std::chrono::seconds(n); }
  static std::string millis(std::chrono::system_clock::time_point t) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
  }
  // To the millisecond, rounded down.
  static std::string stamp(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return base::formatInternetDateTime(
        base::Instant::fromUnixSeconds((static_cast<double>(ms) + 0.5) / 1000.0));
  }

  std::filesystem::path config_;
  std::filesystem::path transcript_;
  std::unique_ptr<base::testing::ChildProcess> child_;
};

}  // namespace oskel::engine::testing
