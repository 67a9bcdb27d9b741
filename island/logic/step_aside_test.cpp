/*
 * Checks three answers the island needs about the windows around it: whether to step aside for
 * something full screen, which window to rise above, and whether it may rise again so soon. Window
 * facts are built by hand, so no real desktop is involved. Decisions and plans take either a plain
 * list or a walk that hands out one window at a time, and the walk form shows how far the code
 * reads. The raise guard keeps state between calls, so its steps run in order.
 */
#include "island/logic/step_aside.h"

#include <gtest/gtest.h>

namespace oskel::island {
namespace {

// Rectangles are left, top, right, bottom: {100, 100, 900, 700} below is reported as 800x600 at
// 100,100.
const RectI kMonitor{0, 0, 1920, 1080};

// Sets only what a plain visible window needs; each test then turns on the one fact it is about.
WindowFacts Window(std::uint64_t handle, const char* cls, RectI bounds) {
  WindowFacts w;
  w.Handle = handle;
  w.ClassName = cls;
  w.Bounds = bounds;
  w.Visible = true;
  return w;
}

TEST(StepAside, DecisionRules) {
  auto full = Window(7, "mpv", kMonitor);
  auto maximised = Window(8, "Firefox", kMonitor);
  // It covers the whole monitor, yet being maximised with a caption keeps it from counting as full
  // screen.
  maximised.Maximized = maximised.HasCaption = true;
  auto small = Window(9, "xterm", {100, 100, 900, 700});
  // Shares the bounds and class of `small` but has its own handle, so a case can name it as the
  // foreground window. Topmost, it is passed over unless it is the foreground.
  auto overlay = small;
  overlay.Handle = 10;
  overlay.Topmost = true;
  auto desktop = Window(11, "nautilus", kMonitor);
  desktop.Role = WindowRole::Desktop;
  auto clickThrough = Window(12, "Overlay", kMonitor);
  clickThrough.ClickThrough = true;
  // Known as a taskbar by its class alone, while `dock` below is known by its role; both must be
  // skipped.
  auto taskbar = Window(13, "Shell_TrayWnd", kMonitor);
  auto dock = Window(14, "panel", kMonitor);
  dock.Role = WindowRole::Taskbar;
  auto tool = Window(15, "palette", kMonitor);
  tool.ToolWindow = true;
  auto hidden = full;
  hidden.Minimized = true;
  auto own = full;
  own.Own = true;
  // Starts at x 1920, where the monitor ends, so the two touch without sharing a pixel.
  auto elsewhere = Window(16, "mpv", {1920, 0, 3840, 1080});
  auto empty = Window(17, "x", {0, 0, 0, 1080});

  struct Case {
    const char* name;
    NotificationState state;
    std::uint64_t foreground;
    // Whether the foreground is on this monitor. For exclusive full screen, unknown counts as
    // here; only a plain false leaves the decision to the windows.
    std::optional<bool> here;
    std::vector<WindowFacts> windows;
    // Step aside or not, the reason, the deciding handle, and a flag that is true in the cases the
    // notification state settles without looking at windows.
    StepAsideDecision want;
  };
  const Case cases[] = {
      {"presentation with nothing on screen",
       NotificationState::PresentationMode,
       0,
       std::nullopt,
       {},
       {true, "presentation settings are on", 0, true}},
      {"exclusive full screen here",
       NotificationState::RunningD3DFullScreen,
       5,
       true,
       {},
       {true, "exclusive fullscreen (Direct3D) on this monitor", 5, true}},
      {"exclusive full screen, unknown where",
       NotificationState::RunningD3DFullScreen,
       5,
       std::nullopt,
       {},
       {true, "exclusive fullscreen (Direct3D) on this monitor", 5, true}},
      {"exclusive full screen on another monitor: the walk decides",
       NotificationState::RunningD3DFullScreen,
       5,
       false,
       {small},
       {false, "top window xterm [100,100 800x600] is not fullscreen", 9, false}},
      {"borderless full screen in front",
       NotificationState::AcceptsNotifications,
       7,
       true,
       {full},
       {true, "fullscreen window mpv [0,0 1920x1080] (foreground)", 7, false}},
      {"full screen, not foreground",
       NotificationState::Unknown,
       0,
       true,
       {full},
       {true, "fullscreen window mpv [0,0 1920x1080]", 7, false}},
      {"maximised with a caption",
       NotificationState::Unknown,
       8,
       true,
       {maximised},
       {false, "top window Firefox [0,0 1920x1080] is not fullscreen", 8, false}},
      {"topmost overlay passed over",
       NotificationState::Unknown,
       0,
       true,
       {overlay, full},
       {true, "fullscreen window mpv [0,0 1920x1080]", 7, false}},
      {"topmost foreground decides",
       NotificationState::Unknown,
       10,
       true,
       {overlay, full},
       {false, "top window xterm [100,100 800x600] is not fullscreen", 10, false}},
      {"desktop first",
       NotificationState::Unknown,
       0,
       true,
       {desktop, full},
       {false, "desktop", 11, false}},
      {"desktop by class",
       NotificationState::Unknown,
       0,
       true,
       {Window(3, "Progman", kMonitor)},
       {false, "desktop", 3, false}},
      {"skipped windows",
       NotificationState::Unknown,
       0,
       true,
       {clickThrough, taskbar, dock, tool, hidden, own, elsewhere, empty, full},
       {true, "fullscreen window mpv [0,0 1920x1080]", 7, false}},
      {"foreground tool window counts",
       NotificationState::Unknown,
       15,
       true,
       {tool},
       {true, "fullscreen window palette [0,0 1920x1080] (foreground)", 15, false}},
      {"nothing",
       NotificationState::Unknown,
       0,
       true,
       {taskbar},
       {false, "nothing on this monitor", 0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StepAside::Decide(c.state, c.foreground, c.here, kMonitor, c.windows).Text(),
              c.want.Text());
  }
}

// The list starts with the window nearest the island. A plan names the window to rise above and,
// if there is one, the passing window to stay beneath; with no cover there is no plan.
TEST(StepAside, RaisePlans) {
  const RectI island{520, 0, 1400, 600};
  // Overlaps the island's top 40 rows, but a taskbar alone is no reason to rise.
  auto taskbar = Window(1, "panel", {0, 0, 1920, 40});
  taskbar.Role = WindowRole::Taskbar;
  auto cover = Window(2, "xterm", {0, 0, 1000, 700});
  auto tooltip = Window(3, "tip", {600, 10, 700, 30});
  tooltip.Role = WindowRole::Passing;
  // Has no role set: its class is what marks it as a passing window.
  auto menu = Window(4, "#32768", {600, 10, 700, 30});
  auto away = Window(5, "far", {0, 700, 100, 800});
  // Also overlaps the island, but lies past `cover`, so the plan still names `cover`.
  auto second = Window(6, "gedit", {0, 0, 900, 900});

  EXPECT_FALSE(StepAside::Raise({taskbar}, island));
  EXPECT_FALSE(StepAside::Raise({away}, island));
  EXPECT_EQ(StepAside::Raise({cover}, island), (RaisePlan{cover, std::nullopt}));
  // Walking down from the island: a tooltip nearer than the cover is skipped,
  // the passing window past the cover is where the island goes beneath.
  EXPECT_EQ(StepAside::Raise({tooltip, cover, second, menu, taskbar}, island),
            (RaisePlan{cover, menu}));
  EXPECT_EQ(StepAside::Raise({cover, taskbar}, island), (RaisePlan{cover, taskbar}));
  // The last 12 characters show that a missing `Under` prints as nothing between the spaces.
  EXPECT_EQ(RaisePlan{cover}.Text().substr(RaisePlan{cover}.Text().size() - 12), ", Under =  }");
}

// A walk that counts the windows read from it.
struct CountingWalk {
  std::vector<WindowFacts> windows;
  std::size_t read = 0;
  // The returned function points back at this object, which must stay in place while the walk is
  // used.
  WindowWalk walk() {
    return [this]() -> std::optional<WindowFacts> {
      // Running out is not counted, so three windows that decide nothing give 3, however often the
      // end is asked for.
      if (read >= windows.size()) return std::nullopt;
      return windows[read++];
    };
  }
};

TEST(StepAside, WalksStopAtTheWindowThatDecides) {
  auto skipped = Window(1, "xterm", {2000, 0, 2500, 500});  // on another monitor
  auto full = Window(2, "mpv", kMonitor);
  auto later = Window(3, "gedit", {0, 0, 500, 500});
  struct Case {
    const char* name;
    std::vector<WindowFacts> windows;
    std::size_t read;  // windows the decision reads
  };
  const Case cases[] = {
      {"full screen second", {skipped, full, later, later, later}, 2},
      {"small window first", {later, full, full}, 1},
      {"nothing decides", {skipped, skipped, skipped}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingWalk counting{c.windows};
    StepAside::Decide(NotificationState::Unknown, 0, true, kMonitor, counting.walk());
    EXPECT_EQ(counting.read, c.read);
  }
  // Presentation mode decides before any window is read.
  CountingWalk none{{full}};
  StepAside::Decide(NotificationState::PresentationMode, 0, true, kMonitor, none.walk());
  EXPECT_EQ(none.read, 0u);

  // Raising reads up to the passing window above the cover, no further.
  const RectI island{520, 0, 1400, 600};
  auto tip = Window(4, "tooltips_class32", {600, 10, 700, 30});
  // `later` ends at x 500, short of the island's 520, so the first `full` is the cover and `tip`
  // the window to stay beneath.
  CountingWalk above{{later, full, tip, full, full}};
  auto plan = StepAside::Raise(above.walk(), island);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->Under, tip);
  EXPECT_EQ(above.read, 3u);
}

// The third raise within ten seconds is refused, and that refusal lasts: cover 2 is still refused
// at 20, when its raises are long past. Another cover or another foreground starts afresh. Under
// foreground 8, the raise at 21 is 11 s old by 32, so 32 and 33 pass and 34 is refused.
TEST(RaiseGuard, RisesTwiceInTenSecondsPerForeground) {
  RaiseGuard guard;
  struct Step {
    std::uint64_t cover, foreground;
    double now;
    RaiseGuard::Answer want;
  } steps[] = {
      {2, 9, 0, RaiseGuard::Raise},           {2, 9, 3, RaiseGuard::Raise},
      {2, 9, 5, RaiseGuard::RefuseFromNow},   {2, 9, 6, RaiseGuard::AlreadyRefused},
      {2, 9, 20, RaiseGuard::AlreadyRefused}, {3, 9, 20, RaiseGuard::Raise},
      {2, 8, 21, RaiseGuard::Raise},          {2, 8, 32, RaiseGuard::Raise},
      {2, 8, 33, RaiseGuard::Raise},          {2, 8, 34, RaiseGuard::RefuseFromNow},
  };
  for (const auto& s : steps) EXPECT_EQ(guard.Ask(s.cover, s.foreground, s.now), s.want) << s.now;
  // Raises older than 10 s no longer count.
  RaiseGuard spaced;
  // The gaps are 10.5 s or more, so each ask finds no earlier raise that still counts.
  for (double t : {0.0, 10.5, 21.0, 31.6}) EXPECT_EQ(spaced.Ask(1, 1, t), RaiseGuard::Raise) << t;
}

}  // namespace
}  // namespace oskel::island
