// The Claude collector finds a transcript through the open files of a real
// process of this machine, as the engine program wires it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/test_child.h"
#include "engine/sources/taskdetail/claude_task_detail_collector.h"
#include "engine/sources/taskdetail/claude_task_detail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

TEST(ClaudeTaskDetailCollectorLinux, FindsTheTranscriptAProcessHoldsOpen) {
  testing::ClaudeHome home;
  // Kept in a hidden folder the working folder does not name and the
  // projects listing skips, so only the open
  // file can lead there.
  const fs::path held =
      fs::path(home.claudeDir()) / "projects" / ".hidden-from-listing" / "held-session.jsonl";
  fs::create_directories(held.parent_path());
  std::ofstream(held) << "{}\n";
  base::testing::ChildProcess child({.program = ::oskel::engine::testing::agentStandIn(),
                                     .environment = {{"OSKEL_DUMMY_HOLD", held.string()}}});
  ASSERT_GT(child.pid(), 0);
  ClaudeTaskDetailCollector collector(
      [](std::int32_t pid) { return OpenFileInventory::vnodePaths(pid); }, home.roots,
      FileSystemFacade::standard(), false);
  const std::string projects = home.claudeDir() + "/projects";
  // The inventory is read as the process is: poll until it shows the file.
  std::optional<std::string> found;
  for (int i = 0; i < 600 && !found; ++i) {
    found = collector.resolveTranscript("held-session", "/not/the/folder", child.pid(), projects);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::canonical(*found), fs::canonical(held));
  EXPECT_FALSE(collector.resolveTranscript("other-session", std::nullopt, child.pid(), projects));
}

}  // namespace
}  // namespace oskel::engine
