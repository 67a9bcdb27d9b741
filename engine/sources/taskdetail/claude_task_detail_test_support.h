/*
 * Lays out on disk the files the Claude collector reads, and hands out the collector, context and
 * binding that point at them. ClaudeHome's cwd and processStart feed the paths, the registration
 * and the binding alike, so set them before calling any of its methods. The free functions at the
 * end build transcript text that write() can put at the path transcript() gives.
 */
#pragma once
// A Claude Code home for the task detail tests: a registration per process,
// a transcript per session and, when asked, helper agents beside it.

#include <filesystem>
#include <fstream>
#include <string>

#include "base/scratch_folder.h"
#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/taskdetail/claude_task_detail_collector.h"
#include "engine/sources/taskdetail/task_detail_test_support.h"

namespace oskel::engine::testing {

struct ClaudeHome {
  base::testing::ScratchFolder home{"oskel-td-claude-"};
  ClaudeConfigRoots roots{
      [](const ProcessIdentity&) { return std::optional(ClaudeConfigLocation::standard()); }};
  std::string cwd = "/work/app";
  base::Instant processStart = at("2025-01-02T10:00:00Z");

  std::string claudeDir() const { return home.path() + "/.claude"; }
  std::string projectDir() const {
    return claudeDir() + "/projects/" + ClaudePaths::escapedProjectDirectoryName(cwd);
  }
  std::string transcript(const std::string& session) const {
    return projectDir() + "/" + session + ".jsonl";
  }

  // `extra` lands just before the closing brace, so it has to start with a comma. Strings go in
  // unescaped: a quote or backslash in session or cwd would break the JSON. startedAt is in
  // milliseconds, 1735812000000 for the default processStart.
  void registration(std::int32_t pid, const std::string& session,
                    const std::string& extra = "") const {
    std::filesystem::create_directories(claudeDir() + "/sessions");
    std::ofstream(claudeDir() + "/sessions/" + std::to_string(pid) + ".json")
        << R"({"pid":)" << pid << R"(,"sessionId":")" << session << R"(","cwd":")" << cwd
        << R"(","startedAt":)" << static_cast<std::int64_t>(processStart.unixSeconds() * 1000)
        << extra << "}";
  }
  // Replaces the file unless `append` is set, which lets a test grow a transcript. Binary mode
  // keeps each "\n" a single byte on Windows too.
  void write(const std::string& path, const std::string& text, bool append = false) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path,
                  append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary)
        << text;
  }

  AgentTaskBinding binding(std::int32_t pid, const std::string& session) const {
    return AgentTaskBinding("claude:sess:" + session, ProcessIdentity{pid, processStart}, session,
                            processStart);
  }
  TaskDetailContext context(base::Instant now, std::vector<TaskDetailTarget> targets) const {
    return TaskDetailContext{now, home.path(), std::move(targets), {}, 15};
  }
  ClaudeTaskDetailCollector collector(bool helpers = true) {
    // The open-file lookup always answers unavailable, so results do not depend on what real
    // processes hold open.
    return ClaudeTaskDetailCollector(
        [](std::int32_t) { return OpenFileInventory::Result::unavailable(); }, roots,
        FileSystemFacade::standard(), helpers);
  }
};

// Transcript lines.
inline std::string userLine(const std::string& session, const char* ts,
                            const std::string& content) {
  // `content` is raw JSON: a plain prompt must bring its own quotes.
  return R"({"type":"user","sessionId":")" + session + R"(","timestamp":")" + ts +
         R"(","message":{"content":)" + content + "}}\n";
}
inline std::string assistantLine(const std::string& session, const char* ts,
                                 const std::string& blocks) {
  // The fixed usage makes a context size of 100 + 900 = 1000 tokens.
  return R"({"type":"assistant","sessionId":")" + session + R"(","timestamp":")" + ts +
         R"(","message":{"model":"claude-test","usage":{"input_tokens":100,"cache_read_input_tokens":900},"content":)" +
         blocks + "}}\n";
}
inline std::string titleLine(const std::string& session, const std::string& title) {
  // Carries no timestamp, so a later title line of the same session always replaces the earlier
  // title.
  return R"({"type":"custom-title","sessionId":")" + session + R"(","customTitle":")" + title +
         "\"}\n";
}
inline std::string toolUse(const std::string& id, const std::string& name,
                           const std::string& input) {
  return R"({"type":"tool_use","id":")" + id + R"(","name":")" + name + R"(","input":)" + input +
         "}";
}

}  // namespace oskel::engine::testing
