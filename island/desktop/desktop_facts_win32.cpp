#include <windows.h>
// After windows.h.
#include <dwmapi.h>
#include <shellapi.h>
#include <shellscalingapi.h>

#include "base/wide_text.h"
#include "island/desktop/desktop_facts.h"

namespace oskel::island::DesktopFacts {
namespace {

RectI rectOf(const RECT& r) {
  return RectI{r.left, r.top, r.right, r.bottom};
}

HWND windowOf(std::uint64_t handle) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}
std::uint64_t handleOf(const void* window) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

UINT edgeCode(const std::string& edge) {
  if (edge == "left") return ABE_LEFT;
  if (edge == "top") return ABE_TOP;
  if (edge == "right") return ABE_RIGHT;
  return ABE_BOTTOM;
}

// The shell's own windows by their class: the desktop, taskbars, and the
// passing ones (tooltips, menus, the tray's overflow).
WindowRole roleOf(const std::string& className) {
  if (className == "Progman" || className == "WorkerW") return WindowRole::Desktop;
  if (className == "Shell_TrayWnd" || className == "Shell_SecondaryTrayWnd")
    return WindowRole::Taskbar;
  if (className == "tooltips_class32" || className == "#32768" ||
      className == "NotifyIconOverflowWindow" || className == "Xaml_WindowedPopupClass")
    return WindowRole::Passing;
  return WindowRole::Normal;
}

}  // namespace

std::vector<std::pair<DisplayInfo, std::uint64_t>> Displays() {
  std::vector<HMONITOR> monitors;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  std::vector<std::pair<DisplayInfo, std::uint64_t>> displays;
  for (HMONITOR monitor : monitors) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) continue;
    DisplayInfo display;
    display.Device = base::narrowText(info.szDevice);
    display.Bounds = rectOf(info.rcMonitor);
    display.Work = rectOf(info.rcWork);
    display.IsPrimary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    UINT dpiX = 0, dpiY = 0;
    display.Dpi = SUCCEEDED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) && dpiX
                      ? static_cast<std::int32_t>(dpiX)
                      : 96;
    display.AutoHideTop = AutoHideBarAt("top", display.Bounds);
    displays.emplace_back(std::move(display), handleOf(monitor));
  }
  return displays;
}

bool AutoHideBarAt(const std::string& edge, const RectI& bounds) {
  APPBARDATA data{};
  data.cbSize = sizeof data;
  data.uEdge = edgeCode(edge);
  data.rc = RECT{bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
  return ::SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &data) != 0;
}

std::string TaskbarText() {
  APPBARDATA data{};
  data.cbSize = sizeof data;
  if (!::SHAppBarMessage(ABM_GETTASKBARPOS, &data)) return "taskbar: unknown";
  const char* edge = data.uEdge == ABE_LEFT    ? "left"
                     : data.uEdge == ABE_TOP   ? "top"
                     : data.uEdge == ABE_RIGHT ? "right"
                                               : "bottom";
  APPBARDATA state{};
  state.cbSize = sizeof state;
  bool autoHide = (::SHAppBarMessage(ABM_GETSTATE, &state) & ABS_AUTOHIDE) != 0;
  return std::string("taskbar: ") + edge + " " + rectOf(data.rc).Text() + ", auto-hide " +
         (autoHide ? "on" : "off");
}

bool ClientAreaAnimation() {
  BOOL on = TRUE;
  if (!::SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0)) return true;
  return on != FALSE;
}

NotificationState Notifications() {
  QUERY_USER_NOTIFICATION_STATE state{};
  if (FAILED(::SHQueryUserNotificationState(&state))) return NotificationState::Unknown;
  int value = static_cast<int>(state);
  if (value < 0 || value > static_cast<int>(NotificationState::App))
    return NotificationState::Unknown;
  return static_cast<NotificationState>(value);
}

std::uint64_t Foreground() {
  return handleOf(::GetForegroundWindow());
}

std::uint64_t MonitorOf(std::uint64_t window) {
  if (window == 0) return 0;
  return handleOf(::MonitorFromWindow(windowOf(window), MONITOR_DEFAULTTONULL));
}

WindowFacts Facts(std::uint64_t handle) {
  WindowFacts facts;
  facts.Handle = handle;
  HWND window = windowOf(handle);
  LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
  LONG_PTR extended = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
  DWORD cloaked = 0;
  if (FAILED(::DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked))) cloaked = 0;
  facts.Cloaked = cloaked != 0;
  RECT bounds{};
  if (FAILED(::DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof bounds)))
    ::GetWindowRect(window, &bounds);
  facts.Bounds = rectOf(bounds);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  wchar_t name[64] = {};
  if (::GetClassNameW(window, name, 64) > 0) facts.ClassName = base::narrowText(name);
  facts.Visible = true;
  facts.Minimized = ::IsIconic(window) != FALSE;
  facts.Maximized = ::IsZoomed(window) != FALSE;
  facts.HasCaption = (style & WS_CAPTION) == WS_CAPTION;
  facts.Topmost = (extended & WS_EX_TOPMOST) != 0;
  facts.ToolWindow = (extended & WS_EX_TOOLWINDOW) != 0;
  facts.AppWindow = (extended & WS_EX_APPWINDOW) != 0;
  facts.ClickThrough =
      (extended & (WS_EX_LAYERED | WS_EX_TRANSPARENT)) == (WS_EX_LAYERED | WS_EX_TRANSPARENT);
  facts.Own = process == ::GetCurrentProcessId();
  facts.Role = roleOf(facts.ClassName);
  return facts;
}

std::vector<WindowFacts> ZOrder() {
  std::vector<WindowFacts> windows;
  HWND window = ::GetTopWindow(nullptr);
  for (int steps = 0; window != nullptr && steps < 4096; ++steps) {
    if (::IsWindowVisible(window)) windows.push_back(Facts(handleOf(window)));
    window = ::GetWindow(window, GW_HWNDNEXT);
  }
  return windows;
}

}  // namespace oskel::island::DesktopFacts
