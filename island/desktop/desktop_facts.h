#pragma once
// What the desktop tells the island and the settings window: the displays
// now connected (device name, bounds, work area, DPI, an auto-hide bar at
// the top), the refresh rate under a rectangle, the active display paths the
// display keys are made from, the taskbar for the log and the switch for
// animations. Platforms implement this header: desktop_facts_linux.cpp reads
// the X server (XRandR monitors and outputs, the work area from
// _NET_WORKAREA, the DPI from the Xft.dpi resource, else 96);
// desktop_facts_win32.cpp asks the system's monitors, the display
// configuration and the shell's app bars. The facts that stepping aside
// decides from are the step-aside watch's (island/platform/step_aside_watch.h).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/displays/display_configuration.h"
#include "island/logic/placement.h"

namespace oskel::island {

// The desktop to read. On X11 an open Xlib display (its `Display*`), which
// the caller keeps open; Windows has one desktop per session and needs none.
struct DesktopHandle {
  void* XDisplay = nullptr;
};

namespace DesktopFacts {

// Each display with a handle for the caller (the monitor's handle on
// Windows, its number on X11), in the system's order.
std::vector<std::pair<DisplayInfo, std::uint64_t>> Displays(DesktopHandle desktop = {});
// Refresh rate of the output showing most of `bounds`, 60 when unknown.
double RefreshRate(DesktopHandle desktop, const RectI& bounds);
// "taskbar: <edge> <rectangle>, auto-hide on|off" (on X11 the first dock
// window, auto-hide off), or "taskbar: unknown".
std::string TaskbarText(DesktopHandle desktop = {});
// The system's switch for animations inside windows; true when unknown (an
// X11 desktop has none).
bool ClientAreaAnimation();

// The display's DPI from the X resource text ("Xft.dpi"), 96 when absent or
// unreadable.
std::int32_t DpiFromResources(const std::string& resources);
// "left", "top", "right" or "bottom": the monitor edge a bar hugs.
std::string EdgeWord(const RectI& bar, const RectI& monitor);

}  // namespace DesktopFacts

// The active display paths for the stable display keys of the settings: on
// X11 each output's name and, as its device path, a digest of its EDID; on
// Windows each source's device name and its monitor's device path.
class XDisplayConfiguration final : public common::DisplayConfiguration {
 public:
  explicit XDisplayConfiguration(DesktopHandle desktop = {}) : desktop_(desktop) {}
  common::DisplayQuery ActivePaths() override;

 private:
  DesktopHandle desktop_;
};

}  // namespace oskel::island
