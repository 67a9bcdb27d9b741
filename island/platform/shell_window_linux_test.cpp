#include <gtest/gtest.h>

#include <algorithm>

#include "island/platform/shell_window.h"
#include "island/platform/xvfb_linux_test_support.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace oskel::island {
namespace {

// The smallest tray manager: owns the selection, announces itself, and
// records the dock requests it receives.
struct FakeTray {
  Display* c;
  Window w = 0;
  explicit FakeTray(Display* client) : c(client) {
    w = XCreateSimpleWindow(c, DefaultRootWindow(c), 0, 0, 1, 1, 0, 0, 0);
    testing::AnnounceManager(c, XInternAtom(c, "_NET_SYSTEM_TRAY_S0", False), w);
    XSync(c, False);
  }
  ~FakeTray() {
    XDestroyWindow(c, w);
    XSync(c, False);
  }
  // The icon windows asked to dock, in order.
  std::vector<Window> Requests() {
    std::vector<Window> out;
    XEvent e;
    Atom opcode = XInternAtom(c, "_NET_SYSTEM_TRAY_OPCODE", False);
    while (XCheckTypedWindowEvent(c, w, ClientMessage, &e))
      if (e.xclient.message_type == opcode && e.xclient.data.l[1] == 0)
        out.push_back(static_cast<Window>(e.xclient.data.l[2]));
    return out;
  }
};

TEST(ShellWindowX11, DocksWithXEmbedAndComesBackWithANewTray) {
  OSKEL_START_XVFB(server);
  std::vector<std::string> log;
  auto x =
      DisplayConnection::Open(server.Name(), [&](const std::string& line) { log.push_back(line); });
  ASSERT_TRUE(x);
  std::vector<std::string> calls;
  ShellCallbacks cb;
  cb.LayoutChanged = [&](const std::string& why) { calls.push_back(why); };
  cb.QuitRequested = [&] { calls.push_back("quit"); };
  ShellWindow shell(*x, cb, common::Language::English);
  auto pump = [&] {
    x->Sync();
    XSync(server.Client(), False);
    x->Sync();
    x->ProcessPending();
    x->Sync();
  };

  // No tray running: no icon and one line, however often it is asked.
  shell.Create();
  pump();
  EXPECT_FALSE(shell.TrayAdded());
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "tray icon not added (no taskbar yet, or it did not answer)"),
            1);

  // A tray starts: the icon docks with the XEmbed handshake.
  {
    FakeTray tray(server.Client());
    pump();
    EXPECT_TRUE(shell.TrayAdded());
    ASSERT_NE(shell.IconHandle(), 0u);
    std::vector<Window> requests;
    ASSERT_TRUE(testing::PumpUntil(pump, [&] {
      auto r = tray.Requests();
      requests.insert(requests.end(), r.begin(), r.end());
      return !requests.empty();
    }));
    EXPECT_EQ(requests, std::vector<Window>{static_cast<Window>(shell.IconHandle())});
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Atom info = XInternAtom(server.Client(), "_XEMBED_INFO", False);
    ASSERT_EQ(XGetWindowProperty(server.Client(), shell.IconHandle(), info, 0, 2, False, info,
                                 &type, &format, &count, &after, &data),
              Success);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(reinterpret_cast<long*>(data)[1], 1) << "mapped";
    XFree(data);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "tray restarted"), calls.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "tray icon added on a later try"), log.end());

    shell.SetTip("Oskel — Characters are missing. Reinstall Oskel to repair it.");
    x->Sync();
    char* name = nullptr;
    XFetchName(server.Client(), shell.IconHandle(), &name);
    ASSERT_TRUE(name);
    EXPECT_EQ(std::string(name), shell.Tip());
    XFree(name);
  }
  // The tray went away; a new one takes the icon back.
  pump();
  EXPECT_FALSE(shell.TrayAdded());
  FakeTray again(server.Client());
  pump();
  EXPECT_TRUE(shell.TrayAdded());
  EXPECT_TRUE(testing::PumpUntil(pump, [&] { return !again.Requests().empty(); }));

  // The menu opens as a window of its own, drawn, and acts on a choice.
  shell.ShowMenu(1800, 1000);
  pump();
  ASSERT_NE(shell.MenuHandle(), 0u);
  XWindowAttributes a{};
  XGetWindowAttributes(server.Client(), shell.MenuHandle(), &a);
  EXPECT_EQ(a.map_state, IsViewable);
  EXPECT_LE(a.x + a.width, 1920) << "kept on the screen";
  EXPECT_LE(a.y + a.height, 1080);
  EXPECT_EQ(shell.MenuRows().size(), 6u);
  shell.ChooseFromMenu(9);
  EXPECT_EQ(shell.MenuHandle(), 0u);
  EXPECT_EQ(calls.back(), "quit");
  shell.ShowMenu(10, 10);
  shell.ChooseFromMenu(0);  // clicked away
  EXPECT_EQ(calls.back(), "quit");
  // Dismissed, as a quit from another launch does: closed, nothing chosen.
  shell.ShowMenu(10, 10);
  shell.DismissMenu();
  pump();
  EXPECT_EQ(shell.MenuHandle(), 0u);
  EXPECT_TRUE(shell.MenuRows().empty());
  shell.DismissMenu();  // none open
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "quit"), 1);

  // Desktop notices become layout callbacks.
  Display* c = server.Client();
  long area[4] = {0, 0, 1920, 1040};
  XChangeProperty(c, DefaultRootWindow(c), XInternAtom(c, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(area), 4);
  pump();
  EXPECT_EQ(calls.back(), "work area change");

  shell.RemoveTray();
  EXPECT_FALSE(shell.TrayAdded());
  EXPECT_EQ(shell.IconHandle(), 0u);
}

// As GTK's socket docks an icon (trayer, and the trays built on it): in a
// slot as thick as the tray and as wide as the icon's minimum size hint, or
// 1 px wide without one, sized again whenever the hints change.
TEST(ShellWindowX11, TheIconIsSizedByItsHintsToASquareAtTheTraysThickness) {
  OSKEL_START_XVFB(server);
  auto x = DisplayConnection::Open(server.Name(), [](const std::string&) {});
  ASSERT_TRUE(x);
  ShellWindow shell(*x, ShellCallbacks{}, common::Language::English);
  Display* c = server.Client();
  auto pump = [&] {
    x->Sync();
    XSync(c, False);
    x->ProcessPending();
    x->Sync();
  };
  FakeTray tray(c);
  shell.Create();
  pump();
  ASSERT_TRUE(shell.TrayAdded());
  const auto icon = static_cast<Window>(shell.IconHandle());
  const int thickness = 30;
  Window slot = XCreateSimpleWindow(c, DefaultRootWindow(c), 0, 0, 200, thickness, 0, 0, 0);
  XMapWindow(c, slot);
  XReparentWindow(c, icon, slot, 0, 0);
  auto hintedWidth = [&] {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(c, icon, &hints, &supplied) || !(hints.flags & PMinSize)) return 1;
    return std::max(1, hints.min_width);
  };
  int width = 0;
  for (int round = 0; round < 5 && hintedWidth() != width; ++round) {
    width = hintedWidth();
    XResizeWindow(c, icon, static_cast<unsigned>(width), thickness);
    XMapWindow(c, icon);
    for (int i = 0; i < 4; ++i) pump();
  }
  EXPECT_GE(width, 16);
  EXPECT_EQ(width, thickness) << "square at the tray's thickness";

  // Drawn at that size: the picture spans the slot, not a 16 px corner of it.
  int columns = 0;
  ASSERT_TRUE(testing::PumpUntil(pump,
                                 [&] {
                                   XImage* image =
                                       XGetImage(c, icon, 0, 0, static_cast<unsigned>(width),
                                                 thickness, AllPlanes, ZPixmap);
                                   if (!image) return false;
                                   const unsigned long ground = XGetPixel(image, 0, 0);
                                   columns = 0;
                                   for (int col = 0; col < width; ++col) {
                                     bool drawn = false;
                                     for (int row = 0; row < thickness; ++row)
                                       drawn |= XGetPixel(image, col, row) != ground;
                                     columns += drawn;
                                   }
                                   XDestroyImage(image);
                                   return columns > 20;
                                 }))
      << columns << " columns drawn";
}

}  // namespace
}  // namespace oskel::island

// fontconfig keeps its configuration for the life of the process (the menu
// sets its text with pango).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
