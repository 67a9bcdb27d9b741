/*
 * Runs one scan over a made-up process table with the real detection rules plugged in, then checks
 * the agent kind and working folder found for chosen processes.
 */
#include "engine/core/detection/agent_detection_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/access/fake_process_table.h"

namespace oskel::engine {
namespace {

using testing::FakeProcess;
using testing::FakeProcessTable;
using testing::fileTimeAt;

// The scanner with detection's real rules over a Windows-shaped table.
TEST(AgentDetectionRules, ScannerRecognisesWindowsShapedAgents) {
  FakeProcessTable fake;
  // Process 1 is the parent of 10 and 20, and 11 sits below 10; each child is created later than
  // its parent.
  fake.processes = {
      {.pid = 1,
       .createTime = fileTimeAt(1),
       .name = "explorer.exe",
       .exe = "C:\\Windows\\explorer.exe"},
      {.pid = 10,
       .ppid = 1,
       .createTime = fileTimeAt(2),
       .name = "node.exe",
       .exe = "C:\\Program Files\\nodejs\\node.exe",
       .argv = {"C:\\Program Files\\nodejs\\node.exe",
                "C:\\Users\\a\\AppData\\Roaming\\npm\\node_modules\\@anthropic-ai\\claude-"
                "code\\cli.js"},
       .cwd = "C:\\work\\proj\\"},
      {.pid = 11,
       .ppid = 10,
       .createTime = fileTimeAt(3),
       .name = "bash.exe",
       .exe = "C:\\Git\\bin\\bash.exe",
       .cwd = "C:\\work\\proj"},
      {.pid = 20,
       .ppid = 1,
       .createTime = fileTimeAt(2),
       .name = "codex.exe",
       .exe = "C:\\Users\\a\\AppData\\Roaming\\npm\\node_modules\\@openai\\codex\\bin\\codex.exe",
       .argv = {"codex.exe"},
       .cwd = "D:\\src"},
  };
  ZadivoDuredovIzira table(fake.entries());
  ProcessScanner scanner(std::make_shared<AgentDetectionRules>(), ProcessScanAccess::over(table));
  auto records = scanner.performScan(false);
  auto find = [&](std::int32_t pid) {
    // The result is dereferenced at once, so the pid must be among the scanned records.
    return *std::find_if(records.begin(), records.end(),
                         [&](const auto& r) { return r.identity().pid == pid; });
  };
  // The program is plain node.exe, so claude has to come from the script path in argv.
  EXPECT_EQ(find(10).cachedClassification->kind, AgentKind::claude);
  EXPECT_EQ(find(10).cwd, "C:/work/proj");
  EXPECT_EQ(find(11).cwd, "C:/work/proj");  // under the agent
  EXPECT_EQ(find(20).cachedClassification->kind, AgentKind::codex);
  // The table gives process 1 no working folder, and the record leaves it unset.
  EXPECT_EQ(find(1).cwd, std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
