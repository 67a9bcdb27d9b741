#include "settings/logic/appearance/stage_numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace oskel::settings {
namespace {

using common::ScreenEdge;
using motion::Box;
using motion::Vec;

StageNumbers Numbers(const common::OskelSettings& settings,
                     const std::vector<common::DisplayEntry>& displays = {}) {
  StageNumbers n;
  n.SetScreen(StageScreen::Measure(settings, displays, {}));
  return n;
}

TEST(StageNumbers, DefaultDisplayGivesTheGoldenDesktopScaleLookAndWindow) {
  common::OskelSettings settings;
  StageNumbers n = Numbers(settings);
  EXPECT_NEAR(n.DesktopWidth(), 1706.67, 0.005);
  EXPECT_NEAR(n.DesktopHeight(), 1066.67, 0.005);
  EXPECT_DOUBLE_EQ(n.Scale(), 1);
  auto look = n.Look(settings, std::nullopt, {});
  EXPECT_DOUBLE_EQ(look.WindowWidth, 880);
  EXPECT_DOUBLE_EQ(look.WindowHeight, 600);
  EXPECT_NEAR(look.ScreenWidth, 1706.67, 0.005);
  Vec at = n.WindowAt(look);
  EXPECT_NEAR(at.X, 413.33, 0.005);
  EXPECT_DOUBLE_EQ(at.Y, 0);
}

TEST(StageNumbers, DisplaysScaleAndPlaceTheIsland) {
  common::OskelSettings settings;
  settings.size = 200;
  settings.SetPlace("DP-1", {common::IslandPlace::Side, common::EdgeSide::Right});
  // A display of 1920 x 1080 at 100 %: the island held to what fits.
  std::vector<common::DisplayEntry> displays{{"DP-1", 0, 0, 1920, 1080, 96, true}};
  StageNumbers n = Numbers(settings, displays);
  EXPECT_DOUBLE_EQ(n.DesktopWidth(), 1920);
  EXPECT_DOUBLE_EQ(n.DesktopHeight(), 1080);
  EXPECT_EQ(n.Screen().Place.Edge(), ScreenEdge::Right);
  EXPECT_GE(n.Scale(), 1);
  EXPECT_LE(n.Scale(), 2);
  auto look = n.Look(settings, ScreenEdge::Right, {});
  EXPECT_DOUBLE_EQ(look.WindowHeight, (1080 - 48) / n.Scale());
  EXPECT_DOUBLE_EQ(n.WindowAt(look).X, 1920 - look.WindowWidth * n.Scale());
  // A display without DPI counts as 150 %.
  displays[0].Dpi = 0;
  EXPECT_DOUBLE_EQ(Numbers(settings, displays).DesktopWidth(), 1280);
}

TEST(StageNumbers, CaptureLooksAreDarkWithTransparency) {
  StageNumbers n = Numbers({});
  auto look = n.Look({}, std::nullopt, {true, true, false, common::Language::English});
  EXPECT_FALSE(look.Light);
  EXPECT_TRUE(look.TransparencyEffects);
}

TEST(StageNumbers, AimFramesEachPart) {
  StageNumbers n = Numbers({});
  double a = n.DesktopWidth(), b = n.DesktopHeight();
  const double W = 980, H = 420;
  Box pill{418, 1, 44, 22};
  Box team{380, 0, 120, 40};
  Vec root = n.WindowAt(n.Look({}, std::nullopt, {}));

  // Place: the whole desktop plus 70 x 50, centred, whatever the zoom.
  auto region = n.Region(AppearancePart::Place, pill, team, std::nullopt, root);
  EXPECT_TRUE(region.Whole);
  auto camera = n.Aim(W, H, AppearancePart::Place, region);
  EXPECT_NEAR(camera.Zoom, std::min(W / (a + 70), H / (b + 50)), 1e-9);
  EXPECT_NEAR(camera.Offset.X + camera.Zoom * a / 2, W / 2, 1e-3);
  EXPECT_NEAR(camera.Offset.Y + camera.Zoom * b / 2, H / 2, 1e-3);

  // Closed on the right edge: 420 wide, centred 150 from the right edge,
  // the desktop's right edge at most 26 inside the stage.
  n.SetLastEdge(ScreenEdge::Right);
  auto look = n.Look({}, ScreenEdge::Right, {});
  root = n.WindowAt(look);
  region = n.Region(AppearancePart::Closed, pill, {600, 200, 60, 300}, std::nullopt, root);
  EXPECT_DOUBLE_EQ(region.Size.X, 420);
  EXPECT_NEAR(region.Centre.X, a - 150, 1e-9);
  EXPECT_DOUBLE_EQ(region.PadRight, 26);
  camera = n.Aim(W, H, AppearancePart::Closed, region);
  double right = camera.Offset.X + camera.Zoom * a;
  EXPECT_GE(right, W - 26 - 1e-3);
  EXPECT_LE(camera.Zoom, 1.7);

  // Open never zooms above 1, even on a huge stage.
  n.SetLastEdge(std::nullopt);
  region = n.Region(AppearancePart::Open, pill, team, Box{178, 30, 524, 300}, root);
  EXPECT_DOUBLE_EQ(region.MaxZoom, 1.0);
  EXPECT_LE(n.Aim(4000, 3000, AppearancePart::Open, region).Zoom, 1.0);
  // Without an open panel the default panel stands in.
  region = n.Region(AppearancePart::Open, pill, team, std::nullopt, root);
  EXPECT_NEAR(region.Centre.X, a / 2, 1e-9);
}

TEST(StageNumbers, CornersShowWhereTheCameraReachesThem) {
  StageNumbers n = Numbers({});
  const double W = 980, H = 420, a = n.DesktopWidth(), b = n.DesktopHeight();
  Box pill{418, 1, 44, 22}, team{380, 0, 120, 40};
  Vec root = n.WindowAt(n.Look({}, std::nullopt, {}));
  auto aim = [&](AppearancePart part) {
    return n.Aim(W, H, part, n.Region(part, pill, team, std::nullopt, root));
  };
  EXPECT_TRUE(n.ShowsCorner(aim(AppearancePart::Place), W, H));
  EXPECT_FALSE(n.ShowsCorner(aim(AppearancePart::Closed), W, H));
  // At zoom 2 a corner is 36 DIPs of the stage: the top-left one just
  // past the stage's left edge, then a DIP of it inside.
  const double r = 2 * StageNumbers::kDesktopCorner;
  EXPECT_FALSE(n.ShowsCorner({2, {-r, -10}}, W, H));
  EXPECT_TRUE(n.ShowsCorner({2, {-r + 1, -10}}, W, H));
  // The bottom-right one, just below the stage and then in it.
  EXPECT_FALSE(n.ShowsCorner({2, {W - 2 * a, H - 2 * b + r}}, W, H));
  EXPECT_TRUE(n.ShowsCorner({2, {W - 2 * a, H - 2 * b + r - 1}}, W, H));
}

TEST(StageNumbers, ConversionsRoundTrip) {
  StageNumbers n = Numbers({});
  n.SetCamera({0.5, {20, 10}});
  Vec root{413.33, 0};
  Box stage = n.WindowToStage({100, 50, 40, 20}, root);
  Vec back = n.StageToWindow({stage.X, stage.Y}, root);
  EXPECT_NEAR(back.X, 100, 1e-9);
  EXPECT_NEAR(back.Y, 50, 1e-9);
  EXPECT_DOUBLE_EQ(stage.Width, 20);
  EXPECT_DOUBLE_EQ(n.RenderScale(2), 2 * 0.5 * 1);
  n.SetCamera({0.1, {0, 0}});
  EXPECT_DOUBLE_EQ(n.RenderScale(1), 0.5);  // clamped
}

// The board's names in the preview: never under the page's smallest text at
// the camera's zoom, kept while they still are and are not far too large.
TEST(StageNumbers, BoardNamesAreDrawnNoSmallerThanThePagesSmallestText) {
  StageNumbers n = Numbers({});
  struct Case {
    double zoom, shown, least;
  } cases[] = {
      {1, 0, 11},        // drawn as they are, at the board's own 11
      {1.4, 30, 11},     // zoomed in: back to 11
      {0.5, 0, 23},      // 22 needed, a little more, on a quarter unit
      {0.5, 23, 23},     // already enough
      {0.5, 25, 25},     // enough and not too large: stays
      {0.5, 26, 23},     // far too large
      {0.55, 22, 22},    // the camera moved in a little
      {0.45, 23, 25.5},  // moved out: 24.44 needed
  };
  for (const Case& c : cases) {
    n.SetCamera({c.zoom, {0, 0}});
    double least = n.BoardLeastText(c.shown);
    EXPECT_DOUBLE_EQ(least, c.least) << c.zoom << " " << c.shown;
    EXPECT_GE(least * n.Zoom(), StageNumbers::kSmallestText - 1e-9) << c.zoom << " " << c.shown;
  }
}

TEST(StageNumbers, MarksFollowTheCameraAndShowTheChosenPlace) {
  StageNumbers n = Numbers({});
  n.SetCamera({0.5, {10, 20}});
  n.SetLastEdge(ScreenEdge::Left);
  auto marks = n.Marks();
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[0].Text, "Top");
  EXPECT_FALSE(marks[0].Chosen);
  EXPECT_TRUE(marks[1].Chosen);
  EXPECT_DOUBLE_EQ(marks[1].Rect.X, 10 + 4 * 0.5);
  EXPECT_DOUBLE_EQ(marks[0].FontSize, 15);
  // Zoomed far out, no word is smaller than the page's smallest text, and
  // a side mark grows from its edge inward to hold its word at that size.
  n.SetCamera({0.2, {0, 0}});
  n.SetMarkWordWidths({1.6, 1.4, 2.5, 3.5});  // "Right" is 2.5 DIPs wide at 1
  marks = n.Marks();
  for (const auto& m : marks) EXPECT_GE(m.FontSize, StageNumbers::kSmallestText) << m.Text;
  EXPECT_DOUBLE_EQ(marks[0].FontSize, 11);
  const PlaceMark& right = marks[2];
  EXPECT_DOUBLE_EQ(right.FontSize, 11);
  EXPECT_GE(right.Rect.Width, 2.5 * 11 + 2 * right.StrokeThickness + 6 - 1e-9);
  EXPECT_GT(right.Rect.Width, 84 * 0.2);
  EXPECT_NEAR(right.Rect.X + right.Rect.Width, (n.DesktopWidth() - 4) * 0.2, 1e-9);
  EXPECT_NEAR(marks[1].Rect.X, 4 * 0.2, 1e-9);  // Left keeps its place at the edge
  EXPECT_GE(marks[3].Rect.Height, 11 * 1.4);
}

// Ink: a white picture gives dark ink, the stage's background counts 13,
// the taskbar a quarter of the picture plus 21.
TEST(StageNumbers, LightnessUnderDecidesTheInk) {
  StageNumbers n = Numbers({});
  EXPECT_EQ(n.LightnessUnder({0, 0, 10, 10}), 0);  // no map yet
  int rows = StageNumbers::MapRows(2560, 1600);
  EXPECT_EQ(rows, 100);
  EXPECT_EQ(StageNumbers::MapRows(1, 16384), StageNumbers::kMaxPictureSide);
  EXPECT_EQ(StageNumbers::MapRows(0, 0), 1);
  EXPECT_FALSE(StageNumbers::PictureFits(16385, 10));
  EXPECT_FALSE(StageNumbers::PictureFits(0, 10));
  EXPECT_TRUE(StageNumbers::PictureFits(16384, 16384));
  // A map of the wrong size is refused and nothing is inked from it.
  StageNumbers bad = Numbers({});
  bad.SetLightness(std::vector<std::uint8_t>(7, 255), rows, false);
  EXPECT_FALSE(bad.LightnessReady());
  n.SetLightness(std::vector<std::uint8_t>(160 * rows, 255), rows, false);
  n.SetCamera({0.5, {40, 30}});
  EXPECT_DOUBLE_EQ(n.LightnessUnder({100, 100, 50, 20}), 255);
  EXPECT_DOUBLE_EQ(n.LightnessUnder({0, 0, 30, 20}), 13);  // left of the desktop
  double taskbarY = 30 + (n.DesktopHeight() - 40) * 0.5;
  EXPECT_DOUBLE_EQ(n.LightnessUnder({100, taskbarY, 50, 10}), 255 * 0.25 + 21);

  n.SetVisibleDesktop(980, 420);
  StageView view;
  view.Part = AppearancePart::Place;
  view.Title = "Top";
  view.Tip = "one";
  auto words = n.PlaceWords(980, 420, view, true, {{60, 26}, {80, 16}, {50, 16}, {0, 0}, {90, 14}});
  ASSERT_EQ(words.size(), 5u);
  EXPECT_TRUE(words[0].Dark);
  EXPECT_FALSE(words[1].Dark);  // no text, no dark ink
  EXPECT_FALSE(words[3].Visible);
  // A single tip line sits 29 above the area's bottom.
  const Box& area = n.VisibleDesktop();
  EXPECT_DOUBLE_EQ(words[2].Y, area.Y + area.Height - 29);
  EXPECT_EQ(words[4].Text, "Sample agents · Shown on a drawn landscape");

  // A dark picture keeps white ink.
  n.SetLightness(std::vector<std::uint8_t>(160 * rows, 30), rows, false);
  EXPECT_FALSE(n.PlaceWords(980, 420, view, false, {{60, 26}})[0].Dark);
}

// No word covers what the stage shows (the place marks, the island's team
// or its panel) or another word: a line that would run into a mark stops
// short of it on two lines, a caption moves to a free corner.
TEST(StageNumbers, WordsKeepClearOfWhatTheStageShows) {
  struct Case {
    const char* name;
    AppearancePart part;
    std::optional<ScreenEdge> edge;
    std::vector<Box> content;  // none: the marks
  };
  const Case cases[] = {
      {"place, marks", AppearancePart::Place, ScreenEdge::Right, {}},
      {"open at the right, the panel at the top right",
       AppearancePart::Open,
       ScreenEdge::Right,
       {{480, 16, 350, 250}}},
      {"closed at the bottom, the team at the bottom left",
       AppearancePart::Closed,
       ScreenEdge::Bottom,
       {{60, 330, 300, 70}, {70, 340, 40, 22}}},
  };
  // The default display, and 1920 x 1080 at scale 2 (960 x 540 DIPs).
  const std::vector<common::DisplayEntry> displays[] = {{},
                                                        {{"DP-1", 0, 0, 1920, 1080, 192, true}}};
  // Low stages too, for the marks, as a small window at scale 2 gives: the
  // Bottom mark then reaches the tip's corner.
  const std::pair<double, double> stages[] = {{980, 420}, {620, 420}, {560, 210}, {460, 200}};
  for (const auto& display : displays)
    for (auto [width, height] : stages) {
      for (const auto& c : cases) {
        if (height < 420 && c.part != AppearancePart::Place) continue;
        StageNumbers n = Numbers({}, display);
        // The whole desktop in view, as the Place part frames it.
        n.SetCamera(
            {std::min(width / (n.DesktopWidth() + 70), height / (n.DesktopHeight() + 50)), {0, 0}});
        n.SetVisibleDesktop(width, height);
        n.SetLastEdge(c.edge);
        StageView view;
        view.Part = c.part;
        view.Title = "Right";
        view.Line = "Only a little shows; point at it and it comes out";
        view.Tip = "Pick where the island stands";
        std::vector<Box> content = c.content;
        if (content.empty())
          for (const auto& m : n.Marks()) content.push_back(m.Rect);
        const std::vector<Vec> sizes{{60, 26}, {300, 16}, {170, 16}, {0, 0}, {250, 14}};
        auto words = n.PlaceWords(width, height, view, true, sizes, content);
        std::string where = std::string(c.name) + " at " + std::to_string(int(width)) + " x " +
                            std::to_string(int(height)) + " on " +
                            std::to_string(int(n.DesktopWidth()));
        std::vector<Box> shown;
        for (std::size_t i = 0; i < words.size(); ++i)
          if (words[i].Visible && !words[i].Text.empty())
            shown.push_back(StageNumbers::WordRect(words[i], sizes[i]));
        auto overlap = [](const Box& a, const Box& b) {
          return a.X < b.X + b.Width && b.X < a.X + a.Width && a.Y < b.Y + b.Height &&
                 b.Y < a.Y + a.Height;
        };
        for (std::size_t i = 0; i < shown.size(); ++i) {
          for (const Box& b : content)
            EXPECT_FALSE(overlap(shown[i], b))
                << where << ", word " << i << " at " << shown[i].X << "," << shown[i].Y << " "
                << shown[i].Width << "x" << shown[i].Height << " meets " << b.X << "," << b.Y << " "
                << b.Width << "x" << b.Height;
          for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(overlap(shown[i], shown[j])) << where << ", words " << i << " " << j;
        }
      }
    }
}

// A word too long for its room wraps, as high as the toolkit says its lines
// are, and is never cut short; one that finds no room at all gives way, the
// caption first, while the title stays.
TEST(StageNumbers, LongWordsWrapAndWhatFindsNoRoomGivesWay) {
  StageNumbers n = Numbers({});
  n.SetCamera({0.2, {0, 0}});
  n.SetVisibleDesktop(560, 230);
  const Box area = n.VisibleDesktop();
  StageView view;
  view.Part = AppearancePart::Place;
  view.Title = "Right";
  view.Line = "Only a little shows; point at it and it comes out";
  view.Tip = "Pick where the island stands";
  const std::vector<Vec> sizes{{60, 26}, {600, 16}, {170, 16}, {0, 0}, {250, 14}};
  std::vector<double> asked;
  auto wrapped = [&](std::size_t i, double width) {
    asked.push_back(static_cast<double>(i));
    return 16 * std::ceil(sizes[i].X / width);
  };
  auto words = n.PlaceWords(560, 230, view, true, sizes, {}, wrapped);
  EXPECT_GT(words[1].Lines, 1) << "the line wraps";
  EXPECT_TRUE(words[1].Visible);
  EXPECT_LE(words[1].MaxWidth, area.Width / 2);
  EXPECT_NE(std::find(asked.begin(), asked.end(), 1.0), asked.end()) << "its height is measured";
  // Every shown word stays on the drawn screen.
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i].Visible && !words[i].Text.empty()) {
      Box r = StageNumbers::WordRect(words[i], sizes[i]);
      EXPECT_GE(r.X, area.X) << i;
      EXPECT_LE(r.X + r.Width, area.X + area.Width + 0.5) << i;
    }
  // Something over the whole screen but the title's corner: only the title
  // is left.
  const std::vector<Box> full{{area.X + 100, area.Y, area.Width - 100, area.Height},
                              {area.X, area.Y + 40, 100, area.Height - 40}};
  words = n.PlaceWords(560, 230, view, true, sizes, full, wrapped);
  EXPECT_TRUE(words[0].Visible);
  for (std::size_t i : {1, 2, 4}) EXPECT_FALSE(words[i].Visible) << i;
}

// On a display at 200 % the desktop is short in DIPs and the open panel
// fills it; a low stage zoomed out to show the panel whole leaves the title
// and its line no room there. They go beside the desktop, on the stage's
// ground at their side, clear of the arrows, rather than give way; with no
// ground at their side they give way as before.
TEST(StageNumbers, ATitleAndLineWithNoRoomOnTheDesktopGoBesideIt) {
  const std::vector<common::DisplayEntry> display{{"DP-1", 0, 0, 1920, 1080, 192, true}};
  const double width = 902, height = 216;
  struct Case {
    const char* name;
    std::optional<ScreenEdge> edge;
    double offsetX;  // where the desktop stands on the stage
    bool beside;     // the two go beside it, else they give way
  };
  const Case cases[] = {
      {"at the top, the desktop centred", std::nullopt, 276, true},
      {"at the bottom, the desktop centred", ScreenEdge::Bottom, 276, true},
      {"at the top, no ground at the left", std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    StageNumbers n = Numbers({}, display);
    ASSERT_DOUBLE_EQ(n.DesktopHeight(), 540);
    n.SetCamera({0.365, {static_cast<float>(c.offsetX), 9}});
    n.SetVisibleDesktop(width, height);
    n.SetLastEdge(c.edge);
    const Box area = n.VisibleDesktop();
    StageView view;
    view.Part = AppearancePart::Open;
    view.Arrows = true;
    view.Title = "Classic";
    view.Line = "The panel with its tabs";
    view.Tip = "Use the arrows to see the styles";
    // The open panel over all of the desktop but a thin strip at each side.
    const std::vector<Box> content{{area.X + 40, area.Y, area.Width - 80, area.Height}};
    const std::vector<Vec> sizes{{80, 26}, {150, 16}, {200, 16}, {0, 0}, {250, 14}};
    auto words = n.PlaceWords(width, height, view, true, sizes, content);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(words[0].Visible && words[1].Visible, c.beside);
    if (!c.beside) continue;
    const Vec arrows[] = {StageNumbers::PreviousArrow(height),
                          StageNumbers::NextArrow(width, height)};
    for (std::size_t i : {0, 1}) {
      Box r = StageNumbers::WordRect(words[i], sizes[i]);
      const bool right = c.edge == ScreenEdge::Bottom;
      EXPECT_TRUE(right ? r.X >= area.X + area.Width : r.X + r.Width <= area.X)
          << i << ": beside the desktop, at its side";
      EXPECT_TRUE(r.X >= 0 && r.X + r.Width <= width && r.Y >= 0 && r.Y + r.Height <= height) << i;
      for (Vec a : arrows)
        EXPECT_FALSE(r.X < a.X + 44 && a.X < r.X + r.Width && r.Y < a.Y + 44 &&
                     a.Y < r.Y + r.Height)
            << i << " meets an arrow";
    }
    EXPECT_LT(words[0].Y, words[1].Y) << "the line under its title";
    EXPECT_FALSE(words[0].Dark) << "light on the stage's dark ground";
  }
}

TEST(StageNumbers, WordsTakeTheirCornersByPartAndPlace) {
  StageNumbers n = Numbers({});
  n.SetCamera({0.5, {0, 0}});
  n.SetVisibleDesktop(980, 420);
  const Box area = n.VisibleDesktop();  // 853.3 x 420
  double half = area.Width / 2;
  std::vector<Vec> sizes{{100, 26}, {100, 16}, {100, 16}, {100, 16}, {100, 14}};
  StageView view;
  view.Tip = "first\nsecond";
  struct Case {
    AppearancePart part;
    std::optional<ScreenEdge> edge;
    double titleX, titleY, captionX, captionY;
  } cases[] = {
      {AppearancePart::Place, std::nullopt, 16, 12, half + (half - 16) - 100, 14},
      {AppearancePart::Closed, ScreenEdge::Bottom, half + (half - 16) - 100, 12, 16,
       area.Height - 26},
      {AppearancePart::Open, ScreenEdge::Left, 16, area.Height - 54, half + (half - 16) - 100, 12},
  };
  for (const auto& c : cases) {
    view.Part = c.part;
    n.SetLastEdge(c.edge);
    auto words = n.PlaceWords(980, 420, view, false, sizes);
    EXPECT_NEAR(words[0].X, c.titleX, 1e-9) << static_cast<int>(c.part);
    EXPECT_NEAR(words[0].Y, c.titleY, 1e-9) << static_cast<int>(c.part);
    EXPECT_NEAR(words[4].X, c.captionX, 1e-9) << static_cast<int>(c.part);
    EXPECT_NEAR(words[4].Y, c.captionY, 1e-9) << static_cast<int>(c.part);
    // Two tip lines: 45 and 29 above the bottom, right-aligned.
    EXPECT_EQ(words[2].Text, "first");
    EXPECT_DOUBLE_EQ(words[2].Y, area.Height - 45);
    EXPECT_TRUE(words[3].Visible);
    EXPECT_DOUBLE_EQ(words[3].X + 100, area.Width - 16);
  }
  EXPECT_EQ(StageNumbers::Caption(false), "Sample agents");
}

TEST(StageNumbers, ClosedRegionsAtTheTopAndTheBottom) {
  StageNumbers n = Numbers({});
  double b = n.DesktopHeight();
  Vec root = n.WindowAt(n.Look({}, std::nullopt, {}));
  auto top = n.Region(AppearancePart::Closed, {418, 1, 44, 22}, {}, std::nullopt, root);
  EXPECT_TRUE(top.Top);
  EXPECT_NEAR(top.Centre.X, root.X + 440, 1e-9);
  EXPECT_DOUBLE_EQ(top.Size.X, 460);
  EXPECT_DOUBLE_EQ(top.Size.Y, 460 * 0.42);
  n.SetLastEdge(ScreenEdge::Bottom);
  // No characters yet: the team stands in at a third of the height.
  auto bottom = n.Region(AppearancePart::Closed, {}, {}, std::nullopt, {0, 0});
  EXPECT_DOUBLE_EQ(bottom.PadBottom, 26);
  EXPECT_DOUBLE_EQ(bottom.Centre.X, 15 + 40);
  EXPECT_DOUBLE_EQ(bottom.Centre.Y, b - 48 - 90);
  EXPECT_DOUBLE_EQ(bottom.Size.X, 520);
  auto open = n.Region(AppearancePart::Open, {}, {}, Box{0, 0, 524, 300}, {0, 0});
  EXPECT_DOUBLE_EQ(open.PadLeft, 72);
  EXPECT_DOUBLE_EQ(open.PadBottom, 26);
  EXPECT_FALSE(open.Top);
}

TEST(StageNumbers, VisibleDesktopTooSmallUsesTheWholeStage) {
  StageNumbers n = Numbers({});
  n.SetCamera({0.05, {0, 0}});  // 85 x 53 of desktop
  n.SetVisibleDesktop(980, 420);
  EXPECT_EQ(n.VisibleDesktop(), (Box{0, 0, 980, 420}));
}

TEST(StageNumbers, SidewaysWheelStepsPastFiftyThenRests) {
  StageNumbers n;
  EXPECT_EQ(n.Wheel(50, 0), std::nullopt);
  EXPECT_EQ(n.Wheel(1, 10), 1);
  EXPECT_EQ(n.Wheel(120, 200), std::nullopt);  // swallowed within 420 ms
  EXPECT_EQ(n.Wheel(-120, 429), std::nullopt);
  EXPECT_EQ(n.Wheel(-120, 430), -1);
}

TEST(StageNumbers, DescribeIsInvariantWhateverTheLocale) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  std::string saved = before ? before : "C";
  bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  StageNumbers n = Numbers({});
  n.SetCamera({0.37654, {12.25, 3.5}});
  StageNumbers::Facts facts;
  facts.ElementWidth = 980.5;
  facts.ElementHeight = 420;
  facts.Preview = true;
  facts.Pill = Box{418, 1, 44, 22};
  facts.Team = Box{};
  facts.Title = "Top";
  facts.Tip1 = "a";
  facts.Tip2 = "b";
  std::string line = n.Describe(facts);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(line,
            "stage 980.5x420 (root height NaN); display 1706.7x1066.7 DIP; place Top; size 1; "
            "camera x0.377 at (12.3, 3.5); pill 44x22 at (418, 1); team 0x0 at (0, 0); panel "
            "closed; island []; marks none; title \"Top\"; line \"\"; tip \"a / b\"; caption "
            "\"\"; arrows hidden")
      << (german ? "under de_DE" : "C locale");
}

}  // namespace
}  // namespace oskel::settings
