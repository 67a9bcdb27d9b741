// A state-root override that is kept in the user's stored environment (her
// environment.d folder, which every program of her session is started
// with) is a leftover of a test run, not a test run: a versioned island and
// settings program use the real state folder and the island says why. A
// value set for the process alone, or any value in a development build, is
// honoured.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/program/program_test_support.h"

namespace oskel::island {
namespace {
namespace fs = std::filesystem;
using base::testing::ChildProcess;
using testing::Slurp;

constexpr const char* kKeptNote =
    "OSKEL_STATE_ROOT is kept in the user's or the machine's environment (a test run sets it "
    "for itself); the real state folder is used";

TEST(KeptStateRoot, AVersionedBuildRefusesTheKeptValueAndHonoursTheProcesssOwn) {
  struct Case {
    const char* name;
    const char* program;
    bool settings;
    bool keptIsTheSame;
    bool honoured;
  } cases[] = {
      {"versioned island, kept value", OSKEL_VERSIONED_ISLAND, false, true, false},
      {"versioned island, another kept value", OSKEL_VERSIONED_ISLAND, false, false, true},
      {"development island, kept value", OSKEL_ISLAND_PROGRAM, false, true, true},
      {"versioned settings, kept value", OSKEL_VERSIONED_SETTINGS, true, true, false},
      {"versioned settings, another kept value", OSKEL_VERSIONED_SETTINGS, true, false, true},
  };
  for (const auto& c : cases) {
    base::testing::ScratchFolder dir;
    testing::RuntimeFolder run;
    const std::string testRoot = dir / "test-root";
    const std::string real = dir / "data/Oskel";
    for (const char* sub : {"data", "config/environment.d"}) {
      fs::create_directories(dir / sub);
      fs::permissions(dir / sub, fs::perms::owner_all, fs::perm_options::replace);
    }
    // Kept as a user writes it, in another letter case and with blanks.
    dir.write("config/environment.d/50-oskel.conf",
              std::string("OSKEL_STATE_ROOT=") +
                  (c.keptIsTheSame ? " " + (dir / "TEST-ROOT") + " " : dir / "elsewhere") + "\n");
    ChildProcess::Options o;
    o.program = c.program;
    o.arguments = c.settings
                      ? std::vector<std::string>{"--close"}
                      : std::vector<std::string>{"--no-engine", "--no-window", "--seconds", "0.2"};
    o.environment = {{"OSKEL_STATE_ROOT", testRoot},
                     {"XDG_DATA_HOME", dir / "data"},
                     {"XDG_CONFIG_HOME", dir / "config"},
                     {"XDG_RUNTIME_DIR", run.path()},
                     {"OSKEL_LANG", "en"},
                     {"DISPLAY", ""}};
    o.errorFile = dir / "err.txt";
    // The settings program finds no window to close: 3.
    EXPECT_EQ(ChildProcess(o).waitForExit(testing::kEndSeconds), c.settings ? 3 : 0)
        << c.name << "\n"
        << Slurp(dir / "err.txt");
    const std::string used = c.honoured ? testRoot : real;
    const std::string unused = c.honoured ? real : testRoot;
    EXPECT_FALSE(fs::exists(unused)) << c.name;
    if (c.settings) {
      std::string log = Slurp(used + "/Logs/settings.log");
      EXPECT_NE(log.find("; state root " + used + (c.honoured ? " (OSKEL_STATE_ROOT); " : "; ")),
                std::string::npos)
          << c.name << "\n"
          << log;
    } else {
      std::string log = Slurp(used + "/Logs/oskel.log");
      EXPECT_NE(log.find("lifetime over"), std::string::npos) << c.name << "\n" << log;
      EXPECT_EQ(log.find(kKeptNote) != std::string::npos, !c.honoured) << c.name << "\n" << log;
    }
  }
}

}  // namespace
}  // namespace oskel::island
