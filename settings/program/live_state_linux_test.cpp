// The live state reader against the real island: a demonstration scenario
// played by the island without its window, followed from the shared section
// as the Today page follows it, then the island killed outright.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/pictures/picture_runs_test_support.h"
#include "common/state/state_root.h"
#include "common/text/l10n.h"
#include "settings/logic/live/live_state_reader.h"
#include "settings/logic/thread_queue.h"
#include "settings/logic/today/today_model.h"
#include "settings/logic/ui_queue.h"

namespace oskel::settings {
namespace {

using namespace std::chrono_literals;

// What the page saw, one entry per change, built on the UI queue.
struct Seen {
  std::mutex lock;
  std::condition_variable grew;
  int changes = 0;
  int readsOnTheUiThread = 0;
  std::set<std::string> workingTeams;
  bool finishShown = false;
  std::vector<bool> running;  // IslandRunning at each change

  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds wait) {
    std::unique_lock hold(lock);
    return grew.wait_for(hold, wait, done);
  }
};

TEST(LiveStateWithTheIsland, FollowsArrivalsAndFinishesThenTheIslandsDeath) {
  common::L10n::SetCurrent(common::Language::English);
  base::testing::ScratchFolder dir;
  const std::string root = common::StateRoot::FullPath(dir.path());
  Seen seen;
  ActivityMemory memory;  // the page's, used on the UI thread only
  ThreadQueue ui;         // goes after the reader, before what its work touches

  // The reader first, as the settings program may start before the island.
  LiveStateReader reader(common::StateRoot::InstanceName(root, "island-state"),
                         common::StateRoot::InstanceName(root, "island-state.changed"));
  reader.Changed.Subscribe([&] {
    bool onUi = ui.OnQueueThread();
    auto current = reader.Current();
    bool running = reader.IslandRunning();
    UiQueue::Post(ui, [&, onUi, current, running] {
      auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
      memory.Note(current.get(), now);
      auto view = TodayModel::Build(current.get(), running, now, &memory);
      std::lock_guard hold(seen.lock);
      ++seen.changes;
      if (onUi) ++seen.readsOnTheUiThread;
      seen.running.push_back(running);
      for (const auto& team : view.Teams) {
        if (team.Finished)
          seen.finishShown = true;
        else
          seen.workingTeams.insert(team.Id);
      }
      seen.grew.notify_all();
    });
  });

  base::testing::ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--engine-scenario", "demo", "--no-window"};
  o.environment = {{"OSKEL_STATE_ROOT", root}, {"OSKEL_LANG", "en"}, {"DISPLAY", ""}};
  o.outputFile = dir / "out.txt";
  o.errorFile = dir / "err.txt";
  common::testing::PictureRunsEnd runs(o);
  base::testing::ChildProcess island(o);
  ASSERT_GT(island.pid(), 0);

  // The scenario's teams arrive one after another; its first project
  // finishes about 40 s in.
  EXPECT_TRUE(seen.WaitFor([&] { return seen.workingTeams.size() >= 3 && seen.finishShown; }, 150s))
      << seen.workingTeams.size() << " teams, finish " << seen.finishShown;
  ASSERT_TRUE(reader.IslandRunning());
  ASSERT_EQ(reader.Current()->Pid, island.pid());

  std::size_t before;
  {
    std::lock_guard hold(seen.lock);
    before = seen.running.size();
  }
  island.kill();
  // Its exit alone tells the reader: no last publish came.
  ASSERT_TRUE(seen.WaitFor([&] { return !seen.running.empty() && !seen.running.back(); }, 30s));
  {
    std::lock_guard hold(seen.lock);
    // At most one change signalled just before the kill still saw it alive.
    EXPECT_LE(seen.running.size() - before, 2u);
    EXPECT_EQ(seen.readsOnTheUiThread, 0);
  }
  EXPECT_FALSE(reader.Current()->Closed);
  reader.Dispose();
}

}  // namespace
}  // namespace oskel::settings
