#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <shellscalingapi.h>

#include "base/wide_text.h"
#include "island/desktop/desktop_facts.h"

namespace oskel::island::DesktopFacts {
namespace {

RectI rectOf(const RECT& r) {
  return RectI{r.left, r.top, r.right, r.bottom};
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

}  // namespace oskel::island::DesktopFacts
