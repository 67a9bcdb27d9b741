// The island program on a private X server: its window is there, lets
// clicks through to the window below and stays above a normal window.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/platform/xvfb_linux_test_support.h"

namespace oskel::island {
namespace {
using base::testing::ChildProcess;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for `done`, pumping nothing: the island is another process. The
// bound only ends a test whose event never comes.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The island's visual window: mapped, override-redirect, 32 bits deep.
Window islandWindow(Display* d, XWindowAttributes& found) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  Window island = 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
        a.depth == 32 && a.c_class == InputOutput) {
      island = children[i];
      found = a;
    }
  }
  if (children) XFree(children);
  return island;
}

std::ptrdiff_t level(Display* d, Window w) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  std::ptrdiff_t at = -1;
  for (unsigned i = 0; i < n; ++i)
    if (children[i] == w) at = i;
  if (children) XFree(children);
  return at;
}

TEST(IslandProgramX11, TheIslandShowsLetsClicksThroughAndStaysOnTop) {
  OSKEL_START_XVFB(server);
  Display* d = server.Client();
  base::testing::ScratchFolder root;
  ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-engine", "--no-window"};
  o.environment = {{"OSKEL_STATE_ROOT", root / "state"}, {"DISPLAY", server.Name()}};
  ChildProcess island(o);
  ASSERT_TRUE(eventually([&] { return slurp(root / "state/Logs/oskel.log").find("island shown") != std::string::npos; }))
      << slurp(root / "state/Logs/oskel.log");

  XWindowAttributes a{};
  Window visual = 0;
  ASSERT_TRUE(eventually([&] { return (visual = islandWindow(d, a)) != 0; }));
  EXPECT_GT(a.width, 1);

  // Its input shape is empty: it takes no click itself.
  int events = 0, errors = 0;
  int rects = -1, ordering = 0;
  XRectangle* list = XShapeGetRectangles(d, visual, ShapeInput, &rects, &ordering);
  if (list) XFree(list);
  EXPECT_EQ(rects, 0);

  // A normal window mapped over the island goes beneath it again...
  Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), a.x, a.y, a.width, a.height, 0, 0, 0);
  XSelectInput(d, other, ButtonPressMask);
  XMapRaised(d, other);
  XSync(d, False);
  EXPECT_TRUE(eventually([&] { return level(d, visual) > level(d, other); }))
      << slurp(root / "state/Logs/oskel.log");

  // ...and a click on an empty spot of the island reaches it.
  int major = 0, minor = 0;
  if (XTestQueryExtension(d, &events, &errors, &major, &minor)) {
    XTestFakeMotionEvent(d, -1, a.x + a.width / 2, a.y + 2, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XEvent e;
    EXPECT_TRUE(eventually([&] { return XCheckTypedWindowEvent(d, other, ButtonPress, &e) == True; }));
  }

  ChildProcess::Options quit = o;
  quit.arguments = {"--quit", "--wait"};
  EXPECT_EQ(ChildProcess(quit).waitForExit(120), 0);
  EXPECT_EQ(island.waitForExit(120), 0);
}

// Pixels of the island window that are not fully transparent.
int drawnPixels(Display* d, Window w, int width, int height) {
  XImage* image = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  int drawn = 0;
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) drawn += XGetPixel(image, x, y) != 0;
  XDestroyImage(image);
  return drawn;
}

TEST(IslandProgramX11, ACastDrawsItsCharactersAndAPointerOverOneEntersIt) {
  OSKEL_START_XVFB(server);
  Display* d = server.Client();
  base::testing::ScratchFolder root;
  ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = {"--no-engine", "--no-window", "--cast", "3", "--cast-state", "think"};
  o.environment = {{"OSKEL_STATE_ROOT", root / "state"}, {"DISPLAY", server.Name()}};
  ChildProcess island(o);
  auto log = [&] { return slurp(root / "state/Logs/oskel.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("island shown") != std::string::npos; })) << log();
  XWindowAttributes a{};
  Window visual = 0;
  ASSERT_TRUE(eventually([&] { return (visual = islandWindow(d, a)) != 0; }));
  EXPECT_TRUE(eventually([&] { return drawnPixels(d, visual, a.width, a.height) > 100; }));

  // The dump names the hit targets in DIPs; the island sits at scale 1 here.
  ChildProcess::Options dump = o;
  dump.arguments = {"--dump"};
  ASSERT_EQ(ChildProcess(dump).waitForExit(120), 0);
  ASSERT_TRUE(eventually([&] { return log().find("--- end of dump ---") != std::string::npos; }));
  std::string text = log();
  auto at = text.find("hit target ");
  ASSERT_NE(at, std::string::npos) << text;
  double x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + text.find('[', at), "[%lf,%lf %lfx%lf]", &x, &y, &w, &h), 4);
  int events = 0, errors = 0, major = 0, minor = 0;
  if (XTestQueryExtension(d, &events, &errors, &major, &minor)) {
    XTestFakeMotionEvent(d, -1, a.x + static_cast<int>(x + w / 2), a.y + static_cast<int>(y + h / 2), CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return log().find("pointer enter ") != std::string::npos; })) << log();
  }

  ChildProcess::Options quit = o;
  quit.arguments = {"--quit", "--wait"};
  EXPECT_EQ(ChildProcess(quit).waitForExit(120), 0);
  EXPECT_EQ(island.waitForExit(120), 0);
}

}  // namespace
}  // namespace oskel::island
