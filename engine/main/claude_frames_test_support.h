#pragma once
// What the engine's frames showed of a Claude Code session whose turn runs a
// command and then ends, read from the engine's output lines.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/core/frames/display_frame.h"

namespace oskel::engine::testing {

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
