/*
 * Answers the desktop questions through the Win32 monitor, shell and display configuration calls.
 * Displays first collects monitor handles and then queries each one, while RefreshRate goes from a
 * rectangle to the nearest monitor and on to its device's current mode. ActivePaths sizes its
 * buffers, fills them, then asks for the names of each path. Structures are zeroed and given their
 * size before each call, since Windows uses that field to tell which version it was handed.
 */
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <shellscalingapi.h>

#include "base/wide_text.h"
#include "island/desktop/desktop_facts.h"

namespace oskel::island {
namespace {

RectI rectOf(const RECT& r) {
  return RectI{r.left, r.top, r.right, r.bottom};
}

// Going through uintptr_t keeps the whole pointer in both 32-bit and 64-bit builds.
std::uint64_t handleOf(const void* window) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

// Whether an auto-hide bar sits on the top edge of the monitor `bounds`.
bool autoHideBarAtTop(const RectI& bounds) {
  APPBARDATA data{};
  data.cbSize = sizeof data;
  data.uEdge = ABE_TOP;
  // The EX message looks for a bar on the monitor given in rc, so the bounds must be filled in
  // along with the edge.
  data.rc = RECT{bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
  return ::SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &data) != 0;
}

}  // namespace

namespace DesktopFacts {

std::vector<std::pair<DisplayInfo, std::uint64_t>> Displays(DesktopHandle desktop) {
  (void)desktop;  // one desktop per session

  std::vector<HMONITOR> monitors;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        // The callback is a plain function pointer and cannot capture, so the vector travels
        // through the LPARAM. Returning FALSE would stop the enumeration early.
        reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  std::vector<std::pair<DisplayInfo, std::uint64_t>> displays;
  for (HMONITOR monitor : monitors) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    // A monitor can be unplugged between the enumeration and this call; it is left out and the
    // others stay.
    if (!::GetMonitorInfoW(monitor, &info)) continue;
    DisplayInfo display;
    display.Device = base::narrowText(info.szDevice);
    display.Bounds = rectOf(info.rcMonitor);
    display.Work = rectOf(info.rcWork);
    display.IsPrimary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    UINT dpiX = 0, dpiY = 0;
    // A failed call or a zero DPI becomes 96, which is scale 1.
    display.Dpi = SUCCEEDED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) && dpiX
                      ? static_cast<std::int32_t>(dpiX)
                      : 96;
    display.AutoHideTop = autoHideBarAtTop(display.Bounds);
    displays.emplace_back(std::move(display), handleOf(monitor));
  }
  return displays;
}

double RefreshRate(DesktopHandle desktop, const RectI& bounds) {
  (void)desktop;
  RECT r{bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // The nearest monitor is used even when `bounds` overlaps none, for example after its display
  // was removed.
  if (!::GetMonitorInfoW(::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) return 60;
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (!::EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) return 60;
  // 0 and 1 stand for the hardware's default rate.
  return mode.dmDisplayFrequency > 1 ? static_cast<double>(mode.dmDisplayFrequency) : 60;
}

std::string TaskbarText(DesktopHandle desktop) {
  (void)desktop;
  APPBARDATA data{};
  data.cbSize = sizeof data;
  if (!::SHAppBarMessage(ABM_GETTASKBARPOS, &data)) return "taskbar: unknown";
  const char* edge = data.uEdge == ABE_LEFT    ? "left"
                     : data.uEdge == ABE_TOP   ? "top"
                     : data.uEdge == ABE_RIGHT ? "right"
                                               : "bottom";
  // Position and auto-hide come from separate messages, so the state gets a structure of its own.
  APPBARDATA state{};
  state.cbSize = sizeof state;
  bool autoHide = (::SHAppBarMessage(ABM_GETSTATE, &state) & ABS_AUTOHIDE) != 0;
  return std::string("taskbar: ") + edge + " " + rectOf(data.rc).Text() + ", auto-hide " +
         (autoHide ? "on" : "off");
}

bool ClientAreaAnimation() {
  // If the setting cannot be read, animation counts as on.
  BOOL on = TRUE;
  if (!::SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0)) return true;
  return on != FALSE;
}

}  // namespace DesktopFacts

// The active paths of the display configuration: each source's GDI device
// name and its monitor's device path.
common::DisplayQuery XDisplayConfiguration::ActivePaths() {
  (void)desktop_;
  common::DisplayQuery q;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
  UINT32 pathCount = 0, modeCount = 0;
  // The buffer sizes are only a snapshot: the configuration may change before the query below
  // runs.
  LONG status = ::GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount);
  if (status != ERROR_SUCCESS) return q;
  paths.resize(pathCount);
  modes.resize(modeCount);
  status = ::QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount,
                                modes.data(), nullptr);
  // The configuration outgrew the buffers in between. Changed sets this apart from other failures,
  // which return with Result at its default.
  if (status == ERROR_INSUFFICIENT_BUFFER) {
    q.Result = common::DisplayQuery::Outcome::Changed;
    return q;
  }
  if (status != ERROR_SUCCESS) return q;
  // The query writes back how many paths it filled, which may be fewer than were allocated; the
  // rest would be zeroed entries.
  paths.resize(pathCount);
  for (const auto& path : paths) {
    common::DisplayPath out;
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = path.sourceInfo.adapterId;
    source.header.id = path.sourceInfo.id;
    // A failed name lookup leaves that field at its default, and the path is still added. Source
    // and target each need their own adapter and id pair.
    if (::DisplayConfigGetDeviceInfo(&source.header) == ERROR_SUCCESS)
      out.DeviceName = base::narrowText(source.viewGdiDeviceName);
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof target;
    target.header.adapterId = path.targetInfo.adapterId;
    target.header.id = path.targetInfo.id;
    if (::DisplayConfigGetDeviceInfo(&target.header) == ERROR_SUCCESS)
      out.MonitorDevicePath = base::narrowText(target.monitorDevicePath);
    q.Paths.push_back(std::move(out));
  }
  q.Result = common::DisplayQuery::Outcome::Done;
  return q;
}

}  // namespace oskel::island
