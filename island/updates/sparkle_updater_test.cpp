/*
 * Drives the updater against a fake library that records its calls, with a settable clock, a
 * scratch folder and a queue in place of the UI thread. A test fires a callback through
 * seen.callbacks and then calls runPosted, which lets the queued action reach the updater. Results
 * are read from the recorded calls, the log lines, the updater's state and the state file.
 */
#include "island/updates/sparkle_updater.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/scratch_folder.h"

namespace oskel::island {
namespace {

struct FakeLibrary final : UpdateLibrary {
  // Kept outside the fake because the updater owns and destroys the library, while the tests set
  // its answers beforehand and read its calls afterwards.
  struct Seen {
    std::vector<std::string> calls;
    UpdateLibraryCallbacks callbacks;
    int keyAnswer = 1;
  };
  explicit FakeLibrary(Seen& s) : seen(s) {}
  // Replaces the whole set, as SetCallbacks does too. That works because the updater passes the
  // full set both times.
  void SetConfigMethods(const UpdateLibraryCallbacks& c) override { seen.callbacks = c; }
  void SetAppcastUrl(const std::string& url) override { seen.calls.push_back("url " + url); }
  int SetEddsaPublicKey(const std::string&) override { return seen.keyAnswer; }
  void SetAppDetails(const std::u16string&, const std::u16string&, const std::u16string&) override {
  }
  void SetAppBuildVersion(const std::u16string&) override {}
  void SetLang(const std::string& l) override { seen.calls.push_back("lang " + l); }
  void SetAutomaticCheckForUpdates(int on) override {
    seen.calls.push_back("auto " + std::to_string(on));
  }
  void SetCallbacks(const UpdateLibraryCallbacks& c) override { seen.callbacks = c; }
  void Init() override { seen.calls.push_back("init"); }
  void Cleanup() override { seen.calls.push_back("cleanup"); }
  void CheckUpdateWithUi() override { seen.calls.push_back("with ui"); }
  void CheckUpdateWithUiAndInstall() override { seen.calls.push_back("install"); }
  void CheckUpdateWithoutUi() override { seen.calls.push_back("quiet"); }
  Seen& seen;
};

// The updater's functions capture this fixture, so it has to outlive the updater. Each test
// declares the fixture first, which destroys it last.
struct Fixture {
  base::testing::ScratchFolder root;
  FakeLibrary::Seen seen;
  std::vector<std::string> lines;
  std::vector<std::function<void()>> posted;
  std::int64_t now = 1'800'000'000;
  bool loadable = true;
  int quits = 0;

  std::unique_ptr<SparkleUpdater> make() {
    common::DirectUpdatePlan plan{"https://example.invalid/appcast.xml", "KEY", "1.2.3", "1.2.3",
                                  false};
    return std::make_unique<SparkleUpdater>(
        plan, root.path(), common::Language::English,
        [this](const std::string& l) { lines.push_back(l); },
        [this](const std::string&, std::function<void()> a) { posted.push_back(std::move(a)); },
        [this] { ++quits; }, common::UpdateState::Resting(),
        [this]() -> base::Expected<std::unique_ptr<UpdateLibrary>> {
          if (!loadable) return base::Error{"WinSparkle.dll not found"};
          return std::unique_ptr<UpdateLibrary>(std::make_unique<FakeLibrary>(seen));
        },
        [this] { return now; });
  }
  void runPosted() {
    // Takes the queue out first, so an action that posts another one adds it to the next run and
    // does not disturb this loop.
    auto batch = std::move(posted);
    posted.clear();
    for (auto& a : batch) a();
  }
  // Gives empty text when the file does not exist, which is how a test sees that nothing was
  // published.
  std::string stateFile() {
    std::ifstream in(common::UpdateStateFile::PathIn(root.path()));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(SparkleUpdater, AMissingLibraryFailsOnceAndPublishesCheckFailed) {
  Fixture f;
  f.loadable = false;
  auto updater = f.make();
  updater->CheckNow();
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0], "updates: WinSparkle could not start: WinSparkle.dll not found");
  EXPECT_EQ(updater->State().Check, common::UpdateCheck::Failed);
  EXPECT_NE(f.stateFile().find("\"Failed\""), std::string::npos);
  // The failure is remembered: neither request tries to load again, so the log keeps its single
  // line.
  updater->Update();
  updater->CheckIfDue(true);
  EXPECT_EQ(f.lines.size(), 1u);
}

TEST(SparkleUpdater, ARefusedKeyIsAStartFailure) {
  Fixture f;
  // Any answer but 1 counts as a refusal.
  f.seen.keyAnswer = 0;
  auto updater = f.make();
  updater->CheckNow();
  EXPECT_EQ(f.lines.at(0),
            "updates: WinSparkle could not start: WinSparkle refused the update key");
}

TEST(SparkleUpdater, DailyCheckFindingNothingLeavesTheStateFileAlone) {
  Fixture f;
  auto updater = f.make();
  updater->CheckIfDue(true);
  // The order matters here: feed, language and the switched-off schedule come before init, and the
  // check after it. The fake does not record the key, the app details or the build version.
  EXPECT_EQ(f.seen.calls, (std::vector<std::string>{"url https://example.invalid/appcast.xml",
                                                    "lang en", "auto 0", "init", "quiet"}));
  f.seen.callbacks.NotFound();
  f.runPosted();
  EXPECT_EQ(f.lines.at(1), "updates: AutoCheckAsked (daily check)");
  EXPECT_EQ(f.lines.at(2), "updates: NotFound (daily check)");
  // The state ends as it began, at rest, so there was nothing to write.
  EXPECT_EQ(f.stateFile(), "");
  // Not due again within the day.
  f.now += 3600;
  updater->CheckIfDue(true);
  EXPECT_EQ(f.seen.calls.back(), "quiet");
  // Counted as well, because the last call would read "quiet" after a second check too.
  EXPECT_EQ(std::count(f.seen.calls.begin(), f.seen.calls.end(), "quiet"), 1);
  // Found during a daily check publishes Available, and a later daily check keeps it.
  f.now += 25 * 3600;
  // 26 hours after the first quiet check, so the next one is due.
  updater->CheckIfDue(true);
  f.seen.callbacks.Found();
  f.runPosted();
  EXPECT_EQ(updater->State().Phase, common::UpdatePhase::Available);
  EXPECT_NE(f.stateFile().find("Available"), std::string::npos);
  f.now += 25 * 3600;
  updater->CheckIfDue(true);
  EXPECT_EQ(updater->State().Phase, common::UpdatePhase::Available);
}

TEST(SparkleUpdater, ConfigurationReadNeedsRoomForTheEndingZero) {
  Fixture f;
  auto updater = f.make();
  updater->CheckNow();
  f.seen.callbacks.ConfigWrite("LastCheckTime", u"12345");
  char16_t buffer[8];
  // Five characters and the ending zero fill exactly 6 units; with room for 5 the read is refused.
  EXPECT_EQ(SparkleUpdater::ConfigRead("LastCheckTime", buffer, 6), 1);
  EXPECT_EQ(std::u16string(buffer), u"12345");
  EXPECT_EQ(SparkleUpdater::ConfigRead("LastCheckTime", buffer, 5), 0);
  EXPECT_EQ(SparkleUpdater::ConfigRead("Missing", buffer, 8), 0);
  EXPECT_EQ(SparkleUpdater::ConfigRead("LastCheckTime", nullptr, 8), 0);
}

TEST(SparkleUpdater, ShutdownRequestQuitsAndCallbacksAfterDisposeDoNothing) {
  Fixture f;
  auto updater = f.make();
  updater->Update();
  EXPECT_EQ(f.seen.calls.back(), "install");
  EXPECT_EQ(f.seen.callbacks.CanShutdown(), 1);
  EXPECT_EQ(f.seen.callbacks.RunInstaller(u"/tmp/x/OskelSetup.exe"), 0);
  f.seen.callbacks.ShutdownRequest();
  f.runPosted();
  // The request only queues the quit, which happens when the posted actions run.
  EXPECT_EQ(f.quits, 1);
  EXPECT_NE(std::find(f.lines.begin(), f.lines.end(),
                      "updates: WinSparkle runs the verified installer OskelSetup.exe"),
            f.lines.end());
  // Stands in for a library thread that still holds its callbacks after cleanup.
  auto callbacks = f.seen.callbacks;
  updater->Dispose();
  EXPECT_EQ(f.seen.calls.back(), "cleanup");
  callbacks.Found();
  // No updater is current any more, so the event is dropped before it is posted.
  EXPECT_TRUE(f.posted.empty());
}

}  // namespace
}  // namespace oskel::island
