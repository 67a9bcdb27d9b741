#pragma once
// A Claude Code session whose turn runs a command and then ends, as its
// transcript lines, and what the engine's frames showed of it, read from the
// engine's output lines.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/json_writer.h"
#include "engine/core/frames/display_frame.h"
#include "engine/sources/claude/claude_transcript_test_lines.h"

namespace oskel::engine::testing {

// `text` as a JSON string, quotes included (Windows paths hold backslashes).
inline std::string jsonQuoted(const std::string& text) {
  std::string out;
  base::appendJsonString(out, text, {});
  return out;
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
        if (m.state == DisplayMember::State::working &&
            m.activity == DisplayMember::Activity::command && m.title == title) {
          shown.command = true;
        }
        if (shown.command && m.state == DisplayMember::State::finished) shown.finishedAfter = true;
      }
    }
  }
  return shown;
}

}  // namespace oskel::engine::testing
