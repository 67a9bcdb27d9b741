/*
 * Checks the size arithmetic directly, then runs the X11 window against a virtual server. A second
 * client connection sets the DPI resource and inspects the result from outside, so requests on
 * both connections must be synchronized before each look.
 */
#include <gtest/gtest.h>

#include "island/platform/placeholder_window.h"
#include "island/platform/xvfb_linux_test_support.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace oskel::island {
namespace {

TEST(PlaceholderWindow, SizesFollowTheDpi) {
  // The font size is 96 * 10 / 72 = 13.33, rounded to 13; at 144 DPI it is exactly 20.
  EXPECT_EQ(PlaceholderWindow::MetricsAt(96), (PlaceholderWindow::Metrics{460, 200, 24, 13}));
  EXPECT_EQ(PlaceholderWindow::MetricsAt(144), (PlaceholderWindow::Metrics{690, 300, 36, 20}));
  EXPECT_EQ(PlaceholderWindow::MetricsAt(0), PlaceholderWindow::MetricsAt(96));
}

TEST(PlaceholderWindowX11, ShownOnceRecreatedAfterClosing) {
  OSKEL_START_XVFB(server);
  auto x = DisplayConnection::Open(server.Name(), {});
  ASSERT_TRUE(x);
  Display* c = server.Client();
  const char resources[] = "Xft.dpi: 144\n";
  // Must be in place before the first Show, which reads the DPI when it creates the window. The
  // length leaves out the terminating NUL.
  XChangeProperty(c, DefaultRootWindow(c), XInternAtom(c, "RESOURCE_MANAGER", False), XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources),
                  sizeof resources - 1);
  XSync(c, False);
  PlaceholderWindow window(
      *x, "Oskel",
      "This copy of Oskel is missing its settings window. Reinstall Oskel to get it back.");
  window.Show();
  auto first = window.Handle();
  window.Show();
  EXPECT_EQ(window.Handle(), first) << "the same window comes forward";
  // Pushes each connection's requests to the server in turn, then runs the window's handlers on
  // whatever events have arrived.
  auto pump = [&] {
    x->Sync();
    XSync(c, False);
    x->Sync();
    x->ProcessPending();
    x->Sync();  // what the handlers drew is on the server before the test looks
  };
  pump();
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(c, first, &a));
  EXPECT_EQ(a.width, 690);
  EXPECT_EQ(a.height, 300);
  EXPECT_EQ(a.map_state, IsViewable);
  char* title = nullptr;
  XFetchName(c, first, &title);
  ASSERT_TRUE(title);
  EXPECT_STREQ(title, "Oskel");
  XFree(title);

  // Some text is drawn inside the margin, nothing in it.
  XImage* image = XGetImage(c, first, 0, 0, 690, 300, AllPlanes, ZPixmap);
  ASSERT_TRUE(image);
  int dark = 0, darkInMargin = 0;
  for (int y = 0; y < 300; ++y)
    for (int px = 0; px < 690; ++px)
      if ((XGetPixel(image, px, y) & 0xFF) < 128) {
        // The text is black on white, so a low byte under 128 marks a glyph pixel and skips faint
        // antialiased edges.
        ++dark;
        // 36 is the margin at 144 DPI. Only the left and top bands are checked.
        if (px < 36 || y < 36) ++darkInMargin;
      }
  XDestroyImage(image);
  EXPECT_GT(dark, 200);
  EXPECT_EQ(darkInMargin, 0);

  // The caption's close button.
  testing::AskToClose(c, first);
  // The close request is only an event until the handler runs here and destroys the window.
  pump();
  EXPECT_FALSE(window.Exists());
  window.Show();
  EXPECT_TRUE(window.Exists());
  // Only a live handle is required; it is not compared with the first one.
  EXPECT_NE(window.Handle(), 0u);
}

}  // namespace
}  // namespace oskel::island
