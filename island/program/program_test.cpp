// The island program as a real process: one island per state folder, the
// hand-off of requests and the exit codes a launch ends with.
#include "island/program/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/settings/oskel_settings.h"
#include "island/program/program_test_support.h"

namespace oskel::island {
namespace {
using base::testing::ChildProcess;

using testing::Eventually;
using testing::Slurp;

struct Launches {
  base::testing::ScratchFolder root;
  int made = 0;

  std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments) {
    ChildProcess::Options o;
    o.program = OSKEL_ISLAND_PROGRAM;
    o.arguments = std::move(arguments);
    // Windowless: these islands never open on the desktop of whoever runs the tests.
    o.environment = {{"OSKEL_STATE_ROOT", root / "state"}, {"DISPLAY", ""}};
    ++made;
    o.outputFile = root / ("out" + std::to_string(made) + ".txt");
    o.errorFile = root / ("err" + std::to_string(made) + ".txt");
    return std::make_unique<ChildProcess>(o);
  }
  std::optional<int> run(std::vector<std::string> arguments) {
    return start(std::move(arguments))->waitForExit(testing::kEndSeconds);
  }
  std::string output() { return Slurp(root / ("out" + std::to_string(made) + ".txt")); }
  std::string log() { return Slurp(root / "state/Logs/oskel.log"); }
  bool logShows(const std::string& text) {
    return Eventually([&] { return log().find(text) != std::string::npos; });
  }
};

TEST(IslandProgram, TwoLaunchesAtOnceMakeOneIslandThatTakesRequestsAndQuits) {
  Launches l;
  auto first = l.start({"--no-engine", "--no-window"});
  auto second = l.start({"--no-engine", "--no-window"});
  // One of the two is the island; the other hands it Open, which is
  // acknowledged, and leaves with 0.
  std::optional<int> firstEnd, secondEnd;
  for (int i = 0; i < 2400 && !firstEnd && !secondEnd; ++i) {
    firstEnd = first->waitForExit(0.05);
    if (!firstEnd) secondEnd = second->waitForExit(0.0);
  }
  ASSERT_TRUE(firstEnd || secondEnd);
  EXPECT_EQ(firstEnd.value_or(secondEnd.value_or(-1)), 0);
  auto& island = firstEnd ? second : first;
  ASSERT_TRUE(l.logShows("asked by another launch: Open"));

  EXPECT_EQ(l.run({"--settings"}), 0);
  EXPECT_TRUE(l.logShows("asked by another launch: Settings"));
  // A start at login with an island running leaves quietly, asking nothing.
  EXPECT_EQ(l.run({"--login"}), 0);
  EXPECT_EQ(l.run({"--dump"}), 0);
  EXPECT_TRUE(l.logShows("--- end of dump ---"));
  EXPECT_EQ(l.run({"--quit", "--wait"}), 0);
  EXPECT_EQ(island->waitForExit(testing::kEndSeconds), 0);
  std::string log = l.log();
  EXPECT_EQ(
      log.find("asked by another launch: Open", log.find("asked by another launch: Settings")),
      std::string::npos)
      << "the login start asked for something";
  EXPECT_NE(log.find("quitting"), std::string::npos);
  EXPECT_NE(log.find(" quit\r\n"), std::string::npos);

  // No island now: the requests for a running one have nobody to go to.
  EXPECT_EQ(l.run({"--quit"}), 3);
  EXPECT_EQ(l.run({"--dump"}), 3);
}

TEST(IslandProgram, OneShotCommandsAndTheirExitCodes) {
  Launches l;
  EXPECT_EQ(l.run({"--login-item", "status"}), 1);
  EXPECT_EQ(l.output(), "Open Oskel at login: Off (" + (l.root / "state/login-item.txt") + ")\n");
  EXPECT_EQ(l.run({"--login-item", "off"}), 0);
  EXPECT_EQ(l.run({"--login-item", "on"}), 0);
  EXPECT_EQ(l.run({"--login-item", "status"}), 0);
  EXPECT_EQ(l.run({"--unregister"}), 0);
  EXPECT_NE(l.output().find("  login item: stand-in removed ("), std::string::npos) << l.output();
  EXPECT_EQ(l.run({"--login-item", "status"}), 1);
  EXPECT_EQ(l.run({"--version"}), 0);
  EXPECT_EQ(l.output().rfind("Oskel ", 0), 0u);

  // Help and a refused login-item verb answer at once: neither may become a
  // resident island (which would outlive this test's wait).
  EXPECT_EQ(l.run({"--help"}), 0);
  EXPECT_EQ(l.output(), Program::Usage());
  EXPECT_NE(l.output().find("1 when off"), std::string::npos);
  // So does an argument it does not know or a value it refuses: the usage
  // text follows what was refused.
  struct Refused {
    std::vector<std::string> args;
    std::string says;
  } refusals[] = {
      {{"--login-item", "bogus"}, "--login-item bogus"},
      {{"--login-item", "ON"}, "--login-item ON"},
      {{"--login-item"}, "--login-item needs a value"},
      {{"--bogus"}, "unknown argument --bogus"},
      {{"--no-engine", "--cast", "2", "--cast-state", "bogus"}, "--cast-state bogus"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(l.run(r.args), 2) << r.says;
    std::string err = testing::Slurp(l.root / ("err" + std::to_string(l.made) + ".txt"));
    EXPECT_NE(err.find("Oskel: " + r.says), std::string::npos) << err;
    EXPECT_NE(err.find(Program::Usage()), std::string::npos) << err;
  }
  for (const char* told : {"--engine-scenario", "from 0 (0 is the first team)",
                           "keeps running after the scene", "a picture run still ran after 15 s"})
    EXPECT_NE(std::string(Program::Usage()).find(told), std::string::npos) << told;
  EXPECT_FALSE(std::filesystem::exists(l.root / "state/Logs/oskel.log")) << "no island started";

  // A still with no display to place the island on fails at once, and says so.
  EXPECT_EQ(l.run({"--still", l.root / "still.png", "--no-engine"}), 1);
  EXPECT_NE(testing::Slurp(l.root / ("err" + std::to_string(l.made) + ".txt")).find("no display"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(l.root / "still.png"));
}

// Every option but a compact list of zeros under "extra", as a user's own
// tool may leave settings.json: read well, but its rewrite in the programs'
// form (a line for each element) would pass the 1 MiB they read, so every
// save of it is refused and the file stays as it is.
std::string refusedSettings(const std::string& members) {
  std::string text = "{" + members + ",\"extra\":[0";
  while (text.size() < 300000) text += ",0";
  return text + "]}";
}

// The installer's choice of start at login is the user's only once the
// settings hold it: a record the file refuses is said, with a failure.
TEST(IslandProgram, TheSetupChoiceAtLoginIsTheUsersOnlyOnceSaved) {
  struct Case {
    const char* what;
    std::string file;  // empty: none
    int exit;
    const char* said;  // after "Open Oskel at login: <status> (<where>)"
    bool recorded;
  };
  const Case cases[] = {
      {"no settings yet", "", 0, "); the installer's choice, now the user's\n", true},
      {"a file that refuses the record", refusedSettings(R"("size":125,"loginDecided":false)"), 1,
       "); the installer's choice, not recorded as the user's: settings.json is not written: as "
       "written it would be ",
       false},
      {"decided before", R"({"loginDecided":true,"loginWanted":false})", 0,
       "); kept as it was (chosen earlier, or not changeable)\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Launches l;
    std::filesystem::create_directories(l.root / "state");
    if (!c.file.empty()) l.root.write("state/settings.json", c.file);
    EXPECT_EQ(l.run({"--login-item", "setup-on"}), c.exit);
    const std::string out = l.output();
    const std::string where = l.root / "state/login-item.txt";
    EXPECT_EQ(out.rfind("Open Oskel at login: ", 0), 0u) << out;
    EXPECT_NE(out.find(" (" + where + c.said), std::string::npos) << out;
    common::SmallRead outcome;
    auto settings = common::OskelSettings::Load(l.root / "state", outcome);
    EXPECT_EQ(settings.loginDecided && settings.loginWanted == true, c.recorded);
    if (c.exit == 1) {
      EXPECT_NE(out.find("its largest member is \"extra\""), std::string::npos) << out;
      EXPECT_EQ(Slurp(l.root / "state/settings.json"), c.file);
    }
  }
}

// A try-on the file cannot end is said, once, and ended in the island, which
// wears the user's own pack again; the file stays as it was.
TEST(IslandProgram, ATryOnTheFileCannotEndIsSaidAndEndedInTheIsland) {
  Launches l;
  std::filesystem::create_directories(l.root / "state");
  const std::string file = refusedSettings(R"("pack":"gradient","tryOn":"gummy")");
  l.root.write("state/settings.json", file);
  auto island = l.start({"--no-engine", "--no-window"});
  const std::string said =
      "try-on of gummy could not be ended in settings.json (at start): settings.json is not "
      "written: as written it would be ";
  ASSERT_TRUE(l.logShows(said)) << l.log();
  ASSERT_TRUE(l.logShows("cast: wearing gradient (worn)")) << l.log();
  EXPECT_EQ(l.run({"--quit", "--wait"}), 0);
  EXPECT_EQ(island->waitForExit(testing::kEndSeconds), 0);
  const std::string log = l.log();
  EXPECT_EQ(log.find("cast: wearing gummy"), std::string::npos) << log;
  EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << "said once\n" << log;
  EXPECT_EQ(Slurp(l.root / "state/settings.json"), file);
}

TEST(IslandProgram, AFileWhereTheStateFolderBelongsIsMovedAside) {
  Launches l;
  { std::ofstream(l.root / "state") << "in the way"; }
  EXPECT_EQ(l.run({"--no-engine", "--no-window", "--seconds", "0.2", "--play", "nonesuch"}), 0);
  std::string log = l.log();
  EXPECT_NE(log.find("a file stood where the state folder belongs: moved aside to "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("engine not started (--no-engine)"), std::string::npos);
  EXPECT_NE(log.find("lifetime over"), std::string::npos);
  EXPECT_NE(log.find("play: no scene 'nonesuch' ("), std::string::npos);
}

TEST(IslandProgram, TheEngineScenarioReachesTheIsland) {
  Launches l;
  auto island = l.start({"--engine-scenario", "demo", "--no-window"});
  EXPECT_TRUE(l.logShows("engine: run 1: started pid "));
  EXPECT_TRUE(l.logShows("island: Change v2, 1 teams, ")) << l.log();
  EXPECT_EQ(l.run({"--quit", "--wait"}), 0);
  EXPECT_EQ(island->waitForExit(testing::kEndSeconds), 0);
  EXPECT_NE(l.log().find("engine stop: Clean in "), std::string::npos) << l.log();
}

TEST(IslandProgram, ADemonstrationPlaysAndEndsWithTheIsland) {
  Launches l;
  auto island = l.start({"--demo", "--no-window", "--engine-scenario", "empty"});
  EXPECT_TRUE(l.logShows("demonstration: starts (--demo); the live view waits"));
  EXPECT_TRUE(l.logShows("demonstration engine: run 1: started pid "));
  EXPECT_EQ(l.run({"--quit", "--wait"}), 0);
  EXPECT_EQ(island->waitForExit(testing::kEndSeconds), 0) << l.log() << Slurp(l.root / "err1.txt");
  EXPECT_NE(l.log().find("demonstration: ended (quitting)"), std::string::npos) << l.log();
}

}  // namespace
}  // namespace oskel::island
