#include "settings/logic/capture_plan.h"

#include <gtest/gtest.h>

namespace oskel::settings {
namespace {

TEST(CapturePlan, StatesNamesAndFullPictures) {
  EXPECT_EQ(CapturePlan::All().size(), 28u);
  auto kept = CapturePlan::Kept({"general-engine", "General", "today-off"});
  ASSERT_EQ(kept.size(), 2u);  // exact names, capture order
  EXPECT_EQ(kept[0], (CaptureState{"today-off", "today"}));
  EXPECT_EQ(kept[1], (CaptureState{"general-engine", "general"}));
  EXPECT_FALSE(kept[0].FullPicture());
  EXPECT_TRUE(kept[1].FullPicture());
  EXPECT_FALSE((CaptureState{"today-panel", "today"}).FullPicture());
  EXPECT_FALSE((CaptureState{"appearance", "appearance"}).FullPicture());

  auto prefix = CapturePlan::Prefix(std::string("t1"));
  EXPECT_EQ(CapturePlan::WindowFile(CapturePlan::Prefix(std::nullopt), "general-engine", "en",
                                    CapturePlan::ThemeWord(ElementTheme::Default)),
            "general-engine-en-system.png");
  EXPECT_EQ(CapturePlan::FullFile(prefix, "today-teams", CapturePlan::LanguageWord(true), "dark"),
            "t1-today-teams-zh-Hans-dark-full.png");
  EXPECT_EQ(CapturePlan::ScreenFile(prefix, "general", "en", "light"),
            "screen-t1-general-en-light.png");
}

TEST(CapturePlan, UnderlayKeepsOpaquePixelsAndFillsClearOnes) {
  auto p = rig::comp::Pixels::Make(3, 1);
  auto& b = *p.Bgra;
  // Clear, opaque red, half-covered white (premultiplied 128s).
  std::uint8_t in[] = {0, 0, 0, 0, 0, 0, 255, 255, 128, 128, 128, 128};
  std::copy(std::begin(in), std::end(in), b.begin());
  CapturePlan::Underlay(p, 243, 243, 243);
  std::uint8_t want[] = {243, 243, 243, 255, 0, 0, 255, 255, 249, 249, 249, 255};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(b[i], want[i]) << i;
}

// A display left of or above the primary one puts the virtual screen's
// origin at negative coordinates: the window's place in the grab is its
// screen place less that origin.
TEST(CapturePlan, AWindowsPlaceInAGrabOfTheVirtualScreen) {
  struct Case {
    PixelRect window;
    std::int32_t originX, originY;
    PixelRect want;
  } cases[] = {
      {{300, 200, 1100, 720}, 0, 0, {300, 200, 1100, 720}},           // one display
      {{300, 200, 1100, 720}, -1920, 0, {2220, 200, 1100, 720}},      // a display to the left
      {{-1500, 100, 1100, 720}, -1920, 0, {420, 100, 1100, 720}},     // the window on it
      {{10, -900, 1100, 720}, -2560, -1080, {2570, 180, 1100, 720}},  // left and above
      {{-2147483647 - 1, 0, 10, 10}, 100, 0, {-2147483647 - 1, 0, 10, 10}},  // no overflow
  };
  for (const auto& c : cases)
    EXPECT_EQ(CapturePlan::WithinGrab(c.window, c.originX, c.originY), c.want)
        << c.window.Text() << " origin " << c.originX << ", " << c.originY;
}

}  // namespace
}  // namespace oskel::settings
