/*
 * Runs windows and launches in one process against a scratch state folder, checking who owns the
 * mutex and which events reach which action. The first test covers ownership and ringing while a
 * window lives, the second what is left after Dispose and the demonstration signal.
 */
#include "settings/logic/window_instance.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/own_temporary_folder.h"
#include "base/scratch_folder.h"

namespace oskel::settings {
namespace {

TEST(WindowInstance, OneOwnerWhoseEventsRingItsActions) {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  // No window has called Listen yet, so there is no event to open.
  for (auto name : {"show", "close", "today", "settings"})
    EXPECT_FALSE(WindowInstance::Signal(root, name)) << name;

  // The island merely holding the mutex open does not keep a window away.
  auto peek =
      common::NamedMutex::Open(common::StateRoot::InstanceName(root.Path, "settings-window"));
  // `peek` has opened the mutex but never waits on it, so it is not the owner.
  ASSERT_TRUE(peek);
  WindowInstance first(root);
  EXPECT_TRUE(first.Owns());
  // A later launch: another thread, since a Windows mutex lets the thread
  // that owns it take it again.
  std::async(std::launch::async, [&root] {
    WindowInstance second(root);
    EXPECT_FALSE(second.Owns());
  }).get();

  std::mutex lock;
  std::vector<std::string> heard;
  std::promise<void> four;
  // Actions arrive on the listener threads, so the lock guards `heard`. The promise is set at
  // exactly four entries, because setting it twice would throw.
  auto note = [&](std::string what) {
    std::lock_guard g(lock);
    heard.push_back(std::move(what));
    if (heard.size() == 4) four.set_value();
  };
  first.Listen([&] { note("show"); }, [&] { note("close"); },
               [&](const std::string& word) { note("page " + word); });
  auto all = four.get_future();
  for (auto name : {"today", "settings", "show", "close"}) {
    EXPECT_TRUE(WindowInstance::Signal(root, name)) << name;
    // One at a time: an auto-reset event merges sets that come faster than
    // its action runs.
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard g(lock);
        // Matches by substring, so "today" is found in "page today". After 400 rounds of 10 ms,
        // about 4 s, the loop moves on and the checks below decide.
        if (!heard.empty() && heard.back().find(name) != std::string::npos) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_EQ(all.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(heard, (std::vector<std::string>{"page today", "page settings", "show", "close"}));
}

TEST(WindowInstance, AfterDisposeNothingListensAndTheNextLaunchOwns) {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  {
    WindowInstance window(root);
    ASSERT_TRUE(window.Owns());
    window.Listen([] {}, [] {}, [](const std::string&) {});
    EXPECT_TRUE(WindowInstance::Signal(root, "show"));
    // Called by hand so that the events can be checked while the object still exists; the
    // destructor then calls it again.
    window.Dispose();
    for (auto name : {"show", "close", "today", "settings"})
      EXPECT_FALSE(WindowInstance::Signal(root, name)) << name;
  }
  WindowInstance next(root);
  EXPECT_TRUE(next.Owns());
  EXPECT_FALSE(DemonstrationSignal::Playing(root));
  // Playing looks only at whether the event exists, so it holds as long as this handle does.
  auto playing = common::NamedEvent::Create(
      common::StateRoot::InstanceName(root.Path, "demonstration.playing"),
      common::EventReset::Manual, true);
  ASSERT_TRUE(playing);
  EXPECT_TRUE(DemonstrationSignal::Playing(root));
}

}  // namespace
}  // namespace oskel::settings
