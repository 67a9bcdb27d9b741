/*
 * Runs the real IslandLink against scratch folders, with either a request listener inside the test
 * process or a small shell script standing in for the island. Requests and started programs finish
 * in their own time, so those tests poll with a limit before they compare. The settings tests read
 * the file back from disk and check what a failure left untouched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/scratch_folder.h"
#include "common/requests/request_channel.h"
#include "settings/logic/island_link.h"

namespace oskel::settings {
namespace {
using base::testing::Slurp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

common::LoginItem testLogin(const common::StateRoot& root, std::optional<std::string> version) {
  return common::LoginItem(root, "/opt/oskel/Oskel", common::InstallKind::TestBuild,
                           std::move(version), nullptr);
}

// Stands in for the running island: takes the requests and notes their names.
struct FakeIsland {
  // The handler keeps `this`, so the object has to stay where it was built; the mutex member
  // already rules out copying and moving. Requests may arrive on another thread than the test's,
  // hence the lock.
  explicit FakeIsland(const common::StateRoot& root) {
    auto made = common::RequestListener::Listen(
        common::StateRoot::InstanceName(root.Path, "requests"),
        [this](const std::string& request) {
          std::lock_guard g(lock);
          got.push_back(request);
        },
        nullptr);
    EXPECT_TRUE(made);
    if (made) listener = std::move(*made);
  }
  std::vector<std::string> Requests() {
    std::lock_guard g(lock);
    return got;
  }
  std::unique_ptr<common::RequestListener> listener;
  std::mutex lock;
  std::vector<std::string> got;
};

TEST(IslandLink, RingsTheIslandOrAnswersFalseWithoutOne) {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  // With no listener and no program at this path, both halves of PlayDemo fail: the ring and then
  // the start.
  IslandLink link(root, dir / "no-such-Oskel", testLogin(root, std::nullopt));
  EXPECT_FALSE(link.Notify());
  EXPECT_FALSE(link.SignalShop());
  EXPECT_FALSE(link.AskUpdate(UpdateRequest::Check));
  EXPECT_FALSE(link.EndDemo());
  EXPECT_FALSE(link.StartIsland());
  EXPECT_FALSE(link.PlayDemo());

  FakeIsland island(root);
  ASSERT_TRUE(island.listener);
  EXPECT_TRUE(link.Notify());
  EXPECT_TRUE(link.SignalShop());
  EXPECT_TRUE(link.AskUpdate(UpdateRequest::Check));
  EXPECT_TRUE(link.AskUpdate(UpdateRequest::Install));
  EXPECT_TRUE(link.PlayDemo());
  EXPECT_TRUE(link.EndDemo());
  // A delivered request may not have reached `got` yet, so this waits up to about 400 x 25 ms = 10
  // s for all six.
  for (int i = 0; i < 400 && island.Requests().size() < 6; ++i) std::this_thread::sleep_for(25ms);
  // PlayDemo could only be true by ringing, as the program is still missing, so "demo" shows up
  // here among the rest, in the order of the calls.
  EXPECT_EQ(island.Requests(), (std::vector<std::string>{"settingschanged", "shop", "updatecheck",
                                                         "updateinstall", "demo", "demoend"}));
}

TEST(IslandLink, StartsTheIslandProgramDirectlyWhenNoneListens) {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  // A program that notes its arguments and working folder; no shell parses them.
  std::string exe = dir / "Oskel";
  std::string note = dir / "started.txt";
  // The script joins its arguments with "$*" and adds its working folder. The temporary stream
  // closes at the end of the statement, which matters because Linux refuses to execute a file that
  // is open for writing.
  std::ofstream(exe) << "#!/bin/sh\nprintf '%s|%s' \"$*\" \"$(pwd)\" > '" << note << "'\n";
  ::chmod(exe.c_str(), 0700);
  IslandLink link(root, exe, testLogin(root, std::nullopt));
  ASSERT_TRUE(link.PlayDemo());
  // The shell creates the file before printf fills it, so the wait of up to about 200 x 25 ms = 5
  // s is for text, not for existence.
  for (int i = 0; i < 200 && Slurp(note).empty(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(Slurp(note), "--demo|" + dir.path());
  // Without this the second wait would end at once on the text of the first start.
  fs::remove(note);
  ASSERT_TRUE(link.StartIsland());
  for (int i = 0; i < 200 && Slurp(note).empty(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(Slurp(note), "--shop|" + dir.path());
}

TEST(IslandLink, ChangeWritesUnderTheLockAndKeepsUnknownKeys) {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  dir.write("settings.json", R"({"zeta": [1, {"deep": true}], "pack": "mint", "alpha": "kept"})");
  IslandLink link(root, "", testLogin(root, std::nullopt));
  auto result = link.Change([](common::OskelSettings& s) { s.size = 150; });
  // Saved without Notified: nothing listens in this folder, and that does not count as a failed
  // save.
  EXPECT_EQ(result, (IslandLink::ChangeResult{true, false, std::nullopt}));
  std::string text = Slurp(dir / "settings.json");
  EXPECT_NE(text.find("\"size\": 150"), std::string::npos) << text;
  EXPECT_NE(text.find("\"pack\": \"mint\""), std::string::npos) << text;
  auto zeta = text.find("\"zeta\"");
  auto alpha = text.find("\"alpha\"");
  ASSERT_NE(zeta, std::string::npos);
  // Unknown keys follow the known ones, in their file order.
  EXPECT_GT(zeta, text.find("\"size\""));
  // The file had "zeta" before "alpha", so sorting the keys by name would fail here.
  EXPECT_LT(zeta, alpha);
}

TEST(IslandLink, AFailedWriteIsReportedAndNothingIsLost) {
  if (::geteuid() == 0) {
    // A read-only folder does not stop root; a folder of /proc does.
    IslandLink link(common::StateRoot{"/proc/self", true}, "",
                    testLogin(common::StateRoot{"/proc/self", true}, std::nullopt));
    std::vector<std::string> told;
    link.SaveFailed = [&told](const common::OskelSettings::SaveError& e) {
      told.push_back(e.message);
    };
    auto result = link.Change([](common::OskelSettings& s) { s.pack = "gradient"; });
    EXPECT_FALSE(result.Saved);
    ASSERT_TRUE(result.Error);
    // The window is told every time; it says so once.
    EXPECT_EQ(told, std::vector<std::string>{*result.Error});
    return;
  }
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  const std::string before = R"({"pack": "mint"})";
  dir.write("settings.json", before);
  ::chmod(dir.path().c_str(), 0500);
  // Mode 0500 still lets the file be read but no entry be created or renamed in the folder, so the
  // write fails while the old text stays readable.
  IslandLink link(root, "", testLogin(root, std::nullopt));
  std::vector<std::string> told;
  link.SaveFailed = [&told](const common::OskelSettings::SaveError& e) {
    told.push_back(e.message);
  };
  // The mode is restored before the checks, since ASSERT_TRUE can leave the test early and the
  // last Change needs a writable folder.
  auto result = link.Change([](common::OskelSettings& s) { s.pack = "gradient"; });
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(result.Saved);
  ASSERT_TRUE(result.Error);
  EXPECT_EQ(told, std::vector<std::string>{*result.Error});
  EXPECT_EQ(Slurp(dir / "settings.json"), before);
  EXPECT_TRUE(link.Change([](common::OskelSettings& s) { s.pack = "gradient"; }).Saved);
  EXPECT_EQ(told.size(), 1u) << "a write that succeeds tells nothing";
}

TEST(IslandLink, HostileSettingsFilesGiveDefaultsAndAreKept) {
  struct Case {
    const char* what;
    std::function<void(const base::testing::ScratchFolder&)> make;
  };
  // The temporary only supplies a path; the suffix puts the file beside that folder, not in it, so
  // the test removes it at the end.
  const std::string elsewhere = base::testing::ScratchFolder().path() + "-elsewhere.json";
  const Case cases[] = {
      {"an array", [](const auto& d) { d.write("settings.json", "[1, 2]"); }},
      {"one byte past 1 MiB",
       [](const auto& d) { d.write("settings.json", std::string(1048577, ' ')); }},
      {"garbage", [](const auto& d) { d.write("settings.json", "\xff\xfe{{{oops"); }},
      {"too deep",
       [](const auto& d) {
         // This is 200,000 bytes in all, well under the 1 MiB of the case above, so nesting is
         // what makes it unusable.
         d.write("settings.json", std::string(100000, '[') + std::string(100000, ']'));
       }},
      {"a FIFO", [](const auto& d) { ::mkfifo((d / "settings.json").c_str(), 0600); }},
      {"a link elsewhere",
       [&](const auto& d) {
         // The target holds valid settings, so following the link would show as a loaded pack or a
         // changed target.
         std::ofstream(elsewhere) << R"({"pack": "mint"})";
         fs::create_symlink(elsewhere, d / "settings.json");
       }},
  };
  for (const auto& c : cases) {
    base::testing::ScratchFolder dir;
    common::StateRoot root{dir.path(), true};
    c.make(dir);
    auto kind = fs::symlink_status(dir / "settings.json").type();
    // Only a regular file is read here: opening a FIFO with no writer would block the test.
    auto bytes = kind == fs::file_type::regular ? Slurp(dir / "settings.json") : std::string();
    // A second, different unusable file: the first one already sits aside.
    if (kind == fs::file_type::regular) dir.write("settings.unreadable.json", "earlier");
    common::SmallRead outcome;
    EXPECT_EQ(common::OskelSettings::Load(dir.path(), outcome), common::OskelSettings{}) << c.what;
    IslandLink link(root, "", testLogin(root, std::nullopt));
    auto result = link.Change([](common::OskelSettings& s) { s.size = 200; });
    EXPECT_FALSE(result.Saved) << c.what;
    EXPECT_TRUE(result.Error) << c.what;
    // symlink_status does not follow links, so a link or FIFO replaced by a plain file is caught.
    EXPECT_EQ(fs::symlink_status(dir / "settings.json").type(), kind) << c.what;
    if (kind == fs::file_type::regular) {
      EXPECT_EQ(Slurp(dir / "settings.json"), bytes) << c.what;
      EXPECT_EQ(Slurp(dir / "settings.unreadable.json"), "earlier") << c.what;
    }
  }
  EXPECT_EQ(Slurp(elsewhere), R"({"pack": "mint"})");
  fs::remove(elsewhere);
}

TEST(IslandLink, SetLoginRecordsOnlyWhatTheItemThenSays) {
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  // An unpacked development build never writes the item, so "on" does not take.
  IslandLink unversioned(
      root, "",
      common::LoginItem(root, "/opt/oskel/Oskel", common::InstallKind::Unpackaged, std::nullopt,
                        nullptr, dir / "autostart"));
  auto refused = unversioned.SetLogin(true);
  EXPECT_FALSE(refused.Saved);
  EXPECT_TRUE(refused.Error);
  // SetLogin returned before Change, so not even an empty settings file was made.
  EXPECT_FALSE(fs::exists(dir / "settings.json"));

  IslandLink link(root, "", testLogin(root, "1.2.3"));
  EXPECT_TRUE(link.SetLogin(true).Saved);
  EXPECT_EQ(link.Login().State(), common::LoginItem::Status::On);
  common::SmallRead outcome;
  auto on = common::OskelSettings::Load(dir.path(), outcome);
  EXPECT_TRUE(on.loginDecided);
  EXPECT_EQ(on.loginWanted, true);

  // Off is a decision too: loginDecided stays true and only loginWanted changes.
  EXPECT_TRUE(link.SetLogin(false).Saved);
  auto off = common::OskelSettings::Load(dir.path(), outcome);
  EXPECT_TRUE(off.loginDecided);
  EXPECT_EQ(off.loginWanted, false);
}

TEST(Demo, MadeUpAgentsAndUpdates) {
  ASSERT_EQ(Demo::Agents().Agents.size(), 3u);
  EXPECT_EQ(Demo::Agents().Agents[0], (common::AgentSeen{"claude", 2, 0}));
  // An entry with two zeros keeps its place in the list.
  EXPECT_EQ(Demo::Agents().Agents[2], (common::AgentSeen{"gemini", 0, 0}));
  EXPECT_EQ(Demo::Update().Phase, common::UpdatePhase::UpToDate);
  EXPECT_EQ(Demo::Update().Check, common::UpdateCheck::UpToDate);
}

}  // namespace
}  // namespace oskel::settings
