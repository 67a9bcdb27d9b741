// Films and recordings made by the island program itself on a private X
// server: the files each writes, and what they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <regex>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/program/program_test_support.h"
#include "rig/gfx/cairo_renderer.h"

// Last: it brings in Xlib, whose macros (Status, None) would rename words in the rest.
#include "island/platform/xvfb_linux_test_support.h"

namespace oskel::island {
namespace {
using base::testing::ChildProcess;
using testing::Slurp;

// A film wears its pack, and so waits for the drawing check below normal priority.
constexpr double kLong = base::testing::kBelowNormalSeconds;

// The program's exit code; when it is not 0, the test also says what the
// program wrote to standard error (a sanitizer's report) and the end of its log.
std::optional<int> runOn(const std::string& display, const std::string& state,
                         std::vector<std::string> arguments) {
  ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = std::move(arguments);
  o.environment = {{"OSKEL_STATE_ROOT", state}, {"DISPLAY", display}};
  o.errorFile = state + "-stderr.txt";
  std::optional<int> code = ChildProcess(o).waitForExit(kLong);
  if (code != 0) {
    std::string log = Slurp(state + "/Logs/oskel.log");
    if (log.size() > 6000) log = "...\n" + log.substr(log.size() - 6000);
    ADD_FAILURE() << "the island ended with " << (code ? std::to_string(*code) : "no exit")
                  << "; its standard error:\n"
                  << Slurp(o.errorFile) << "\nits log:\n"
                  << log;
  }
  return code;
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

// The characters of a picture of the island: strongly coloured pixels, and
// how many of them stand inside the pill's rectangle. The pill is its black
// ground: the box of the rows that hold a long dark run (text and outlines
// hold only short ones).
struct CharactersAndPill {
  int coloured = 0, insidePill = 0;
  double Inside() const { return coloured ? static_cast<double>(insidePill) / coloured : 0; }
};
CharactersAndPill charactersIn(const rig::comp::Pixels& p, int top, int left, int width,
                               int height) {
  auto at = [&](int x, int y) {
    const std::uint8_t* b = p.Bgra->data() + (static_cast<std::size_t>(y) * p.Width + x) * 4;
    return std::array<int, 3>{b[2], b[1], b[0]};
  };
  int pillLeft = left + width, pillRight = left - 1, pillTop = top + height, pillBottom = top - 1;
  for (int y = top; y < top + height; ++y)
    for (int x = left, run = 0; x < left + width; ++x) {
      auto [r, g, b] = at(x, y);
      run = std::max({r, g, b}) < 24 ? run + 1 : 0;
      if (run < 16) continue;
      pillLeft = std::min(pillLeft, x - run + 1), pillRight = std::max(pillRight, x);
      pillTop = std::min(pillTop, y), pillBottom = std::max(pillBottom, y);
    }
  CharactersAndPill out;
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) {
      auto [r, g, b] = at(x, y);
      if (std::max({r, g, b}) - std::min({r, g, b}) < 80) continue;
      ++out.coloured;
      out.insidePill += x >= pillLeft && x <= pillRight && y >= pillTop && y <= pillBottom;
    }
  return out;
}

// The film and the recording of a hover show the characters inside the
// pill, as the island does on the screen, on a desktop with a window
// manager and a tray.
TEST(IslandProgramPictures, AFilmAndARecordingShowTheCharactersInThePill) {
  OSKEL_START_DESKTOP(server, desktop);
  base::testing::ScratchFolder root;
  std::string out = root / "films";
  ASSERT_EQ(runOn(server.Name(), root / "film-state",
                  {"--film", "hover-with-bubble", "--film-out", out, "--film-frames", "0.3-0.3"}),
            0);
  auto frame = rig::gfx::ReadPng(out + "/hover-with-bubble-00.300s.png");
  ASSERT_TRUE(frame.ok()) << Slurp(root / "film-state/Logs/oskel.log");
  auto film = charactersIn(*frame, 0, 0, frame->Width, frame->Height);
  EXPECT_GT(film.coloured, 150);
  EXPECT_GT(film.Inside(), 0.75) << film.insidePill << " of " << film.coloured;

  // The recording's contact sheet: cells at 2x, 8 px apart. Before the
  // hover the characters stand in the pill; during it one hangs below.
  std::string base = root / "recording/hover";
  ASSERT_EQ(runOn(server.Name(), root / "record-state",
                  {"--play", "hover-with-bubble", "--record", base + ".gif"}),
            0);
  auto sheet = rig::gfx::ReadPng(base + "-sheet.png");
  ASSERT_TRUE(sheet.ok()) << Slurp(root / "record-state/Logs/oskel.log");
  const std::string report = Slurp(base + ".txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("crop (\\d+) x (\\d+) px"))) << report;
  int cellWidth = 2 * std::stoi(m[1]), cellHeight = 2 * std::stoi(m[2]);
  int rows = (sheet->Height - 8) / (cellHeight + 8);
  ASSERT_GT(rows * 4, 8) << report;
  CharactersAndPill best;
  for (int cell = 0; cell < rows * 4; ++cell) {
    auto recorded = charactersIn(*sheet, (cell / 4) * (cellHeight + 8) + 8,
                                 (cell % 4) * (cellWidth + 8) + 8, cellWidth, cellHeight);
    if (recorded.coloured > 300 && recorded.Inside() > best.Inside()) best = recorded;
  }
  EXPECT_GT(best.Inside(), 0.75) << best.insidePill << " of " << best.coloured << "\n" << report;
}

// The bounding box of the strongly coloured pixels (the characters).
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};
Box colouredBox(const rig::comp::Pixels& p) {
  Box box;
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) {
      const std::uint8_t* b = p.Bgra->data() + (static_cast<std::size_t>(y) * p.Width + x) * 4;
      if (std::max({b[0], b[1], b[2]}) - std::min({b[0], b[1], b[2]}) < 80) continue;
      ++box.count;
      box.left = std::min(box.left, x), box.right = std::max(box.right, x);
      box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
    }
  return box;
}

// Each character apart: the boxes of the strongly coloured pixels that touch
// one another, of at least 30 of them (a character, not a speck of its glow).
std::vector<Box> characterBoxes(const rig::comp::Pixels& p) {
  std::vector<int> seen(static_cast<std::size_t>(p.Width) * p.Height, 0);
  auto coloured = [&](int x, int y) {
    const std::uint8_t* b = p.Bgra->data() + (static_cast<std::size_t>(y) * p.Width + x) * 4;
    return std::max({b[0], b[1], b[2]}) - std::min({b[0], b[1], b[2]}) >= 80;
  };
  std::vector<Box> out;
  for (int y0 = 0; y0 < p.Height; ++y0)
    for (int x0 = 0; x0 < p.Width; ++x0) {
      if (seen[static_cast<std::size_t>(y0) * p.Width + x0] || !coloured(x0, y0)) continue;
      Box box;
      std::vector<std::pair<int, int>> todo{{x0, y0}};
      seen[static_cast<std::size_t>(y0) * p.Width + x0] = 1;
      while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        ++box.count;
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= p.Width || ny >= p.Height) continue;
          int& mark = seen[static_cast<std::size_t>(ny) * p.Width + nx];
          if (mark || !coloured(nx, ny)) continue;
          mark = 1;
          todo.emplace_back(nx, ny);
        }
      }
      if (box.count >= 30) out.push_back(box);
    }
  return out;
}

// A made-up cast pictured at rest, with its panel open or with one of its
// teams hovered: every character there, the panel's at the panel's size,
// the hovered one popped out.
TEST(IslandProgramPictures, ACastsPanelAndHoverAreInItsStill) {
  OSKEL_START_XVFB(server);
  base::testing::ScratchFolder root;
  {
    std::string still = root / "strip.png";
    ASSERT_EQ(runOn(server.Name(), root / "strip-state",
                    {"--no-engine", "--no-window", "--cast", "4", "--still", still}),
              0);
    auto picture = rig::gfx::ReadPng(still);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(characterBoxes(*picture).size(), 4u) << "the strip shows its four characters";
  }
  for (const char* tab : {"stage", "list"}) {
    SCOPED_TRACE(tab);
    std::string still = root / (std::string(tab) + ".png");
    ASSERT_EQ(
        runOn(server.Name(), root / (std::string(tab) + "-state"),
              {"--no-engine", "--no-window", "--cast", "3", "--cast-panel", tab, "--still", still}),
        0);
    auto picture = rig::gfx::ReadPng(still);
    ASSERT_TRUE(picture.ok());
    Box characters = colouredBox(*picture);
    EXPECT_GT(characters.count, 100) << "the panel shows its characters";
    EXPECT_EQ(characterBoxes(*picture).size(), 3u) << "one for each team";
    // Three characters in the panel (in a row, or one under the other),
    // none larger than a panel's figure.
    EXPECT_LT(characters.bottom - characters.top, 160);
    EXPECT_LT(characters.right - characters.left, 400);
    EXPECT_GT(picture->Height, 120) << "the panel is open";
  }
  std::string hovered = root / "hover.png";
  ASSERT_EQ(
      runOn(server.Name(), root / "hover-state",
            {"--no-engine", "--no-window", "--cast", "3", "--cast-hover", "1", "--still", hovered}),
      0);
  std::string log = Slurp(root / "hover-state/Logs/oskel.log");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("drawn content (\\d+) x (\\d+) at"))) << log;
  // The strip alone is under 40 DIPs tall; the popped-out character hangs below it.
  EXPECT_GT(std::stoi(m[2]), 50) << log;
  auto picture = rig::gfx::ReadPng(hovered);
  ASSERT_TRUE(picture.ok());
  auto boxes = characterBoxes(*picture);
  EXPECT_EQ(boxes.size(), 3u) << "two in the strip and the hovered one";
  // The still's margin is 12 px; the strip's characters stand within its top 40.
  EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.top > 40; }), 1)
      << "the hovered one hangs below the strip";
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
