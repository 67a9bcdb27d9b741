#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "island/desktop/desktop_facts.h"

namespace oskel::island {
namespace {

// Under Wine the one monitor is the X screen (scripts/test_windows runs a
// 1920x1080 Xvfb): the list must say what the system metrics say.
TEST(DesktopFactsWindows, TheDisplaysAreTheScreensTheSystemShows) {
  auto displays = DesktopFacts::Displays();
  ASSERT_FALSE(displays.empty());
  ASSERT_EQ(static_cast<int>(displays.size()), ::GetSystemMetrics(SM_CMONITORS));
  int primaries = 0;
  for (const auto& [display, handle] : displays) {
    EXPECT_NE(handle, 0u);
    EXPECT_FALSE(display.Device.empty());
    EXPECT_GE(display.Dpi, 96);
    EXPECT_GE(display.Work.Left, display.Bounds.Left);
    EXPECT_LE(display.Work.Right, display.Bounds.Right);
    EXPECT_GE(display.Work.Top, display.Bounds.Top);
    EXPECT_LE(display.Work.Bottom, display.Bounds.Bottom);
    if (!display.IsPrimary) continue;
    ++primaries;
    EXPECT_EQ(display.Bounds.Left, 0);
    EXPECT_EQ(display.Bounds.Top, 0);
    EXPECT_EQ(display.Bounds.Width(), ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(display.Bounds.Height(), ::GetSystemMetrics(SM_CYSCREEN));
    // The test run says the size of the screen it made.
    if (const char* screen = std::getenv("OSKEL_TEST_SCREEN")) {
      EXPECT_EQ(
          std::to_string(display.Bounds.Width()) + "x" + std::to_string(display.Bounds.Height()),
          screen);
    }
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(DesktopFacts::TaskbarText().rfind("taskbar: ", 0), 0u);
}

}  // namespace
}  // namespace oskel::island
