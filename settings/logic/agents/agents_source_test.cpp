/*
 * Runs the file-backed source against real folders and a real watcher, and the fixed source
 * against a snapshot in memory. Notices come from another thread, so expected changes are polled
 * for, while expected silence is checked after a short sleep.
 */
#include "settings/logic/agents/agents_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/scratch_folder.h"
#include "settings/logic/watch_test_support.h"

namespace oskel::settings {
namespace {

using common::AgentsSnapshot;
using namespace std::chrono_literals;
using settings::testing::eventually;

TEST(FileAgentsSource, FollowsTheIslandsWritesAndKeepsTheListWhenTheFileGoes) {
  base::testing::ScratchFolder root;
  std::string folder = root / "state";  // created by the source
  FileAgentsSource source(folder);
  EXPECT_TRUE(source.Watching());
  EXPECT_EQ(*source.Current(), AgentsSnapshot{});

  // Atomic because the subscriber counts on the watcher's thread while the test reads here.
  std::atomic<int> changes = 0;
  source.Changed.Subscribe([&] { ++changes; });
  AgentsSnapshot written{{{"claude", 2, 1000}, {"codex", 0, 900}}, false};
  ASSERT_TRUE(written.Save(folder));
  EXPECT_TRUE(eventually([&] { return *source.Current() == written; }));
  // At least one, not exactly one: a single save may be reported several times.
  EXPECT_GE(changes.load(), 1);

  // Removing the file must neither raise `Changed` nor empty the list, so the count is taken just
  // before.
  int before = changes;
  std::filesystem::remove(folder + "/agents.json");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(changes.load(), before);
  EXPECT_EQ(*source.Current(), written);

  // After `Dispose` a further save must leave the count alone.
  source.Dispose();
  ASSERT_TRUE(AgentsSnapshot{}.Save(folder));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(changes.load(), before);
}

TEST(FileAgentsSource, HostileFilesGiveTheEmptyListAndOneLineEach) {
  base::testing::ScratchFolder root;
  // One file cut off in the middle, one whose top level is an array, and one that is far too
  // large.
  const std::pair<const char*, std::string> files[] = {
      {"truncated", R"({"agents":[{"client":"claude","work)"},
      {"an array", R"([{"client":"claude","working":1}])"},
      {"10 MiB", std::string(10 * 1024 * 1024, ' ')},
  };
  for (const auto& [what, bytes] : files) {
    std::vector<std::string> logged;
    root.write("agents.json", bytes);
    FileAgentsSource source(root.path(), [&](const std::string& l) { logged.push_back(l); });
    // With the constructor's own load the bad file is read three times, yet one line is expected.
    source.Reload();
    source.Reload();  // one write often comes as several notifications
    EXPECT_EQ(*source.Current(), AgentsSnapshot{}) << what;
    ASSERT_EQ(logged.size(), 1u) << what;
    EXPECT_EQ(logged[0].rfind("agents: agents.json is unusable (", 0), 0u) << logged[0];
  }
}

TEST(FileAgentsSource, WithoutItsFolderItKeepsWhatItLoaded) {
  base::testing::ScratchFolder root;
  // A plain file takes the folder's name, so the folder can't be created and no watcher starts.
  root.write("state", "a file where the folder belongs");
  FileAgentsSource source(root / "state");
  EXPECT_FALSE(source.Watching());
  EXPECT_EQ(*source.Current(), AgentsSnapshot{});
}

TEST(FixedAgentsSource, HoldsItsSnapshot) {
  AgentsSnapshot snapshot{{{"gemini", 0, 0}}, false};
  FixedAgentsSource source(snapshot);
  EXPECT_EQ(*source.Current(), snapshot);
}

}  // namespace
}  // namespace oskel::settings
