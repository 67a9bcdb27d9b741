/*
 * Checks the placement arithmetic with made-up displays and the saved place with a real file in a
 * scratch folder, so no screen or window is needed. Expected rectangles are written out in pixels,
 * so a change to the default size, the minimum or the rounding shows up here. The Restore and
 * Nearest tables name each case, and that name is printed on failure.
 */
#include "settings/logic/window_place.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"

namespace oskel::settings {
namespace {

// Primary unless told otherwise, so the single-display cases needn't say so.
WindowMonitor monitor(PixelRect work, double scale, bool primary = true) {
  return WindowMonitor{work, scale, primary};
}

TEST(WindowPlacement, RestoreFitsThePlaceToTheDisplaysNow) {
  const PixelRect hd{0, 0, 1920, 1040};
  struct Case {
    const char* what;
    std::optional<WindowPlace> place;
    std::vector<WindowMonitor> monitors;
    WindowPlacement::Opening expected;
  };
  // The default of 1100 x 720 is centred on `hd` at (1920 - 1100) / 2 = 410 and (1040 - 720) / 2 =
  // 160. In the doubling case the ratio is 2 / 1.5, so 1650 gives 2200, while 1080 gives 1440 and
  // is cut to 1400. In the case with two displays, 20 columns lie on the first and 980 on the
  // second, so the second wins. Its scale makes 1000 x 700 into 1250 x 875, and x moves from 1900
  // to its left edge at 1920.
  const Case cases[] = {
      {"1650 x 1080 noted at 1.5 keeps its DIP size at 1",
       WindowPlace{{100, 0, 1650, 1080}, 1.5, false},
       {monitor(hd, 1)},
       {false, {100, 0, 1100, 720}}},
      {"at 2 it doubles, cut to the work area",
       WindowPlace{{0, 0, 1650, 1080}, 1.5, true},
       {monitor({0, 0, 3840, 1400}, 2)},
       {true, {0, 0, 2200, 1400}}},
      {"a display that is gone gives the default, never maximised",
       WindowPlace{{5000, 0, 1200, 800}, 1, true},
       {monitor(hd, 1)},
       {false, {410, 160, 1100, 720}}},
      {"larger than the work area is cut to it",
       WindowPlace{{-50, -50, 4000, 3000}, 1, false},
       {monitor(hd, 1)},
       {false, {0, 0, 1920, 1040}}},
      {"half off the right edge is pushed left",
       WindowPlace{{1500, 100, 1000, 700}, 1, false},
       {monitor(hd, 1)},
       {false, {920, 100, 1000, 700}}},
      {"never below the minimum",
       WindowPlace{{10, 10, 200, 100}, 1, false},
       {monitor(hd, 1)},
       {false, {10, 10, 760, 540}}},
      {"the display it overlaps most wins",
       WindowPlace{{1900, 0, 1000, 700}, 1, false},
       {monitor(hd, 1), monitor({1920, 0, 1920, 1040}, 1.25, false)},
       {false, {1920, 0, 1250, 875}}},
      {"no place", std::nullopt, {monitor(hd, 1)}, {false, {410, 160, 1100, 720}}},
      {"no display", WindowPlace{{0, 0, 800, 600}, 1, false}, {}, {false, {0, 0, 1100, 720}}},
  };
  for (const auto& c : cases) {
    auto got = WindowPlacement::Restore(c.place, c.monitors);
    EXPECT_EQ(got, c.expected) << c.what << ": " << got.Rect.Text();
  }
}

TEST(WindowPlacement, MinimumAndDefault) {
  EXPECT_EQ(WindowPlacement::Minimum(1.25, {0, 0, 1366, 728}), (WindowPlacement::Size{950, 675}));
  EXPECT_EQ(WindowPlacement::Minimum(1.25, {0, 0, 900, 600}), (WindowPlacement::Size{900, 600}));
  // An empty or negative work area still gives a size of one pixel each way.
  EXPECT_EQ(WindowPlacement::Minimum(1, {0, 0, 0, -5}), (WindowPlacement::Size{1, 1}));
  EXPECT_EQ(WindowPlacement::Default({monitor({0, 0, 1920, 1040}, 1)}, 1100, 720),
            (PixelRect{410, 160, 1100, 720}));
  // The first primary display, wherever it is in the list.
  EXPECT_EQ(
      WindowPlacement::Default(
          {monitor({-1920, 0, 1920, 1080}, 1, false), monitor({0, 0, 1000, 700}, 1)}, 1100, 720),
      (PixelRect{0, 0, 1000, 700}));
  EXPECT_EQ((PixelRect{100, 60, 1280, 800}).Text(), "1280 x 800 at (100, 60)");
  // Touching edges share no area, so a window that merely borders on a display is not on it.
  EXPECT_EQ((PixelRect{0, 0, 10, 10}).Overlap({10, 0, 10, 10}), 0);
  EXPECT_EQ((PixelRect{0, 0, 10, 10}).Overlap({5, 5, 10, 10}), 25);
  EXPECT_TRUE((PixelRect{0, 0, 10, 10}).Contains({0, 0, 10, 10}));
  // One pixel to the right is enough to stick out.
  EXPECT_FALSE((PixelRect{0, 0, 10, 10}).Contains({1, 0, 10, 10}));
}

TEST(WindowPlacement, TheDisplayAWindowIsOnAndAWindowCentredOnIt) {
  const std::vector<WindowMonitor> two{monitor({0, 0, 1920, 1040}, 1),
                                       monitor({1920, 0, 2560, 1400}, 2, false)};
  struct Case {
    const char* what;
    std::optional<PixelRect> window;
    std::size_t expected;
  };
  // The window across both displays spans 1800 to 2800, with 120 columns on the first and 880 on
  // the second.
  const Case cases[] = {
      {"on the second display", PixelRect{2000, 100, 800, 600}, 1},
      {"across both, mostly on the second", PixelRect{1800, 0, 1000, 700}, 1},
      {"off every display: the primary", PixelRect{9000, 0, 800, 600}, 0},
      {"not placed yet: the primary", std::nullopt, 0},
  };
  // Compares addresses, which shows that Nearest returns the caller's own element and not a copy.
  for (const auto& c : cases)
    EXPECT_EQ(WindowPlacement::Nearest(two, c.window), &two[c.expected]) << c.what;
  EXPECT_EQ(WindowPlacement::Nearest({}, PixelRect{0, 0, 10, 10}), nullptr);
  // 1100 x 720 DIPs at scale 2 on the second display, centred in its work area.
  EXPECT_EQ(WindowPlacement::Centred(two[1], 1100, 720), (PixelRect{2100, 0, 2200, 1400}));
}

TEST(WindowPlace, ParseTakesOnlyAWholeValidPlace) {
  const std::string good =
      R"({"x": -10, "y": 20, "width": 1280, "height": 800, "scale": 1.25, "maximised": true})";
  EXPECT_EQ(WindowPlace::Parse(good), (WindowPlace{{-10, 20, 1280, 800}, 1.25, true}));
  // Most rows change one value of a good place. A scale of 0.5 is the lowest accepted, 3000000000
  // doesn't fit 32 bits, and 1000001 does but is one past the coordinate limit. Sizes given as a
  // fraction or as text are refused, not converted.
  const std::pair<const char*, bool> cases[] = {
      {R"({"x":0,"y":0,"width":1,"height":1,"scale":0.5})", true},
      {R"({"x":0,"y":0,"width":1,"height":1,"scale":0.4})", false},
      {R"({"x":0,"y":0,"width":1,"height":1,"scale":9})", false},
      {R"({"x":0,"y":0,"width":0,"height":1,"scale":1})", false},
      {R"({"x":0,"y":0,"width":1280.5,"height":1,"scale":1})", false},
      {R"({"x":0,"y":0,"width":"1280","height":1,"scale":1})", false},
      {R"({"x":0,"y":0,"width":1,"height":1})", false},
      {R"({"x":3000000000,"y":0,"width":1,"height":1,"scale":1})", false},
      {R"({"x":1000001,"y":0,"width":1,"height":1,"scale":1})", false},
      {R"([1, 2])", false},
      {"garbage", false},
      {"", false},
  };
  for (auto [text, valid] : cases) EXPECT_EQ(WindowPlace::Parse(text).has_value(), valid) << text;
  // A wrongly typed "maximised" doesn't cost the whole place; it only reads as false.
  auto stringTrue =
      WindowPlace::Parse(R"({"x":0,"y":0,"width":9,"height":9,"scale":1,"maximised":"true"})");
  ASSERT_TRUE(stringTrue);
  EXPECT_FALSE(stringTrue->Maximised);
  // A hundred nested arrays must come back as no place, without an exception or a crash.
  std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_FALSE(WindowPlace::Parse(deep));
}

TEST(WindowPlace, SavedFileReadsBack) {
  base::testing::ScratchFolder root;
  // These values have exact binary forms, so the scale compares equal after its trip through text.
  WindowPlace place{{100, 60, 1280, 800}, 1.5, false};
  ASSERT_TRUE(WindowPlace::Save(place, root.path()));
  EXPECT_EQ(WindowPlace::Load(root.path()), place);
  // Fixes the file's exact text, including key order and CRLF line ends.
  EXPECT_EQ(place.ToJson(),
            "{\r\n  \"version\": 1,\r\n  \"x\": 100,\r\n  \"y\": 60,\r\n  \"width\": 1280,\r\n"
            "  \"height\": 800,\r\n  \"scale\": 1.5,\r\n  \"maximised\": false\r\n}");
  // Oversized: no place, and the file stays as it was.
  std::string big(1024 * 1024 + 1, ' ');
  root.write(WindowPlace::kFileName, big);
  EXPECT_FALSE(WindowPlace::Load(root.path()));
  EXPECT_EQ(std::filesystem::file_size(root / WindowPlace::kFileName), big.size());
}

TEST(Displays, FoundDisplaysAsEntriesAndMonitors) {
  // The first display has a 32-pixel strip outside its work area, which tells the two views apart:
  // the entry keeps the full 1440 height, the monitor the 1408 below the strip. The second lies
  // left of the origin, so its x is negative.
  std::vector<Displays::Found> found{
      {"DP-1", {0, 0, 2560, 1440}, {0, 32, 2560, 1408}, 144, true},
      {"HDMI-1", {-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}, 96, false}};
  auto entries = Displays::Current(found);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (common::DisplayEntry{"DP-1", 0, 0, 2560, 1440, 144, true}));
  auto monitors = Displays::Monitors(found);
  EXPECT_EQ(monitors[0], (WindowMonitor{{0, 32, 2560, 1408}, 1.5, true}));
  EXPECT_EQ(monitors[1].Scale, 1);
}

}  // namespace
}  // namespace oskel::settings
