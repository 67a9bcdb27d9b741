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

// A picture of one value throughout is no picture of a page, whatever the
// value; a single pixel unlike the rest makes it one.
TEST(CapturePlan, APictureOfOneValueThroughoutIsNoPicture) {
  auto filled = [](std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
    auto p = rig::comp::Pixels::Make(1920, 1080);
    for (std::size_t i = 0; i < p.Bgra->size(); i += 4) {
      (*p.Bgra)[i] = b;
      (*p.Bgra)[i + 1] = g;
      (*p.Bgra)[i + 2] = r;
      (*p.Bgra)[i + 3] = a;
    }
    return p;
  };
  EXPECT_EQ(CapturePlan::NotAPicture(filled(0, 0, 0, 0)),
            "every pixel of its 1920 x 1080 is transparent");
  EXPECT_EQ(CapturePlan::NotAPicture(filled(0, 0, 0, 255)),
            "every pixel of its 1920 x 1080 is red 0, green 0, blue 0, alpha 255");
  EXPECT_EQ(CapturePlan::NotAPicture(filled(243, 243, 243, 255)),
            "every pixel of its 1920 x 1080 is red 243, green 243, blue 243, alpha 255");
  EXPECT_EQ(CapturePlan::NotAPicture(rig::comp::Pixels{}), "it has no pixels");
  rig::comp::Pixels short_ = filled(0, 0, 0, 0);
  short_.Height = 2000;  // more rows than its bytes hold
  EXPECT_EQ(CapturePlan::NotAPicture(short_), "it has no pixels");
  // One pixel of text on the ground, at either end, makes a picture.
  for (std::size_t at : {std::size_t{0}, std::size_t{1920 * 1080 - 1}}) {
    auto page = filled(243, 243, 243, 255);
    (*page.Bgra)[at * 4] = 20;
    EXPECT_EQ(CapturePlan::NotAPicture(page), std::nullopt) << at;
  }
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
