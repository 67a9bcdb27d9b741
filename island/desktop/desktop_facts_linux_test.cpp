#include <gtest/gtest.h>

#include "common/displays/display_choices.h"
#include "island/desktop/desktop_facts.h"
#include "island/platform/display_connection.h"
#include "island/platform/xvfb_linux_test_support.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/Xatom.h>

namespace oskel::island {
namespace {

TEST(DesktopFactsX11, MonitorsWorkAreaAndDpi) {
  OSKEL_START_XVFB(server);
  auto x = DisplayConnection::Open(server.Name(), {});
  ASSERT_TRUE(x);
  DesktopHandle desktop = x->Desktop();
  auto now = DesktopFacts::Displays(desktop);
  ASSERT_EQ(now.size(), 1u);
  const DisplayInfo& d = now[0].first;
  EXPECT_EQ(d.Bounds, (RectI{0, 0, 1920, 1080}));
  EXPECT_EQ(d.Work, d.Bounds) << "no work area published: the whole monitor";
  EXPECT_EQ(d.Dpi, 96);
  EXPECT_TRUE(d.IsPrimary || now.size() == 1);
  EXPECT_FALSE(d.Device.empty());
  EXPECT_GT(DesktopFacts::RefreshRate(desktop, d.Bounds), 0);
  EXPECT_EQ(DesktopFacts::TaskbarText(desktop), "taskbar: unknown");

  // A desktop publishes a work area less a 32-pixel bar at the top, and a DPI.
  Display* c = server.Client();
  long area[8] = {0, 32, 1920, 1048, 0, 0, 1, 1};
  long currentDesktop = 0;
  XChangeProperty(c, DefaultRootWindow(c), XInternAtom(c, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(area), 8);
  XChangeProperty(c, DefaultRootWindow(c), XInternAtom(c, "_NET_CURRENT_DESKTOP", False),
                  XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&currentDesktop), 1);
  const char resources[] = "Xft.dpi:\t144\n";
  XChangeProperty(c, DefaultRootWindow(c), XInternAtom(c, "RESOURCE_MANAGER", False), XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources),
                  sizeof resources - 1);
  XSync(c, False);
  auto again = DesktopFacts::Displays(desktop);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].first.Work, (RectI{0, 32, 1920, 1080}));
  EXPECT_EQ(again[0].first.Dpi, 144);

  // Placed from what the server says: below the bar at scale 1.5.
  auto placed = Placement::Place({again[0].first}, "primary", 1, {}, 524);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->Window, (RectI{300, 32, 1620, 932}));

  // The display keys name the same device as the monitor.
  XDisplayConfiguration configuration(desktop);
  auto keys = common::DisplayKeys::Current(configuration);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.begin()->first, d.Device);
}

}  // namespace
}  // namespace oskel::island
