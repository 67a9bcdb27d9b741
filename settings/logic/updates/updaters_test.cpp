/*
 * Covers the choice of updater and the way the island's updater follows its state file. Scratch
 * folders stand for the state root, and lambdas play the island by taking or refusing requests.
 * Changes that come through the file are polled for, because the watcher reports on its own
 * thread; changes from a refused check are tested at once, because they happen within the call.
 */
#include "settings/logic/updates/updaters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/scratch_folder.h"
#include "settings/logic/watch_test_support.h"

namespace oskel::settings {
namespace {

using common::InstallKind;
using common::UpdateCheck;
using common::UpdatePhase;
using common::UpdateState;
using namespace std::chrono_literals;
using settings::testing::eventually;

TEST(Updaters, ForChoosesByInstallKindThenFixedThenIsland) {
  base::testing::ScratchFolder root;
  auto island = std::make_shared<IslandUpdates>(root.path(), [](UpdateRequest) { return true; });
  UpdateState fixed{UpdatePhase::UpToDate, UpdateCheck::UpToDate, std::nullopt};
  // Fixed state and island are both supplied, so this shows that the package outranks them; the
  // next choice shows the fixed state outranking the island.
  auto packaged = Updaters::For(InstallKind::Packaged, fixed, island);
  EXPECT_NE(dynamic_cast<PackageUpdates*>(packaged.get()), nullptr);
  auto demo = Updaters::For(InstallKind::Direct, fixed, island);
  EXPECT_NE(dynamic_cast<FixedUpdater*>(demo.get()), nullptr);
  // Compares pointers: the given island updater is handed back itself, not a new one.
  EXPECT_EQ(Updaters::For(InstallKind::Direct, std::nullopt, island), island);
  EXPECT_NE(
      dynamic_cast<NoUpdater*>(Updaters::For(InstallKind::Unpackaged, std::nullopt, nullptr).get()),
      nullptr);

  // The demonstration's check answers "up to date" at once.
  int changes = 0;
  demo->Changed.Subscribe([&] { ++changes; });
  demo->CheckNow();
  EXPECT_EQ(demo->State().Check, UpdateCheck::UpToDate);
  EXPECT_EQ(changes, 1);
}

TEST(IslandUpdates, FollowsTheIslandsFileAndFailsAtOnceWithoutAnIsland) {
  base::testing::ScratchFolder root;
  // Captured by reference, so the test can stop the island halfway through.
  bool islandRuns = true;
  std::vector<UpdateRequest> asked;
  std::vector<std::string> logged;
  IslandUpdates updates(
      root.path(),
      [&](UpdateRequest request) {
        asked.push_back(request);
        return islandRuns;
      },
      [&](const std::string& line) { logged.push_back(line); });
  EXPECT_TRUE(updates.Watching());
  EXPECT_TRUE(std::filesystem::is_directory(root / "Updates"));
  // No file exists yet. That gives the default state and is not a fault, as the empty log at the
  // end confirms.
  EXPECT_EQ(updates.State(), UpdateState{});

  // Atomic because the watcher's thread counts while the test's thread reads.
  std::atomic<int> changes = 0;
  updates.Changed.Subscribe([&] { ++changes; });
  UpdateState checking{UpdatePhase::UpToDate, UpdateCheck::Checking, std::nullopt};
  ASSERT_TRUE(common::UpdateStateFile::Write(root.path(), checking));
  EXPECT_TRUE(eventually([&] { return updates.State() == checking; }));
  // At least one, not exactly one: a single write may reach the watcher as several events.
  EXPECT_GE(changes.load(), 1);

  // A check the island takes leaves the state to the island's next write.
  updates.CheckNow();
  EXPECT_EQ(updates.State(), checking);
  islandRuns = false;
  updates.CheckNow();
  EXPECT_EQ(updates.State().Check, UpdateCheck::Failed);
  updates.Update();
  // The second check was refused and is still recorded, as the request is made before the state
  // turns to failed.
  EXPECT_EQ(asked, (std::vector<UpdateRequest>{UpdateRequest::Check, UpdateRequest::Check,
                                               UpdateRequest::Install}));

  // Deleting the file changes nothing.
  int before = changes;
  std::filesystem::remove(root / "Updates/state.json");
  // Gives a mistaken notification time to arrive; without the pause the count would be compared
  // too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(changes.load(), before);
  EXPECT_TRUE(logged.empty());
}

TEST(IslandUpdates, WithNoIslandRunningACheckFailsWithoutWaiting) {
  base::testing::ScratchFolder root;
  // Written before the updater is built, so its constructor reads this state and the refused check
  // has something to build on.
  ASSERT_TRUE(common::UpdateStateFile::Write(root.path(), UpdateState::Resting()));
  IslandLink link(common::StateRoot{root.path(), true}, "");
  IslandUpdates updates(root.path(),
                        [&link](UpdateRequest request) { return link.AskUpdate(request); });
  updates.CheckNow();
  // Only the check may differ; the rest of the resting state must survive the failure.
  EXPECT_EQ(updates.State(), UpdateState::Resting().WithCheck(UpdateCheck::Failed));
}

TEST(IslandUpdates, HostileFilesGiveTheDefaultStateAndOneLineEach) {
  base::testing::ScratchFolder root;
  std::filesystem::create_directories(root / "Updates");
  const std::pair<const char*, std::string> files[] = {
      {"truncated", R"({"phase":"UpToDate","che)"},
      {"an array", R"([{"phase":"UpToDate","check":"Idle"}])"},
      {"10 MiB", std::string(10 * 1024 * 1024, '[')},
  };
  for (const auto& [what, bytes] : files) {
    std::vector<std::string> logged;
    root.write("Updates/state.json", bytes);
    // Built anew for each file, so the memory of told faults starts empty. No ask is needed, since
    // nothing here requests an update.
    IslandUpdates updates(root.path(), nullptr, [&](const std::string& l) { logged.push_back(l); });
    updates.Reload();
    updates.Reload();  // the same fault again: told once
    EXPECT_EQ(updates.State(), UpdateState{}) << what;
    // The constructor and two reloads read the bad file three times, yet one line is logged.
    ASSERT_EQ(logged.size(), 1u) << what;
    EXPECT_EQ(logged[0].rfind("updates: Updates/state.json is unusable (", 0), 0u) << logged[0];
  }
}

TEST(IslandUpdates, WithoutAFolderItKeepsWhatItReadAndHasNoWatcher) {
  base::testing::ScratchFolder root;
  // A plain file under this name makes creating the folder fail, so the constructor returns before
  // it sets up a watcher.
  root.write("Updates", "a file where the folder belongs");
  IslandUpdates updates(root.path(), [](UpdateRequest) { return false; });
  EXPECT_FALSE(updates.Watching());
  EXPECT_EQ(updates.State(), UpdateState{});
  // A plain int will do: without a watcher the event is raised on this thread, inside `CheckNow`.
  int changes = 0;
  updates.Changed.Subscribe([&] { ++changes; });
  updates.CheckNow();  // still turns to failed: the ask went unanswered
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace oskel::settings
