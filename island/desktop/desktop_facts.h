#pragma once
// What the Windows desktop tells the island: the displays now connected
// (monitors, work areas, effective DPI, an auto-hide bar at the top), the
// taskbar for the log, and the facts that stepping aside decides from (the
// shell's notification state, the foreground window, the top-level windows
// from the top down). Platforms implement this header
// (desktop_facts_win32.cpp); on Linux the X11 layer answers the same
// questions (island/platform/displays.h, step_aside_watch.h).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "island/logic/placement.h"
#include "island/logic/step_aside.h"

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

// The shell's notification state (Unknown when it cannot be asked).
NotificationState Notifications();
// The foreground window, 0 when none.
std::uint64_t Foreground();
// The monitor that shows `window` (0 when none).
std::uint64_t MonitorOf(std::uint64_t window);
WindowFacts Facts(std::uint64_t window);
// The visible top-level windows from the top down, at most 4096 steps.
std::vector<WindowFacts> ZOrder();

}  // namespace oskel::island::DesktopFacts
