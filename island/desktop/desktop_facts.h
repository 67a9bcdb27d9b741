#pragma once
// What the Windows desktop tells the island: the displays now connected
// (monitors, work areas, effective DPI, an auto-hide bar at the top) and the
// taskbar for the log. Platforms implement this header
// (desktop_facts_win32.cpp); on Linux the X11 layer answers the same
// questions (island/platform/displays.h). The facts that stepping aside
// decides from are the step-aside watch's (island/platform/step_aside_watch.h).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "island/logic/placement.h"

namespace oskel::island::DesktopFacts {

// Each display with its monitor handle, in the system's order.
std::vector<std::pair<DisplayInfo, std::uint64_t>> Displays();
// Whether an auto-hide bar sits on `edge` ("left", "top", "right",
// "bottom") of the monitor `bounds`.
bool AutoHideBarAt(const std::string& edge, const RectI& bounds);
// "taskbar: <edge> <rectangle>, auto-hide on|off", or "taskbar: unknown".
std::string TaskbarText();
// The system's switch for animations inside windows; true when unknown.
bool ClientAreaAnimation();

}  // namespace oskel::island::DesktopFacts
