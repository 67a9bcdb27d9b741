/*
 * Checks placement against made-up displays, so no real screen is involved. Most tests go through
 * the local Place helper, which wraps an optional edge in the callback that Placement expects. The
 * usual display is 1920x1080 at 96 dpi, where one unit is one pixel and the expected numbers can
 * be worked out by hand.
 */
#include "island/logic/placement.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oskel::island {
namespace {

using common::ScreenEdge;

// The default work area leaves out 40 pixels at the bottom. AutoHideTop is not listed and so stays
// false.
DisplayInfo FullHd(RectI work = {0, 0, 1920, 1040}) {
  return {"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, work, 96, true};
}

std::optional<PlacementDecision> Place(std::vector<DisplayInfo> displays,
                                       std::optional<std::string> pref, double size = 1,
                                       std::optional<ScreenEdge> edge = std::nullopt,
                                       double panel = 524) {
  // Stays empty when no edge is given, which also covers the path where Placement::Place has no
  // callback to ask.
  Placement::EdgeOf edgeOf;
  if (edge) edgeOf = [edge](const DisplayInfo&) { return edge; };
  return Placement::Place(displays, pref, size, edgeOf, panel);
}

TEST(Placement, TopPlacementCases) {
  struct Case {
    const char* name;
    DisplayInfo display;
    double size;
    RectI window;
    double scale;
    // Only the end of the reason is compared, since the display and preference parts come before
    // it.
    const char* lastPart;
  };
  DisplayInfo topBar = FullHd({0, 48, 1920, 1080});
  // A gap of exactly 2 fails the "more than 2" test, so the window still starts at 0.
  DisplayInfo twoPixels = FullHd({0, 2, 1920, 1080});
  DisplayInfo autoHide = FullHd({0, 48, 1920, 1080});
  autoHide.AutoHideTop = true;
  // The area is 600 wide, which caps the 880 window; centring gives 100 + 300 - 300 = 100.
  DisplayInfo narrow = FullHd({100, 0, 700, 1040});
  DisplayInfo noWork = FullHd({0, 0, 0, 0});
  const Case cases[] = {
      {"taskbar at the bottom", FullHd(), 1, {520, 0, 1400, 600}, 1, "top edge"},
      {"docked bar at the top", topBar, 1, {520, 48, 1400, 648}, 1, "top below a docked bar"},
      {"two pixels is no bar", twoPixels, 1, {520, 0, 1400, 600}, 1, "top edge"},
      {"auto-hide bar", autoHide, 1, {520, 0, 1400, 600}, 1, "top edge (auto-hide bar at top)"},
      {"narrow work area", narrow, 1, {100, 0, 700, 600}, 1, "top edge"},
      {"no work area uses the bounds", noWork, 1, {520, 0, 1400, 600}, 1, "top edge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Place({c.display}, "primary", c.size);
    // Stops the test here, before the checks below dereference an empty result.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Window, c.window);
    EXPECT_DOUBLE_EQ(d->Scale, c.scale);
    EXPECT_FALSE(d->FellBack);
    EXPECT_FALSE(d->Edge);
    EXPECT_TRUE(d->Reason.ends_with(c.lastPart)) << d->Reason;
  }
  auto d = Place({FullHd()}, "primary");
  EXPECT_EQ(d->Reason,
            "\\\\.\\DISPLAY1 (primary) [0,0 1920x1080] work [0,0 1920x1040] 96 dpi; preference "
            "'primary'; top edge");
  EXPECT_DOUBLE_EQ(d->WidthDip, 880);
  EXPECT_DOUBLE_EQ(d->HeightDip, 600);
}

TEST(Placement, SizeIsHeldSoThePanelFits) {
  DisplayInfo small{"D", {0, 0, 1920, 800}, {0, 0, 1920, 800}, 96, true};
  auto d = Place({small}, std::nullopt, 2);
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->Scale, 800.0 / 489, 1e-12);
  EXPECT_DOUBLE_EQ(d->Size, 2);
  // The scale of 800 / 489 is 163.6% of the display's own, rounded to 164.
  EXPECT_TRUE(d->Reason.ends_with("; size 200%; held to 164% so the opened panel fits"))
      << d->Reason;
  EXPECT_EQ(d->Window.Height(), 800);  // 600 × 1.636 is more than the room
  // A bad size or panel width counts as 1 and 524.
  auto bad = Place({FullHd()}, "", std::nan(""), std::nullopt, -3);
  EXPECT_EQ(bad->Window, (RectI{520, 0, 1400, 600}));
  EXPECT_DOUBLE_EQ(bad->Size, 1);
  // 144 dpi: scale 1.5.
  DisplayInfo hiDpi{"H", {0, 0, 2880, 1620}, {0, 0, 2880, 1580}, 144, true};
  auto h = Place({hiDpi}, "");
  EXPECT_DOUBLE_EQ(h->Scale, 1.5);
  // The width is 880 × 1.5 = 1320 and the height 600 × 1.5 = 900; the left edge is 1440 - 660 =
  // 780.
  EXPECT_EQ(h->Window, (RectI{780, 0, 2100, 900}));
}

TEST(Placement, ChoosesTheDisplay) {
  DisplayInfo right{"RIGHT", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 96, false};
  DisplayInfo left = FullHd();
  left.Device = "LEFT";
  // The right-hand display is listed first, so "1" finds LEFT only if the displays are sorted, and
  // the default finds it only through the primary flag.
  std::vector<DisplayInfo> two{right, left};
  struct Case {
    std::optional<std::string> pref;
    const char* device;
    bool fellBack;
  } cases[] = {
      {std::nullopt, "LEFT", false},
      {"", "LEFT", false},
      {" PRIMARY ", "LEFT", false},
      {"1", "LEFT", false},
      {" +2 ", "RIGHT", false},
      {"3", "LEFT", true},
      {"0", "LEFT", true},
      {"-1", "LEFT", true},
      {"right", "RIGHT", false},
      {"nowhere", "LEFT", true},
      {"99999999999999999999", "LEFT", true},
  };
  // "0", "-1" and "3" parse as numbers but are out of range. The twenty nines are too long for a
  // number, get compared as a device name and match none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pref.value_or("<none>"));
    auto [d, fell] = Placement::Choose(two, c.pref);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Device, c.device);
    EXPECT_EQ(fell, c.fellBack);
  }
  auto fell = Place(two, "3");
  EXPECT_TRUE(fell->FellBack);
  EXPECT_NE(fell->Reason.find("; preference '3' not found, primary instead; "), std::string::npos);
  // No primary flag: the first display stands in.
  right.IsPrimary = left.IsPrimary = false;
  EXPECT_EQ(Placement::Choose({right, left}, "primary").first->Device, "RIGHT");
  // No displays means no decision at all, rather than a fallback.
  EXPECT_FALSE(Place({}, "primary"));
}

TEST(Placement, EdgePlacements) {
  auto r = Place({FullHd()}, "primary", 1, ScreenEdge::Right);
  // The left edge is 1920 - 720 = 1200, and the height is that of the work area, not the display.
  EXPECT_EQ(r->Window, (RectI{1200, 0, 1920, 1040}));
  EXPECT_EQ(r->Edge, ScreenEdge::Right);
  EXPECT_TRUE(r->Reason.ends_with("; right edge"));
  auto l = Place({FullHd()}, "primary", 1, ScreenEdge::Left);
  EXPECT_EQ(l->Window, (RectI{0, 0, 720, 1040}));
  auto b = Place({FullHd()}, "primary", 1.5, ScreenEdge::Bottom);
  // The height is 600 × 1.5 = 900, so the top is 1040 - 900 = 140, across the full width.
  EXPECT_EQ(b->Window, (RectI{0, 140, 1920, 1040}));
  EXPECT_DOUBLE_EQ(b->Scale, 1.5);
  EXPECT_TRUE(b->Reason.ends_with("; bottom edge; size 150%"));
  EXPECT_DOUBLE_EQ(b->HeightDip, 600);
}

TEST(Placement, OnlyWhatMovesTheWindowIsAChange) {
  auto a = *Place({FullHd()}, "primary");
  EXPECT_TRUE(Placement::Changed(std::nullopt, a));
  auto b = a;
  // These four fields describe the decision without moving the window, so changing them all must
  // go unnoticed.
  b.Reason = "other";
  b.FellBack = true;
  b.Size = 2;
  b.WidthDip = 1;
  EXPECT_FALSE(Placement::Changed(a, b));
  // Below the 1e-9 tolerance, so it passes as rounding noise.
  b.Scale += 1e-10;
  EXPECT_FALSE(Placement::Changed(a, b));
  for (int i = 0; i < 4; ++i) {
    // Each pass starts from a fresh copy and alters one field, which shows that this field alone
    // is enough.
    auto c = a;
    if (i == 0) c.Window.Left = 1;
    if (i == 1) c.Display.Dpi = 120;
    if (i == 2) c.Edge = ScreenEdge::Left;
    if (i == 3) c.Scale = 1.01;
    EXPECT_TRUE(Placement::Changed(a, c)) << i;
  }
}

TEST(Placement, RecordTexts) {
  auto d = *Place({FullHd()}, "primary");
  EXPECT_EQ(d.Display.Text(),
            "DisplayInfo { Device = \\\\.\\DISPLAY1, Bounds = [0,0 1920x1080], Work = [0,0 "
            "1920x1040], Dpi = 96, "
            "IsPrimary = True, AutoHideTop = False, Scale = 1 }");
  EXPECT_TRUE(d.Text().starts_with("PlacementDecision { Display = DisplayInfo { "));
  // The two spaces after "Edge =" are expected: a top placement has no edge, and its name is empty
  // text.
  EXPECT_TRUE(
      d.Text().ends_with(", Scale = 1, Window = [520,0 880x600], WidthDip = 880, HeightDip = 600, "
                         "FellBack = False, Reason = " +
                         d.Reason + ", Size = 1, Edge =  }"))
      << d.Text();
}

}  // namespace
}  // namespace oskel::island
