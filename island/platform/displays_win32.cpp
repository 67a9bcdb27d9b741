/*
 * Answers the same questions from Windows. The monitor list and the taskbar text come from
 * DesktopFacts, the refresh rate from the current mode of the monitor nearest the given bounds,
 * and the active paths from the display configuration, asked for in two steps: buffer sizes first,
 * then contents. The connection holds nothing these calls need.
 */
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "base/wide_text.h"
#include "island/desktop/desktop_facts.h"
#include "island/platform/displays.h"
#include "island/platform/win_native_win32.h"

namespace oskel::island {

namespace win {

double RefreshRateAt(const RectI& bounds) {
  RECT r{bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
  MONITORINFOEXW info{};
  // The size tells GetMonitorInfoW that this is the extended structure, the one with the device
  // name that EnumDisplaySettingsW needs.
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) return 60;
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (!::EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) return 60;
  // 0 and 1 stand for the hardware's default rate.
  return mode.dmDisplayFrequency > 1 ? static_cast<double>(mode.dmDisplayFrequency) : 60;
}

}  // namespace win

std::vector<std::pair<DisplayInfo, std::uint64_t>> Displays::Current() {
  (void)connection_;
  return DesktopFacts::Displays();
}

double Displays::RefreshRate(const RectI& bounds) {
  return win::RefreshRateAt(bounds);
}

std::string Displays::TaskbarText() {
  return DesktopFacts::TaskbarText();
}

// The active paths of the display configuration: each source's GDI device
// name and its monitor's device path.
common::DisplayQuery XDisplayConfiguration::ActivePaths() {
  (void)connection_;
  common::DisplayQuery q;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
  UINT32 pathCount = 0, modeCount = 0;
  LONG status = ::GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount);
  if (status != ERROR_SUCCESS) return q;
  paths.resize(pathCount);
  modes.resize(modeCount);
  status = ::QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount,
                                modes.data(), nullptr);
  // The configuration can grow between the two calls, so that the buffers just sized are too
  // small; Changed tells the caller this apart from other failures.
  if (status == ERROR_INSUFFICIENT_BUFFER) {
    q.Result = common::DisplayQuery::Outcome::Changed;
    return q;
  }
  if (status != ERROR_SUCCESS) return q;
  // The query writes back how many paths it filled, which may be fewer than were sized for; the
  // rest would be zeroed entries.
  paths.resize(pathCount);
  for (const auto& path : paths) {
    common::DisplayPath out;
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = path.sourceInfo.adapterId;
    source.header.id = path.sourceInfo.id;
    // A name that cannot be read leaves its field unset, but the path is still listed.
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
