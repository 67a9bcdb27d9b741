/*
 * Decides whether the island yields to what is on its monitor, how it can get back above a
 * covering window, and when to stop trying. Decide and Raise pull windows one at a time from a
 * walk and stop at the one that settles the answer; the overloads taking a vector wrap it with
 * WalkOver. Decide walks from the top down, Raise from the nearest window above upward. RaiseGuard
 * keeps a history of raises between calls, which a change of foreground window wipes.
 */
#include "island/logic/step_aside.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace oskel::island {
namespace {

constexpr std::array<std::string_view, 2> kDesktop{"Progman", "WorkerW"};
constexpr std::array<std::string_view, 2> kTaskbar{"Shell_TrayWnd", "Shell_SecondaryTrayWnd"};
constexpr std::array<std::string_view, 13> kPassing{"#32768",
                                                    "SysShadow",
                                                    "tooltips_class32",
                                                    "Xaml_WindowedPopupClass",
                                                    "NotifyIconOverflowWindow",
                                                    "TopLevelWindowForOverflowXamlIsland",
                                                    "IME",
                                                    "MSCTFIME UI",
                                                    "XamlExplorerHostIslandWindow",
                                                    "Windows.UI.Core.CoreWindow",
                                                    "MultitaskingViewFrame",
                                                    "TaskSwitcherWnd",
                                                    "ForegroundStaging"};

// An exact match, case included.
template <std::size_t N>
bool In(const std::array<std::string_view, N>& set, const std::string& name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// Touching edges do not overlap: a window ending at 1920 is not on a monitor that starts at 1920.
bool Overlaps(const RectI& area, const RectI& w) {
  return area.Left < w.Right && area.Right > w.Left && area.Top < w.Bottom && area.Bottom > w.Top;
}

// Windows that neither walk considers: those not showing, those without area, and the island's
// own.
bool Gone(const WindowFacts& w) {
  return !w.Visible || w.Cloaked || w.Minimized || w.Own || w.Bounds.Width() <= 0 ||
         w.Bounds.Height() <= 0;
}

std::string BoolText(bool b) {
  return b ? "True" : "False";
}

}  // namespace

std::string toString(NotificationState state) {
  switch (state) {
    case NotificationState::Unknown:
      return "Unknown";
    case NotificationState::NotPresent:
      return "NotPresent";
    case NotificationState::Busy:
      return "Busy";
    case NotificationState::RunningD3DFullScreen:
      return "RunningD3DFullScreen";
    case NotificationState::PresentationMode:
      return "PresentationMode";
    case NotificationState::AcceptsNotifications:
      return "AcceptsNotifications";
    case NotificationState::QuietTime:
      return "QuietTime";
    case NotificationState::App:
      return "App";
  }
  return "Unknown";
}

std::string WindowFacts::Text() const {
  return "WindowFacts { Handle = " + std::to_string(Handle) + ", ClassName = " + ClassName +
         ", Bounds = " + Bounds.Text() + ", Visible = " + BoolText(Visible) +
         ", Cloaked = " + BoolText(Cloaked) + ", Minimized = " + BoolText(Minimized) +
         ", Maximized = " + BoolText(Maximized) + ", HasCaption = " + BoolText(HasCaption) +
         ", Topmost = " + BoolText(Topmost) + ", ToolWindow = " + BoolText(ToolWindow) +
         ", AppWindow = " + BoolText(AppWindow) + ", ClickThrough = " + BoolText(ClickThrough) +
         ", Own = " + BoolText(Own) + " }";
}

std::string StepAsideDecision::Text() const {
  return "StepAsideDecision { StepAside = " + BoolText(StepAside) + ", Reason = " + Reason +
         ", Deciding = " + std::to_string(Deciding) + ", Exclusive = " + BoolText(Exclusive) + " }";
}

std::string RaisePlan::Text() const {
  return "RaisePlan { Cover = " + Cover.Text() +
         ", Under = " + (Under ? Under->Text() : std::string()) + " }";
}

bool StepAside::IsDesktop(const WindowFacts& w) {
  return w.Role == WindowRole::Desktop || In(kDesktop, w.ClassName);
}
bool StepAside::IsTaskbar(const WindowFacts& w) {
  return w.Role == WindowRole::Taskbar || In(kTaskbar, w.ClassName);
}
bool StepAside::IsPassing(const WindowFacts& w) {
  return w.Role == WindowRole::Passing || In(kPassing, w.ClassName);
}

// The returned function owns the list and its position, so it makes one pass only and then keeps
// returning none. The lambda must be mutable because each call advances the position.
WindowWalk WalkOver(std::vector<WindowFacts> windows) {
  return [windows = std::move(windows), next = std::size_t{0}]() mutable {
    return next < windows.size() ? std::optional<WindowFacts>(windows[next++]) : std::nullopt;
  };
}

StepAsideDecision StepAside::Decide(NotificationState state, std::uint64_t foreground,
                                    std::optional<bool> here, const RectI& monitor,
                                    const std::vector<WindowFacts>& windows) {
  return Decide(state, foreground, here, monitor, WalkOver(windows));
}

// The system-wide states are settled first, without reading any window. After that the first
// window that is neither skipped nor passed over decides.
StepAsideDecision StepAside::Decide(NotificationState state, std::uint64_t foreground,
                                    std::optional<bool> here, const RectI& monitor,
                                    const WindowWalk& windows) {
  if (state == NotificationState::PresentationMode)
    return {true, "presentation settings are on", 0, true};
  // An empty `here` also differs from false, so exclusive fullscreen on an unknown monitor counts
  // as being on this one.
  if (state == NotificationState::RunningD3DFullScreen && here != false)
    return {true, "exclusive fullscreen (Direct3D) on this monitor", foreground, true};
  while (std::optional<WindowFacts> next = windows()) {
    const WindowFacts& w = *next;
    if (Gone(w) || IsTaskbar(w)) continue;
    if (!Overlaps(monitor, w.Bounds)) continue;
    // Must come before the covering test, because a desktop window that fills the monitor would
    // otherwise pass for a fullscreen window. Everything below it is ignored.
    if (IsDesktop(w)) return {false, "desktop", w.Handle, false};
    if (w.ClickThrough) continue;
    bool isForeground = w.Handle == foreground;
    // Tool windows are passed over unless they are also app windows or hold the foreground.
    if (w.ToolWindow && !w.AppWindow && !isForeground) continue;
    // The window may reach beyond the monitor but must not fall short on any side. A maximized
    // window with a caption is an ordinary one, even if its bounds cover everything.
    bool covers = w.Bounds.Left <= monitor.Left && w.Bounds.Top <= monitor.Top &&
                  w.Bounds.Right >= monitor.Right && w.Bounds.Bottom >= monitor.Bottom &&
                  !(w.Maximized && w.HasCaption);
    if (covers)
      return {true,
              "fullscreen window " + w.ClassName + " " + w.Bounds.Text() +
                  (isForeground ? " (foreground)" : ""),
              w.Handle, false};
    // A small topmost window may float over a fullscreen one, so the walk looks further down
    // instead of deciding here.
    if (w.Topmost && !isForeground) continue;
    return {false, "top window " + w.ClassName + " " + w.Bounds.Text() + " is not fullscreen",
            w.Handle, false};
  }
  return {false, "nothing on this monitor", 0, false};
}

std::optional<RaisePlan> StepAside::Raise(const std::vector<WindowFacts>& above,
                                          const RectI& island) {
  return Raise(WalkOver(above), island);
}

// The first ordinary window over the island becomes the cover; passing windows and taskbars before
// it are ignored. The next passing window or taskbar above the cover becomes Under, and ordinary
// ones between are skipped. For a tooltip, an editor, another program and a taskbar, the plan is
// the editor as Cover and the taskbar as Under.
std::optional<RaisePlan> StepAside::Raise(const WindowWalk& above, const RectI& island) {
  std::optional<WindowFacts> cover;
  while (std::optional<WindowFacts> next = above()) {
    const WindowFacts& w = *next;
    if (Gone(w) || !Overlaps(island, w.Bounds)) continue;
    bool passing = IsPassing(w) || IsTaskbar(w);
    if (!cover) {
      if (!passing) cover = w;
      continue;
    }
    if (passing) return RaisePlan{*cover, w};
  }
  // Nothing above the cover limits the raise, so Under stays empty.
  if (cover) return RaisePlan{*cover, std::nullopt};
  return std::nullopt;
}

// Allows two raises per cover within 10 units of `now`, then refuses until the foreground changes.
// Asked at 0, 4 and 8, it answers Raise, Raise and RefuseFromNow; asked at 0, 4 and 11, it allows
// the third, because the first is then more than 10 old. `now` must come from one clock that does
// not run backwards.
RaiseGuard::Answer RaiseGuard::Ask(std::uint64_t cover, std::uint64_t foreground, double now) {
  if (foreground != foreground_) {
    foreground_ = foreground;
    raises_.clear();
    refused_.clear();
  }
  // Checked before the times are pruned, so a refusal does not lapse merely because time passes.
  if (refused_.count(cover)) return AlreadyRefused;
  auto& times = raises_[cover];
  std::erase_if(times, [&](double t) { return now - t > 10; });
  if (times.size() >= 2) {
    // RefuseFromNow is returned once per refusal, so the caller can tell its start from the
    // repeats.
    refused_.insert(cover);
    return RefuseFromNow;
  }
  times.push_back(now);
  return Raise;
}

}  // namespace oskel::island
