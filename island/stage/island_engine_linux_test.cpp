// The engine hookup and the demonstration with the real engine's demo scene.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/own_temporary_folder.h"
#include "base/scratch_folder.h"
#include "common/state/state_root.h"
#include "island/stage/island_demo.h"
#include "island/stage/island_engine.h"

namespace oskel::island {
namespace {

// Work posted from the engine's threads, run on the test's thread.
struct Inbox {
  // Guards `work` alone. What the posted functions touch needs no lock, because they run on the
  // thread that calls RunUntil.
  std::mutex lock;
  std::condition_variable wake;
  std::vector<std::function<void()>> work;
  void Post(std::function<void()> f) {
    std::lock_guard<std::mutex> g(lock);
    work.push_back(std::move(f));
    wake.notify_all();
  }
  // Runs posted work until `done` holds or a minute passes.
  bool RunUntil(const std::function<bool()>& done) {
    // Set once for the whole call, so a new batch does not start a new minute.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      std::vector<std::function<void()>> batch;
      {
        std::unique_lock<std::mutex> g(lock);
        // When time runs out with nothing posted, the condition is asked one last time and its
        // answer is the result.
        if (!wake.wait_until(g, deadline, [&] { return !work.empty(); })) return done();
        // The batch is taken out under the lock and run after it is released. A function that
        // posts more work would otherwise block on the mutex its own thread holds.
        batch.swap(work);
      }
      for (auto& f : batch) f();
    }
    return true;
  }
};

TEST(IslandEngineLive, DemoSceneReachesTheIslandAsUpdates) {
  base::testing::ScratchFolder dir;
  common::AgentsLedger ledger(dir.path());
  // The inbox and both lists are declared before the engine, so they are destroyed after it; its
  // callbacks refer to them.
  Inbox inbox;
  std::vector<std::string> log;
  std::vector<common::IslandUpdate> updates;
  IslandEngine engine(
      dir.path(), true, ledger, [&](std::function<void()> f) { inbox.Post(std::move(f)); },
      [&](const std::string& l) { log.push_back(l); },
      std::vector<std::string>{"--scenario", "demo", "--fast"}, OSKEL_ENGINE_PROGRAM);
  engine.AddIslandChanged([&](const common::IslandUpdate& u) { updates.push_back(u); });
  engine.Start();
  // Looks through all updates so far, since the arrival need not be in the latest one when a batch
  // brings several.
  bool arrived = inbox.RunUntil([&] {
    for (const auto& u : updates)
      for (const auto& e : u.Events)
        if (std::holds_alternative<common::TeamArrived>(e)) return true;
    return false;
  });
  // Stopped before the log is read, as the engine's callback writes to it. Describe is asked after
  // this too and must still answer.
  engine.Dispose();
  EXPECT_TRUE(arrived);
  ASSERT_FALSE(updates.empty());
  bool logged = false;
  for (const auto& l : log) logged |= l.rfind("island: ", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_NE(engine.Describe().find("arguments --scenario demo --fast"), std::string::npos);
}

TEST(IslandEngineLive, DemonstrationPlaysOnceAndEnds) {
  base::testing::ScratchFolder dir;
  Inbox inbox;
  std::vector<std::string> ends;
  std::vector<common::IslandUpdate> updates;
  IslandDemo demo(
      dir.path(), true, [](int n) { return "Demo " + std::to_string(n); },
      [&](std::function<void()> f) { inbox.Post(std::move(f)); }, [](const std::string&) {},
      std::vector<std::string>{"--scenario", "demo", "--fast"}, OSKEL_ENGINE_PROGRAM);
  demo.AddIslandChanged([&](const common::IslandUpdate& u) { updates.push_back(u); });
  demo.AddEnded([&](const std::string& r) { ends.push_back(r); });
  demo.Start();
  EXPECT_TRUE(inbox.RunUntil([&] { return !ends.empty(); }));
  demo.Dispose();
  // Comparing the whole list checks the reason and also that the end was reported exactly once.
  EXPECT_EQ(ends, (std::vector<std::string>{"the scene is over"}));
  ASSERT_FALSE(updates.empty());
  for (const auto& u : updates) {
    // Holds for the first update too, which the relabelling turns from Initial into a change.
    EXPECT_NE(u.Kind, common::UpdateKind::Initial);
    for (const auto& t : u.State.TeamItems()) EXPECT_EQ(t.Id.rfind("demo:", 0), 0u) << t.Id;
  }
}

TEST(DemonstrationSignal, LivesWhileHeld) {
  base::testing::ScratchFolder dir;
  // Built from the same state root that Announce gets; with another root the lookup below would
  // ask for a different event.
  auto name = common::StateRoot::InstanceName(dir.path(), "demonstration.playing");
  {
    // The inner scope ends the signal's life, so the same name must open inside it and fail to
    // open after it.
    auto signal = DemonstrationSignal::Announce(dir.path());
    ASSERT_TRUE(signal.ok());
    EXPECT_TRUE(common::NamedEvent::OpenExisting(name).ok());
  }
  EXPECT_FALSE(common::NamedEvent::OpenExisting(name).ok())
      << "closing it ends the demonstration's mark";
}

}  // namespace
}  // namespace oskel::island
