#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "common/displays/display_choices.h"
#include "island/desktop/desktop_facts.h"

namespace oskel::island {
namespace {

// Under Wine the one monitor is the X screen (scripts/test_windows runs a
// 1920x1080 Xvfb): the list must say what the system metrics say, and the
// display keys must name the same devices.
TEST(DesktopFactsWindows, TheDisplaysAreTheScreensTheSystemShowsWithTheirKeys) {
  auto displays = DesktopFacts::Displays();
  ASSERT_FALSE(displays.empty());
  ASSERT_EQ(static_cast<int>(displays.size()), ::GetSystemMetrics(SM_CMONITORS));
  int primaries = 0;
  for (const auto& [display, handle] : displays) {
    EXPECT_NE(handle, 0u) << "the monitor's handle";
    EXPECT_FALSE(display.Device.empty());
    EXPECT_GE(display.Dpi, 96);
    EXPECT_GE(display.Work.Left, display.Bounds.Left);
    EXPECT_LE(display.Work.Right, display.Bounds.Right);
    EXPECT_GE(display.Work.Top, display.Bounds.Top);
    EXPECT_LE(display.Work.Bottom, display.Bounds.Bottom);
    EXPECT_GT(DesktopFacts::RefreshRate({}, display.Bounds), 0);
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

  XDisplayConfiguration configuration;
  auto keys = common::DisplayKeys::Current(configuration);
  ASSERT_FALSE(keys.empty());
  bool named = false;
  for (const auto& [device, key] : keys) named = named || device == displays[0].first.Device;
  EXPECT_TRUE(named) << displays[0].first.Device;
}

}  // namespace
}  // namespace oskel::island
