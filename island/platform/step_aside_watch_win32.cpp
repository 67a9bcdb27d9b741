/*
 * Turns desktop events into checks and reads window facts through Win32 and DWM. Hook publishes
 * the watch in a global and sets the foreground and minimise hooks; Follow adds a location hook
 * that moves along with the foreground window's thread. A foreground event goes to
 * ForegroundChanged, while the others only start the short check through Soon. The events arrive
 * through the message loop of the thread that called Hook, so that thread has to keep pumping
 * messages.
 */
#include <windows.h>
// After windows.h.
#include <dwmapi.h>
#include <shellapi.h>

#include <exception>

#include "base/wide_text.h"
#include "common/log/program_log.h"
#include "island/platform/step_aside_watch.h"

namespace oskel::island {
namespace {

// Every walk stops after this many windows, visible or not.
constexpr int kWalkLimit = 4096;

HWND WindowOf(std::uint64_t handle) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

// Takes a plain pointer so that window and monitor handles both convert.
std::uint64_t HandleOf(const void* window) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

RectI RectOf(const RECT& r) {
  return RectI{r.left, r.top, r.right, r.bottom};
}

// The visible windows from `from` on, stepping with `direction`; each
// window's facts are read when the walk reaches it.
WindowWalk Walk(StepAsideWatch& watch, HWND from, UINT direction) {
  // The walk keeps its place in its own captures and refers to the watch, so it must not outlive
  // it. If the next window is destroyed between two calls, GetWindow gives null and the walk ends
  // there. The step limit also ends a walk that restacking sends round in circles.
  return [&watch, window = from, direction, steps = 0]() mutable -> std::optional<WindowFacts> {
    while (window != nullptr && steps < kWalkLimit) {
      HWND at = window;
      window = ::GetWindow(at, direction);
      ++steps;
      if (::IsWindowVisible(at)) return watch.Facts(HandleOf(at));
    }
    return std::nullopt;
  };
}

// The hook callback carries no context: it finds the one watch here. Only
// the UI thread touches it.
StepAsideWatch* g_watch = nullptr;

}  // namespace

struct StepAsideWatch::Events {
  HWINEVENTHOOK foreground = nullptr;
  HWINEVENTHOOK minimize = nullptr;
  HWINEVENTHOOK location = nullptr;
  // The thread that `location` is set for; 0 while there is no such hook.
  DWORD hookedThread = 0;

  // Out-of-context hooks: the system calls this on the thread that hooked,
  // from its message loop.
  static void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child,
                               DWORD, DWORD) {
    StepAsideWatch* watch = g_watch;
    if (!watch) return;
    // An exception must not leave the callback, since its caller is the system.
    try {
      std::uint64_t handle = HandleOf(window);
      // Location events also come for carets, the cursor and parts of a window, and for the
      // thread's other windows; the object, child and handle tests leave just the foreground
      // window itself.
      if (event == EVENT_SYSTEM_FOREGROUND) {
        watch->ForegroundChanged(handle);
      } else if (event == EVENT_SYSTEM_MINIMIZESTART || event == EVENT_SYSTEM_MINIMIZEEND ||
                 (event == EVENT_OBJECT_LOCATIONCHANGE && object == OBJID_WINDOW &&
                  child == CHILDID_SELF && handle == watch->foreground_)) {
        // A burst of moves gives one check a quarter second after its first.
        watch->Soon();
      }
    } catch (...) {
      common::Log::Error("win event", std::current_exception());
    }
  }
};

void StepAsideWatch::Hook() {
  g_watch = this;
  events_ = std::make_shared<Events>();
  constexpr DWORD kEveryoneElse = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
  events_->foreground = ::SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                          &Events::OnEvent, 0, 0, kEveryoneElse);
  events_->minimize = ::SetWinEventHook(EVENT_SYSTEM_MINIMIZESTART, EVENT_SYSTEM_MINIMIZEEND,
                                        nullptr, &Events::OnEvent, 0, 0, kEveryoneElse);
  if (!events_->foreground || !events_->minimize)
    connection_.Log()(
        "step aside: the desktop's events cannot be followed (SetWinEventHook, error " +
        std::to_string(::GetLastError()) + "); only placements and starts check");
}

// Has to run on the thread that called Hook, as UnhookWinEvent demands. A second call finds no
// events and does nothing more.
void StepAsideWatch::Unhook() {
  if (events_) {
    for (HWINEVENTHOOK hook : {events_->foreground, events_->minimize, events_->location})
      if (hook) ::UnhookWinEvent(hook);
    events_.reset();
  }
  // Another watch may have hooked since and taken the slot; its entry stays.
  if (g_watch == this) g_watch = nullptr;
}

// Location changes are hooked for the foreground window's thread alone:
// every other window's moves would wake the island for nothing.
void StepAsideWatch::Follow(std::uint64_t window) {
  // Set ahead of the early returns: OnEvent compares against it, and a new window of the same
  // thread keeps the old hook.
  foreground_ = window;
  if (!events_) return;
  DWORD process = 0;
  DWORD thread = window ? ::GetWindowThreadProcessId(WindowOf(window), &process) : 0;
  if (thread == events_->hookedThread) return;
  if (events_->location) ::UnhookWinEvent(events_->location);
  events_->location = nullptr;
  events_->hookedThread = 0;
  // No window, one already gone, or one of our own: nothing is followed, and the old hook has been
  // removed above.
  if (thread == 0 || process == ::GetCurrentProcessId()) return;
  events_->location =
      ::SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, nullptr,
                        &Events::OnEvent, process, thread, WINEVENT_OUTOFCONTEXT);
  // Recorded on success alone, so that after a failure the next Follow for this thread tries
  // again.
  if (events_->location) events_->hookedThread = thread;
}

NotificationState StepAsideWatch::Notifications() {
  QUERY_USER_NOTIFICATION_STATE state{};
  if (FAILED(::SHQueryUserNotificationState(&state))) return NotificationState::Unknown;
  int value = static_cast<int>(state);
  // The cast below relies on NotificationState using the shell's own numbers, with App as the
  // highest; a number outside that range becomes Unknown.
  if (value < 0 || value > static_cast<int>(NotificationState::App))
    return NotificationState::Unknown;
  return static_cast<NotificationState>(value);
}

std::optional<bool> StepAsideWatch::ForegroundHere(std::uint64_t window, const Monitor& monitor) {
  // A window on no monitor gives null, hence no answer, instead of the nearest monitor. One that
  // spans two counts for the monitor holding its larger part.
  HMONITOR shows = ::MonitorFromWindow(WindowOf(window), MONITOR_DEFAULTTONULL);
  if (!shows) return std::nullopt;
  return HandleOf(shows) == monitor.Handle;
}

std::uint64_t StepAsideWatch::Foreground() {
  return HandleOf(::GetForegroundWindow());
}

WindowFacts StepAsideWatch::Facts(std::uint64_t handle) {
  WindowFacts facts;
  facts.Handle = handle;
  HWND window = WindowOf(handle);
  LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
  LONG_PTR extended = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
  DWORD cloaked = 0;
  // A cloaked window still passes IsWindowVisible though nothing of it shows. When DWM cannot
  // answer, the window counts as not cloaked.
  if (FAILED(::DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked))) cloaked = 0;
  facts.Cloaked = cloaked != 0;
  RECT bounds{};
  // The frame bounds leave out the invisible resize borders that GetWindowRect includes.
  if (FAILED(::DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof bounds)))
    ::GetWindowRect(window, &bounds);
  facts.Bounds = RectOf(bounds);
  // Stays 0 if the window is gone, so Own comes out false.
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  wchar_t name[64] = {};
  if (::GetClassNameW(window, name, 64) > 0) facts.ClassName = base::narrowText(name);
  facts.Visible = true;  // callers pass only visible windows
  facts.Minimized = ::IsIconic(window) != FALSE;
  facts.Maximized = ::IsZoomed(window) != FALSE;
  // WS_CAPTION is two bits, one of them WS_BORDER; testing for either alone would give a merely
  // bordered window a caption.
  facts.HasCaption = (style & WS_CAPTION) == WS_CAPTION;
  facts.Topmost = (extended & WS_EX_TOPMOST) != 0;
  facts.ToolWindow = (extended & WS_EX_TOOLWINDOW) != 0;
  facts.AppWindow = (extended & WS_EX_APPWINDOW) != 0;
  facts.ClickThrough =
      (extended & (WS_EX_LAYERED | WS_EX_TRANSPARENT)) == (WS_EX_LAYERED | WS_EX_TRANSPARENT);
  facts.Own = process == ::GetCurrentProcessId();
  return facts;
}

WindowWalk StepAsideWatch::WalkZOrder() {
  return Walk(*this, ::GetTopWindow(nullptr), GW_HWNDNEXT);
}

// Starts one step above `handle`, so the window itself is not in the walk; for the topmost window
// the walk is empty.
WindowWalk StepAsideWatch::WalkAbove(std::uint64_t handle) {
  return Walk(*this, ::GetWindow(WindowOf(handle), GW_HWNDPREV), GW_HWNDPREV);
}

}  // namespace oskel::island
