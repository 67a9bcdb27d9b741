/*
 * Films built-in scenes on a test stage and checks the returned failure count, the files written
 * and the log. Waiting is done by advancing the rig's queue, and two separate rigs filming the
 * same scene must produce the same bytes.
 */
#include "island/pictures/film.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "island/stage/island_demo.h"
#include "island/stage/stage_test_support.h"

namespace oskel::island {
namespace {

// The lambdas hold `this`, so a FilmRig has to stay where it was built.
struct FilmRig {
  testing::StageRig rig{880, 150};
  Film::Island island;
  std::vector<std::string> lines;
  FilmRig() {
    rig.stage->SetScale(1);
    island.Host = rig.stage.get();
    island.Cast = &rig.cast;
    island.PumpFor = [this](double s) { rig.queue.Advance(s); };
    island.Scene = [](const std::string& name) {
      return DebugInput::Scene(name, common::Language::English);
    };
    island.SceneNames = [] { return DebugInput::SceneNames(); };
  }
  int Run(const std::vector<std::string>& scenes, const std::string& folder,
          std::optional<std::pair<double, double>> frames = std::nullopt) {
    return Film::Run(
        island, rig.root, scenes, folder, [this](const std::string& l) { lines.push_back(l); },
        frames);
  }
};

TEST(FilmTest, SceneListsAndFrameCounts) {
  std::vector<std::string> all{"a", "b", "c"};
  EXPECT_EQ(Film::SceneList("Acceptance", all),
            (std::vector<std::string>{"arrival", "plus-one", "finish-with-speech",
                                      "hover-with-bubble", "full-island"}));
  EXPECT_EQ(Film::SceneList("ALL", all), all);
  // An empty part between commas is dropped and blanks around a name are cut.
  EXPECT_EQ(Film::SceneList(" a,, b ", all), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Film::FrameCount(2.0), 61);
  // The product comes out just under 60 and would be floored to 59 without the tolerance in
  // FrameCount.
  EXPECT_EQ(Film::FrameCount(59.999999999999 / 30), 61) << "a hair below 2 s";
}

TEST(FilmTest, FilmsAreReproducibleAndWriteEveryFile) {
  base::testing::ScratchFolder dir("film");
  FilmRig a;
  // The unknown scene adds one to the count but does not stop "arrival" from being filmed. The
  // range 1.5 to 1.5 asks for exactly one still, frame 45, named "-01.500s.png".
  EXPECT_EQ(a.Run({"arrival", "nowhere"}, dir / "one", std::make_pair(1.5, 1.5)), 1)
      << "the unknown scene fails";
  std::string base = dir / "one/arrival";
  for (std::string f : {".gif", ".mp4", "-sheet.png", ".txt", "-01.500s.png"})
    EXPECT_TRUE(base::fileExists(base + f)) << f;
  std::string report = base::testing::Slurp(base + ".txt");
  EXPECT_EQ(
      report.rfind("# arrival: pose-stepped offscreen film of the real island (Oskel --film)\n", 0),
      0u);
  EXPECT_NE(report.find("## The storyboard of the same script"), std::string::npos);
  // The report speaks of what this build does.
  for (const char* foreign : {".exe", "DWM", "Windows.Graphics", "DirectWrite", "W5b"})
    EXPECT_EQ(report.find(foreign), std::string::npos) << foreign;
  bool named = false;
  // Checks just the start of the line, as the known scene names follow in the brackets.
  for (const auto& l : a.lines) named |= l.rfind("film: no scene 'nowhere' (", 0) == 0;
  EXPECT_TRUE(named);

  FilmRig b;
  EXPECT_EQ(b.Run({"arrival"}, dir / "two"), 0);
  // Compared byte for byte, so neither file may hold a clock time or depend on an unstable order.
  // The report is not compared: it states how many seconds the film took to make.
  EXPECT_EQ(base::testing::Slurp(dir / "two/arrival.gif"), base::testing::Slurp(base + ".gif"))
      << "the same scene gives the same pictures";
  EXPECT_EQ(base::testing::Slurp(dir / "two/arrival-sheet.png"),
            base::testing::Slurp(base + "-sheet.png"));
  EXPECT_FALSE(base::fileExists(dir / "two/arrival-01.500s.png"))
      << "stills only with a frame range";
}

}  // namespace
}  // namespace oskel::island

// Fontconfig keeps its configuration for the life of the process. x264 at
// times leaves blocks of its own behind after its encoder was closed (seen
// once in many test runs, only x264's allocations: the encoder's context
// and everything FFmpeg allocated were freed), which is not the films' code.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by its C name at run time, hence extern "C" and its place
  // outside the namespaces. Each line of the text is one pattern, matched here against library
  // names.
  return "leak:libfontconfig.so\nleak:libx264.so\n";
}
