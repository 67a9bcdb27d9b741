/*
 * Checks the two pretests of AgentDetection against one table of image names and executable paths.
 * Each row becomes a process record with an empty argument vector, so both answers have to come
 * from the name and the path alone. A failed expectation prints the row's name and path, and the
 * loop goes on to the next row.
 */
#include "engine/core/detection/process_pretests.h"

#include <gtest/gtest.h>

#include "engine/core/detection/detection_test_support.h"

namespace oskel::engine {
namespace {

using engine::testing::processRecord;

struct PretestCase {
  const char* name;
  const char* executable;
  bool worthDetails;
  bool argvCouldDecide;
};

TEST(ProcessPretests, NameAndPathOnly) {
  // The muse row passes although its folder lacks the "/programs/muse/" that the shape table asks
  // for, so a yes here promises no match.
  const PretestCase cases[] = {
      {"NODE.EXE", "c:/windows/system32/whatever.exe", true, true},  // launcher names always
      {"myClaudeTool", "/usr/bin/x", true, true},
      {"codex-x", "", true, true},
      {"bash", "", true, true},
      {"vim", "", false, true},  // nothing known: details not worth it, but argv would decide
      {"gemini.exe", "", true, true},
      {"svchost.exe", "c:/windows/system32/svchost.exe", false, false},
      {"tool", "/usr/bin/tool-in-.claude/x", false, false},
      {"x", "/usr/bin/x/.claude/tool", false, false},  // marker-free folders ignore agent markers
      {"x", "/home/u/.claude/local/tool", true, true},
      {"x", "/home/u/.local/bin/python3.12", true, true},
      {"x", "/home/u/.grok/bin/anything", true, true},  // a package marker
      {"x", "/usr/local/lib/x/.grok/bin/thing", true, true},
      {"x", "/usr/bin/.grok/bin/thing", false, false},
      {"x", "c:/tools/muse/muse-bin-x64.exe", true, true},  // a Windows agent stem
      {"x", "c:/users/u/appdata/roaming/cindy/claude-code/claude.exe", true, true},
      {"x", "/Applications/DeepSeek Harness.app/Contents/MacOS/DeepSeek Harness", true, true},
      {"x", "/usr/local/bin/crush", true, true},
      {"x", "/usr/local/bin/ls", false, false},
  };
  for (const PretestCase& c : cases) {
    // The path goes first and the name last, the reverse of the struct's field order.
    const ProcessRecord p = processRecord(c.executable, {}, c.name);
    EXPECT_EQ(AgentDetection::mightBeAgentProcess(p), c.worthDetails)
        << c.name << " " << c.executable;
    EXPECT_EQ(AgentDetection::argvCouldDecide(p), c.argvCouldDecide)
        << c.name << " " << c.executable;
  }
}

}  // namespace
}  // namespace oskel::engine
