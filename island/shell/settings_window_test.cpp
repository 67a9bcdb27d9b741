/*
 * Runs the settings window and the try-on lease against named events, a named mutex and child
 * programs in a scratch state folder. Object names are built from that folder's path, so a test
 * can play a listening window by creating the events or holding the mutex itself. Which program
 * starts is decided by environment variables, and whether one is still starting is known to the
 * whole process. A test that starts a program therefore waits for it to end and unsets the
 * variables before the next test runs.
 */
#include "island/shell/settings_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/environment.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/install/install_platform.h"
#include "common/kernel/named_objects.h"

namespace oskel::island {
namespace {

// Page names are not event names: "recruit" rings the event ending in "settings", and "home" the
// one ending in "today".
TEST(SettingsWindow, AnOpenWindowIsReachedThroughItsPageEvent) {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir / "state", true};
  std::filesystem::create_directories(root.Path);
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  // No window listens and no settings program is beside us: nothing to open.
  EXPECT_FALSE(SettingsWindow::Signal(root, "show"));
  // The folder "empty" is never created, so no program is found beside the island and the open has
  // to answer false.
  EXPECT_FALSE(SettingsWindow::Open(root, "recruit", nullptr, dir / "empty", log));

  // Both events reset themselves and start unset, so a wait of 0 ms that succeeds proves one ring
  // and also uses it up.
  auto settingsPage = common::NamedEvent::Create(
      common::StateRoot::InstanceName(root.Path, "settings-window.settings"),
      common::EventReset::Auto, false);
  auto todayPage = common::NamedEvent::Create(
      common::StateRoot::InstanceName(root.Path, "settings-window.today"), common::EventReset::Auto,
      false);
  ASSERT_TRUE(settingsPage.ok() && todayPage.ok());
  EXPECT_TRUE(SettingsWindow::Open(root, "recruit", nullptr, dir / "empty", log));
  EXPECT_TRUE(settingsPage->Wait(std::chrono::milliseconds(0)));
  EXPECT_TRUE(SettingsWindow::Open(root, "home", nullptr, dir / "empty", log));
  EXPECT_TRUE(todayPage->Wait(std::chrono::milliseconds(0)));
  // The earlier wait used up the ring for "recruit", so a success here would mean that "home" had
  // rung the wrong page too.
  EXPECT_FALSE(settingsPage->Wait(std::chrono::milliseconds(0)));
  EXPECT_TRUE(lines.empty()) << "nothing was started";
}

TEST(SettingsWindow, ClosingRingsAListeningWindowAndEndsOneStillStarting) {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir / "state", true};
  std::filesystem::create_directories(root.Path);
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  // A settings program that starts and never listens, as one still coming up.
  ASSERT_TRUE(base::setEnvironmentVariable("OSKEL_SETTINGS_EXE", OSKEL_AGENT_STAND_IN));
  // The loop below waits for this file, so both closes meet a program that is already running.
  ASSERT_TRUE(base::setEnvironmentVariable("OSKEL_DUMMY_READY", dir / "ready"));
  ASSERT_TRUE(SettingsWindow::Open(root, "today", nullptr, dir / "empty", log));
  ASSERT_EQ(lines.size(), 1u);
  // A search by rfind from position 0 matches only at the start of the line; the pid after it
  // differs from run to run.
  EXPECT_EQ(lines[0].rfind("settings window started (pid ", 0), 0u) << lines[0];
  while (!std::filesystem::exists(dir / "ready"))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  {
    // While a window listens, closing only rings it.
    auto close = common::NamedEvent::Create(
        common::StateRoot::InstanceName(root.Path, "settings-window.close"),
        common::EventReset::Auto, false);
    // The event lives only as long as this block. Once it is gone nothing listens, which is what
    // sends the second Close down its other path.
    ASSERT_TRUE(close.ok());
    SettingsWindow::Close(root, log);
    EXPECT_TRUE(close->Wait(std::chrono::milliseconds(0)));
    // The event belongs to the test and not to the started program, so ringing it changes nothing
    // about that program: it still counts as starting.
    EXPECT_TRUE(SettingsWindow::StillStarting());
    EXPECT_EQ(lines.size(), 1u);
  }
  // No window listens: the one still starting is ended, not left to open
  // after the island has gone.
  SettingsWindow::Close(root, log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "settings window ended while it was still starting");
  // Close can return before the ended program is noticed as gone. Waiting here keeps this start
  // from leaking into the next test's open.
  while (SettingsWindow::StillStarting())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(base::unsetEnvironmentVariable("OSKEL_DUMMY_READY"));
  ASSERT_TRUE(base::unsetEnvironmentVariable("OSKEL_SETTINGS_EXE"));
}

TEST(SettingsWindow, TheProgramIsFoundBesideTheIslandOrByItsVariable) {
  base::testing::ScratchFolder dir;
  EXPECT_FALSE(SettingsWindow::ExePath(dir.path()));
  // The program's own file name: "OskelSettings.exe" on Windows.
  const std::string file = common::InstallPlatform::SettingsProgramFile();
  // An empty file is enough, since ExePath looks for the file and does not run it.
  dir.write(file, "");
  // A variable that names no existing file is passed over, and the search goes on beside the
  // island.
  ASSERT_TRUE(base::setEnvironmentVariable("OSKEL_SETTINGS_EXE", dir / "missing"));
  EXPECT_EQ(SettingsWindow::ExePath(dir.path()),
            (std::filesystem::path(dir.path()) / file).string());
  dir.write("other", "");
  ASSERT_TRUE(base::setEnvironmentVariable("OSKEL_SETTINGS_EXE", dir / "other"));
  // The program beside the island is still there, so this also shows that a valid variable wins
  // over it.
  EXPECT_EQ(SettingsWindow::ExePath(dir.path()), dir / "other");
  ASSERT_TRUE(base::unsetEnvironmentVariable("OSKEL_SETTINGS_EXE"));
}

TEST(TryOnLease, ATryOnEndsOnlyWithoutAWindow) {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir / "state", true};
  std::filesystem::create_directories(root.Path);
  ASSERT_TRUE(common::OskelSettings::Update(root.Path, [](common::OskelSettings& s) {
                s.tryOn = "gummy";
              }).ok());
  std::string pack;
  // The check passed in answers that a window is alive, so the try-on stays in the file for the
  // steps below.
  EXPECT_FALSE(TryOnLease::EndOrphaned(
      root, [] { return true; }, pack));

  // The settings window holds its mutex while it is open.
  auto mutex =
      common::NamedMutex::Open(common::StateRoot::InstanceName(root.Path, "settings-window"));
  ASSERT_TRUE(mutex.ok());
  ASSERT_TRUE(mutex->Wait(std::chrono::milliseconds(0)));
  EXPECT_TRUE(TryOnLease::WindowAlive(root));
  // Without a check of its own, EndOrphaned goes by the window's mutex: held, it keeps the try-on;
  // released, the same call ends it.
  EXPECT_FALSE(TryOnLease::EndOrphaned(root, nullptr, pack));
  mutex->Release();
  EXPECT_FALSE(TryOnLease::WindowAlive(root));
  EXPECT_TRUE(TryOnLease::EndOrphaned(root, nullptr, pack));
  EXPECT_EQ(pack, "gummy");
  common::SmallRead outcome;
  // The end has to reach the file, not just the answer: the next call reads no try-on there and
  // returns false.
  EXPECT_FALSE(common::OskelSettings::Load(root.Path, outcome).tryOn);
  EXPECT_FALSE(TryOnLease::EndOrphaned(root, nullptr, pack)) << "nothing left to end";
}

// A try-on whose end the file refuses (its rewrite would pass what the
// programs read) is not ended there, and says which pack and why.
TEST(TryOnLease, AnEndTheFileRefusesIsAnsweredWithWhy) {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir / "state", true};
  std::filesystem::create_directories(root.Path);
  std::string file = R"({"tryOn":"gummy","extra":[0)";
  while (file.size() < 300000) file += ",0";
  // The loop stops at 300001 bytes (27 to begin with, then 149987 times ",0"), so closing the
  // array and the object gives valid JSON of 300003 bytes.
  file += "]}";
  dir.write("state/settings.json", file);
  std::string pack;
  std::optional<common::OskelSettings::SaveError> unended;
  EXPECT_FALSE(TryOnLease::EndOrphaned(
      root, [] { return false; }, pack, &unended));
  // The pack is filled in although the call answered false, so a caller can't take a filled `pack`
  // as proof of an end.
  EXPECT_EQ(pack, "gummy");
  ASSERT_TRUE(unended);
  EXPECT_TRUE(unended->Refused);
  // Compared byte for byte: a refused rewrite must leave the old file whole.
  EXPECT_EQ(base::testing::Slurp(dir / "state/settings.json"), file);
}

}  // namespace
}  // namespace oskel::island

namespace oskel::island {
namespace {

// A settings program that ends as told, with all that its open reports back. The constructor sets
// the environment the program starts with, so it has to run before open(). Callbacks arrive on
// other threads, so `lines` and `exits` are touched only under `lock`. Two of these must not
// overlap, because they would share the variables and the starting state.
struct StandIn {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir / "state", true};
  std::mutex lock;
  std::vector<std::string> lines;
  std::vector<std::uint32_t> exits;
  StandIn(const char* code, const char* seconds) {
    std::filesystem::create_directories(root.Path);
    // EXPECT and not ASSERT: a fatal check returns from its function in a way a constructor does
    // not allow.
    EXPECT_TRUE(base::setEnvironmentVariable(
        "OSKEL_SETTINGS_EXE",
        std::string(OSKEL_TEST_PROGRAM_DIR) + "/" +
            base::testing::programFileName("settings_stand_in_test_program")));
    EXPECT_TRUE(base::setEnvironmentVariable("OSKEL_STAND_IN_EXIT", code));
    EXPECT_TRUE(base::setEnvironmentVariable("OSKEL_STAND_IN_SECONDS", seconds));
  }
  // The watches are joined in the body because the lock and the vectors they use are destroyed
  // right after it.
  ~StandIn() {
    // Its callbacks point here: no watch may outlive it.
    SettingsWindow::StopWatches();
    // A stand-in still starting would make the next test's open ask it
    // instead of starting its own.
    while (SettingsWindow::StillStarting())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const char* name : {"OSKEL_SETTINGS_EXE", "OSKEL_STAND_IN_EXIT", "OSKEL_STAND_IN_SECONDS"})
      (void)base::unsetEnvironmentVariable(name);
  }
  // Also true for a second open that starts nothing, so the tests tell the two apart by the logged
  // lines.
  bool open() {
    return SettingsWindow::Open(
        root, "today",
        [this](std::uint32_t code) {
          std::lock_guard<std::mutex> g(lock);
          exits.push_back(code);
        },
        dir.path(),
        [this](const std::string& l) {
          std::lock_guard<std::mutex> g(lock);
          lines.push_back(l);
        });
  }
  // For a failure to show: whether the stand-in was found, and what the
  // window told its log (nothing when no program was found to start).
  std::string told() {
    auto exe = SettingsWindow::ExePath(dir.path());
    std::string all = "the program to start: " + (exe ? *exe : std::string("none found"));
    // Taken here, so a caller must not hold `lock` already: std::mutex can't be locked twice by
    // one thread.
    std::lock_guard<std::mutex> g(lock);
    all += lines.empty() ? "\nthe window's log said nothing" : "\nthe window's log said:";
    for (const auto& l : lines) all += "\n  " + l;
    return all;
  }
  // The bound (two minutes) only ends a test whose line never comes.
  bool logged(const std::string& text) {
    for (int i = 0; i < 12000; ++i) {
      {
        // Let go before the sleep, since the callback needs it to add the very line awaited here.
        std::lock_guard<std::mutex> g(lock);
        for (const auto& l : lines)
          if (l.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(SettingsWindowStart, AFailureAtItsStartIsReportedAndAHandOverIsNot) {
  {
    StandIn s("1", "0");
    ASSERT_TRUE(s.open()) << s.told();
    EXPECT_TRUE(s.logged("settings window started (pid ")) << s.told();
    EXPECT_TRUE(s.logged("settings window ended at its start: exit code 0x1")) << s.told();
    // Declared after `s`, so it is released first; otherwise the destructor could join a watch
    // that is waiting for this lock.
    std::lock_guard<std::mutex> g(s.lock);
    // Read without a further wait, so the exit callback has to come before the log line awaited
    // above.
    EXPECT_EQ(s.exits, std::vector<std::uint32_t>{1});
  }
  {
    StandIn s("3", "0");  // it found another window and handed over
    ASSERT_TRUE(s.open()) << s.told();
    EXPECT_TRUE(s.logged("settings window started (pid ")) << s.told();
    for (int i = 0; i < 6000 && SettingsWindow::StillStarting(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(SettingsWindow::StillStarting());
    std::lock_guard<std::mutex> g(s.lock);
    EXPECT_TRUE(s.exits.empty());
  }
}

TEST(SettingsWindowStart, StoppedWatchesCallNothingBack) {
  StandIn s("1", "1");  // would end at its start with a failure
  ASSERT_TRUE(s.open()) << s.told();
  ASSERT_TRUE(s.open()) << s.told();  // and a second open waits for it to listen
  // Called while the program still has about a second to run, so its failure comes when no watch
  // is left to report it.
  SettingsWindow::StopWatches();
  for (int i = 0; i < 6000 && SettingsWindow::StillStarting(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(SettingsWindow::StillStarting());
  // Leaves time for a stray callback to show itself after the program's end.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> g(s.lock);
  EXPECT_TRUE(s.exits.empty());
  for (const auto& l : s.lines) EXPECT_EQ(l.find("ended at its start"), std::string::npos) << l;
}

TEST(SettingsWindowStart, ASecondOpenWhileTheFirstStartsStartsNothing) {
  // Three seconds without listening keep the first start pending while the second open arrives.
  StandIn s("0", "3");
  ASSERT_TRUE(s.open()) << s.told();
  ASSERT_TRUE(s.open()) << s.told();
  EXPECT_TRUE(s.logged("settings window still starting: asking it again once it listens"))
      << s.told();
  std::lock_guard<std::mutex> g(s.lock);
  // The second open's line begins "settings window still", so this prefix counts real starts only.
  EXPECT_EQ(std::count_if(
                s.lines.begin(), s.lines.end(),
                [](const std::string& l) { return l.rfind("settings window started", 0) == 0; }),
            1);
}

}  // namespace
}  // namespace oskel::island
