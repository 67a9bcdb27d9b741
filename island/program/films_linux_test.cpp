// Films and recordings made by the island program itself on a private X
// server: the files each writes, and what they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/platform/xvfb_linux_test_support.h"
#include "island/program/program_test_support.h"

namespace oskel::island {
namespace {
using base::testing::ChildProcess;
using testing::Slurp;

constexpr double kLong = 900;  // generous: the machine may be busy

std::optional<int> runOn(const std::string& display, const std::string& state,
                         std::vector<std::string> arguments) {
  ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = std::move(arguments);
  o.environment = {{"OSKEL_STATE_ROOT", state}, {"DISPLAY", display}};
  return ChildProcess(o).waitForExit(kLong);
}

bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

void expectPictureFiles(const std::string& base) {
  EXPECT_TRUE(startsWith(Slurp(base + ".gif"), "GIF89a")) << base;
  EXPECT_EQ(Slurp(base + ".mp4").substr(4, 4), "ftyp") << base;
  EXPECT_TRUE(startsWith(Slurp(base + "-sheet.png"), "\x89PNG\r\n\x1a\n")) << base;
  EXPECT_FALSE(Slurp(base + ".txt").empty()) << base;
}

TEST(IslandProgramPictures, TheAcceptanceFilmsAreMadeAndTheProgramEnds) {
  OSKEL_START_XVFB(server);
  base::testing::ScratchFolder root;
  std::string out = root / "films";
  ASSERT_EQ(runOn(server.Name(), root / "state", {"--film", "acceptance", "--film-out", out}), 0);
  std::string log = Slurp(root / "state/Logs/oskel.log");
  EXPECT_NE(log.find("engine not started (film)"), std::string::npos) << log;
  EXPECT_NE(log.find(" of 5 made without a capture timeout, in " + out), std::string::npos) << log;

  for (const char* scene :
       {"arrival", "plus-one", "finish-with-speech", "hover-with-bubble", "full-island"}) {
    SCOPED_TRACE(scene);
    expectPictureFiles(out + "/" + scene);
  }
  // One report in full: its frame count follows the scene's length, and the
  // scene's storyboard closes it.
  std::string report = Slurp(out + "/arrival.txt");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(report, m, std::regex("\n(\\d+) frames at 30 fps \\(([0-9.]+) s\\)")))
      << report;
  EXPECT_EQ(std::stoi(m[1]), static_cast<int>(std::stod(m[2]) * 30 + 1e-9) + 1) << report;
  EXPECT_NE(report.find("storyboard of the same script"), std::string::npos) << report;
  EXPECT_GT(report.size(), report.find("storyboard of the same script") + 200) << report;
}

TEST(IslandProgramPictures, APlayedSceneIsRecordedToFourFilesAndTheProgramEnds) {
  OSKEL_START_XVFB(server);
  base::testing::ScratchFolder root;
  std::filesystem::create_directories(root / "recording");
  std::string base = root / "recording/speech";
  ASSERT_EQ(
      runOn(server.Name(), root / "state", {"--play", "finish-with-speech", "--record", base}), 0);
  std::string log = Slurp(root / "state/Logs/oskel.log");
  EXPECT_NE(log.find("record: "), std::string::npos) << log;
  expectPictureFiles(base);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "recording"), {}), 4);
}

TEST(IslandProgramPictures, DemonstrationStillsAreTakenWhileItPlaysAndAfterItEnds) {
  OSKEL_START_XVFB(server);
  base::testing::ScratchFolder root;
  std::string out = root / "stills";
  ASSERT_EQ(runOn(server.Name(), root / "state", {"--demo-stills", out, "--no-window"}), 0);
  std::string log = Slurp(root / "state/Logs/oskel.log");
  EXPECT_NE(log.find("demonstration: starts (--demo-stills)"), std::string::npos) << log;
  int pictures = 0;
  for (const auto& e : std::filesystem::directory_iterator(out))
    pictures += e.path().extension() == ".png";
  for (const char* shot : {"demo-02s", "demo-22s-hover", "after-3s", "after-6s"})
    EXPECT_TRUE(startsWith(Slurp(out + "/" + shot + ".png"), "\x89PNG")) << shot;
  // The list: a heading, then each picture once.
  std::string list = Slurp(out + "/stills.txt");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), pictures + 1) << list;
  EXPECT_EQ(list.find("demo-22s-hover.png"), list.rfind("demo-22s-hover.png")) << list;
}

}  // namespace
}  // namespace oskel::island
