/*
 * Runs the watch against a private X server, with a second client connection playing the window
 * manager. What that client maps, moves and writes on the root comes back to the watch as root
 * events, once both connections are synced and the pending events processed. Timers run on a
 * manual queue, so a check that is due later happens only when the test advances the time, and
 * decisions can be counted exactly.
 */
#include <gtest/gtest.h>

#include "island/platform/step_aside_watch.h"
#include "island/platform/xvfb_linux_test_support.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

// Xlib names a stacking mode "Above"; here it is the watch's operation.
#undef Above

namespace oskel::island {
namespace {

// Plays a window manager's part: windows with classes, states and types,
// and the stacking list and active window on the root.
struct Desktop {
  Display* c;
  explicit Desktop(Display* client) : c(client) {}
  Atom A(const char* name) { return XInternAtom(c, name, False); }
  // The windows carry no WM_STATE, so the watch's search for the client window falls back to the
  // window itself and reads these properties there.
  Window Make(const char* cls, int l, int t, int w, int h, std::vector<const char*> states = {},
              const char* type = nullptr) {
    Window win = XCreateSimpleWindow(c, DefaultRootWindow(c), l, t, w, h, 0, 0, 0);
    XClassHint hint{const_cast<char*>("app"), const_cast<char*>(cls)};
    XSetClassHint(c, win, &hint);
    std::vector<Atom> s;
    for (auto* name : states) s.push_back(A(name));
    // Xlib takes format 32 data as an array of C longs, which Atom matches, whatever the width on
    // the wire.
    if (!s.empty())
      XChangeProperty(c, win, A("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(s.size()));
    if (type) {
      Atom t = A(type);
      XChangeProperty(c, win, A("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&t), 1);
    }
    XMapWindow(c, win);
    return win;
  }
  // The last window is the topmost. The request may wait in the connection's buffer until Active
  // syncs, so call this first.
  void Stacking(std::vector<Window> bottomUp) {
    XChangeProperty(c, DefaultRootWindow(c), A("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(bottomUp.data()),
                    static_cast<int>(bottomUp.size()));
  }
  void Active(Window w) {
    XChangeProperty(c, DefaultRootWindow(c), A("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
    // Waits until the server has handled everything this client sent, the maps and the stacking
    // list included, before the watch reads through its own connection.
    XSync(c, False);
  }
};

TEST(StepAsideWatchX11, ReadsTheDesktopAndFollowsTheForeground) {
  OSKEL_START_XVFB(server);
  std::vector<std::string> log;
  auto x =
      DisplayConnection::Open(server.Name(), [&](const std::string& line) { log.push_back(line); });
  ASSERT_TRUE(x);
  Desktop d(server.Client());
  Window desktop = d.Make("nautilus-desktop", 0, 0, 1920, 1080, {}, "_NET_WM_WINDOW_TYPE_DESKTOP");
  Window editor = d.Make("gedit", 100, 100, 800, 600);
  Window panel = d.Make("panel", 0, 0, 1920, 32, {}, "_NET_WM_WINDOW_TYPE_DOCK");
  Window player =
      d.Make("mpv", 0, 0, 1920, 1080, {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE"});
  Window hidden = d.Make("minimised", 0, 0, 1920, 1080, {"_NET_WM_STATE_HIDDEN"});
  d.Stacking({desktop, hidden, editor, panel, player});
  d.Active(player);

  common::ManualDispatcherQueue queue;
  std::vector<StepAsideDecision> decisions;
  StepAsideWatch watch(
      *x, queue,
      [] {
        return std::optional<StepAsideWatch::Monitor>({1, {0, 0, 1920, 1080}});
      },
      [&](const StepAsideDecision& decision) { decisions.push_back(decision); });

  // The stacking list read from its end: player, panel, editor, hidden, desktop. The hidden window
  // counts because it is mapped; its state only marks it minimised.
  auto order = watch.ZOrder();
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0].Handle, player);
  EXPECT_EQ(order[0].ClassName, "mpv");
  EXPECT_TRUE(order[0].Topmost);
  EXPECT_FALSE(order[0].HasCaption);
  EXPECT_EQ(order[1].Role, WindowRole::Taskbar);
  EXPECT_EQ(order[2].Bounds, (RectI{100, 100, 900, 700}));
  EXPECT_TRUE(order[2].HasCaption);
  EXPECT_TRUE(order[3].Minimized);
  EXPECT_EQ(order[4].Role, WindowRole::Desktop);
  EXPECT_EQ(watch.Foreground(), player);

  watch.Start();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].Reason, "fullscreen window mpv [0,0 1920x1080] (foreground)");
  EXPECT_EQ(log.back(),
            "fullscreen here ON (start): fullscreen window mpv [0,0 1920x1080] (foreground); "
            "notification state "
            "Unknown; the island stays on top");

  // The player goes; the editor takes the foreground: a check at once, and
  // follow-ups 1, 3 and 8 s later.
  XUnmapWindow(server.Client(), player);
  d.Stacking({desktop, hidden, editor, panel});
  d.Active(editor);
  // The changed _NET_ACTIVE_WINDOW gives the immediate check; the unmap and the new list alone
  // would only start the quarter-second one.
  x->Sync();
  x->ProcessPending();
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[1].Reason, "top window gedit [100,100 800x600] is not fullscreen");
  queue.Advance(0.5);  // the unmap and restack were folded into that check
  EXPECT_EQ(decisions.size(), 2u);
  // Now 8.5 s have passed since the change, so the follow-ups at 1, 3 and 8 s are all done: 2 + 3
  // = 5.
  queue.Advance(8);
  EXPECT_EQ(decisions.size(), 5u);
  EXPECT_EQ(watch.Checks(), 5);
  queue.Advance(30);
  EXPECT_EQ(decisions.size(), 5u) << "nothing more at rest";
  // A window moving gives one check a quarter second later.
  XMoveWindow(server.Client(), editor, 120, 100);
  XMoveWindow(server.Client(), editor, 140, 100);
  XSync(server.Client(), False);
  x->Sync();
  x->ProcessPending();
  EXPECT_EQ(decisions.size(), 5u);
  // Past the quarter second, both moves share one check, which reads the position at that time:
  // 140, not 120.
  queue.Advance(0.3);
  EXPECT_EQ(decisions.size(), 6u);
  EXPECT_EQ(decisions.back().Reason, "top window gedit [140,100 800x600] is not fullscreen");
  EXPECT_NE(watch.Describe().find(
                "foreground gedit [140,100 800x600] max=False caption=True topmost=False"),
            std::string::npos)
      << watch.Describe();

  // Without a placement the watch decides nothing.
  StepAsideWatch unplaced(
      *x, queue, [] { return std::nullopt; },
      [&](const StepAsideDecision& decision) { decisions.push_back(decision); });
  // A monitor source that gives none ends the check before it is counted, so Last keeps its
  // initial value.
  unplaced.Start();
  EXPECT_EQ(unplaced.Last().Reason, "not checked yet");
  EXPECT_EQ(unplaced.Checks(), 0);
  watch.Dispose();
  unplaced.Dispose();
}

}  // namespace
}  // namespace oskel::island
