#pragma once
// A Claude Code session whose turn runs a command and then ends, as its
// transcript lines, and what the engine's frames showed of it, read from the
// engine's output lines.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/json_writer.h"
#include "engine/core/frames/display_frame.h"

namespace oskel::engine::testing {

// `text` as a JSON string, quotes included (Windows paths hold backslashes).
inline std::string jsonQuoted(const std::string& text) {
  std::string out;
  base::appendJsonString(out, text, {});
  return out;
}

// The transcript's start: the prompt, then the assistant running `make test`.
inline std::string claudeCommandTurnStarts(const std::string& session, const std::string& stamp) {
  return R"({"type":"user","sessionId":")" + session + R"(","timestamp":")" + stamp +
         R"(","message":{"role":"user","content":"run the tests"}})" "\n"
         R"({"type":"assistant","sessionId":")" + session + R"(","timestamp":")" + stamp +
         R"(","message":{"role":"assistant","stop_reason":"tool_use","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"make test"}}]}})" "\n";
}

// What the transcript gains when the command's result is in and the turn ends.
inline std::string claudeCommandTurnEnds(const std::string& session, const std::string& stamp) {
  return R"({"type":"user","sessionId":")" + session + R"(","timestamp":")" + stamp +
         R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})" "\n"
         R"({"type":"assistant","sessionId":")" + session + R"(","timestamp":")" + stamp +
         R"(","message":{"role":"assistant","stop_reason":"end_turn","content":[{"type":"text","text":"All tests pass."}]}})" "\n";
}

// The pattern of a frame line in which a Claude Code member has finished
// (keys are sorted: "client" comes before "state" within a member).
inline constexpr const char* kClaudeMemberFinished = R"("client":"claude"[^{}]*"state":"finished")";

struct ClaudeCommandShown {
  bool command = false;        // the member titled so, working, running a command
  bool finishedAfter = false;  // the member finished after that
};

// Every line must be a frame; a line that is not fails the test.
inline ClaudeCommandShown claudeCommandShown(const std::string& output, const std::string& title) {
  ClaudeCommandShown shown;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto read = DisplayFrameCodec::frame(line);
    EXPECT_TRUE(read.ok()) << line;
    if (!read.ok()) continue;
    for (const DisplayTeam& team : read.frame()->teams) {
      for (const DisplayMember& m : team.members) {
        if (m.client != "claude" || m.approximate == true) continue;
        if (m.state == DisplayMember::State::working && m.activity == DisplayMember::Activity::command &&
            m.title == title) {
          shown.command = true;
        }
        if (shown.command && m.state == DisplayMember::State::finished) shown.finishedAfter = true;
      }
    }
  }
  return shown;
}

}  // namespace oskel::engine::testing
