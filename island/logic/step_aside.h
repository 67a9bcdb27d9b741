#pragma once
// Whether something on the island's display asks the island to get out of
// the way (a presentation, an exclusive full-screen program, a full-screen
// window), how to get back above a window that covers it, and a guard that
// keeps the island from fighting a window that keeps taking the top back.
// Pure: the window facts come from the platform's watch.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "island/logic/hit_math.h"

namespace oskel::island {

// What a window is to the desktop, where the system says so by a window type
// rather than by a class name: the desktop, a taskbar or dock, or a passing
// shell window (tooltip, menu, notification).
enum class WindowRole { Normal, Desktop, Taskbar, Passing };

struct WindowFacts {
  std::uint64_t Handle = 0;
  std::string ClassName;
  RectI Bounds;
  bool Visible = false, Cloaked = false, Minimized = false, Maximized = false, HasCaption = false,
       Topmost = false, ToolWindow = false, AppWindow = false, ClickThrough = false, Own = false;
  WindowRole Role = WindowRole::Normal;
  std::string Text() const;
  bool operator==(const WindowFacts&) const = default;
};

struct StepAsideDecision {
  bool StepAside = false;
  std::string Reason;
  std::uint64_t Deciding = 0;
  bool Exclusive = false;
  std::string Text() const;
  bool operator==(const StepAsideDecision&) const = default;
};

struct RaisePlan {
  WindowFacts Cover;
  std::optional<WindowFacts> Under;
  std::string Text() const;
  bool operator==(const RaisePlan&) const = default;
};

// A walk down (or up) the stacking order, one window per call, none at the
// end. The platform reads each window's facts only when it is asked for, so a
// decision made near the top costs only the windows above the deciding one.
using WindowWalk = std::function<std::optional<WindowFacts>()>;
// A walk over windows already read, in their order.
WindowWalk WalkOver(std::vector<WindowFacts> windows);

enum class NotificationState {
  Unknown,
  NotPresent,
  Busy,
  RunningD3DFullScreen,
  PresentationMode,
  AcceptsNotifications,
  QuietTime,
  App
};
std::string toString(NotificationState state);

class StepAside {
 public:
  static bool IsDesktop(const WindowFacts& w);
  static bool IsTaskbar(const WindowFacts& w);
  static bool IsPassing(const WindowFacts& w);

  // `windows` runs from the top of the stacking order down; the walk is
  // asked for no window after the one that decides.
  static StepAsideDecision Decide(NotificationState state, std::uint64_t foreground,
                                  std::optional<bool> here, const RectI& monitor,
                                  const WindowWalk& windows);
  static StepAsideDecision Decide(NotificationState state, std::uint64_t foreground,
                                  std::optional<bool> here, const RectI& monitor,
                                  const std::vector<WindowFacts>& windows);
  // `above` is nearest first; the walk ends at the window that completes the plan.
  static std::optional<RaisePlan> Raise(const WindowWalk& above, const RectI& island);
  static std::optional<RaisePlan> Raise(const std::vector<WindowFacts>& above, const RectI& island);
};

class RaiseGuard {
 public:
  enum Answer { Raise = 0, RefuseFromNow = 1, AlreadyRefused = 2 };
  Answer Ask(std::uint64_t cover, std::uint64_t foreground, double now);

 private:
  std::uint64_t foreground_ = 0;
  std::map<std::uint64_t, std::vector<double>> raises_;
  std::set<std::uint64_t> refused_;
};

}  // namespace oskel::island
