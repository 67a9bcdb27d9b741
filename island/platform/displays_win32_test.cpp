/*
 * Runs against the real desktop session, so it checks what holds on any machine with a monitor,
 * and that the monitor list and the display keys agree on device names.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/displays/display_choices.h"
#include "island/platform/displays.h"

namespace oskel::island {
namespace {

TEST(DisplaysWindows, MonitorsAndTheirKeys) {
  auto session = DisplayConnection::Open(std::nullopt, {});
  Displays displays(*session);
  auto now = displays.Current();
  ASSERT_FALSE(now.empty());
  const DisplayInfo& d = now[0].first;
  EXPECT_FALSE(d.Device.empty());
  EXPECT_GT(d.Bounds.Width(), 0);
  EXPECT_GE(d.Dpi, 96);
  EXPECT_NE(now[0].second, 0u) << "the monitor's handle";
  // The expected size, written like "1920x1080", is compared only with a single monitor, since
  // with several it would not say which one is meant.
  if (const char* screen = std::getenv("OSKEL_TEST_SCREEN"); screen && now.size() == 1) {
    EXPECT_EQ(std::to_string(d.Bounds.Width()) + "x" + std::to_string(d.Bounds.Height()), screen);
  }
  EXPECT_GT(displays.RefreshRate(d.Bounds), 0);
  // Finding the prefix at position 0 means the text starts with it, whether or not a taskbar was
  // found.
  EXPECT_EQ(displays.TaskbarText().rfind("taskbar: ", 0), 0u);

  // The display keys name the same devices as the monitors.
  XDisplayConfiguration configuration(*session);
  auto keys = common::DisplayKeys::Current(configuration);
  ASSERT_FALSE(keys.empty());
  bool named = false;
  for (const auto& [device, key] : keys) named = named || device == d.Device;
  EXPECT_TRUE(named) << d.Device;
}

}  // namespace
}  // namespace oskel::island
