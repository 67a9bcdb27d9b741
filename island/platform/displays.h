#pragma once
// The displays now connected, for placement. Platforms implement it (the
// X11 one reads XRandR monitors, the work area from _NET_WORKAREA and the
// DPI from the Xft.dpi resource, else 96).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/displays/display_configuration.h"
#include "island/logic/placement.h"
#include "island/platform/display_connection.h"

namespace oskel::island {

class Displays {
 public:
  explicit Displays(DisplayConnection& connection) : connection_(connection) {}
  // Each display with a handle for the caller (its monitor's number), in the
  // server's order.
  std::vector<std::pair<DisplayInfo, std::uint64_t>> Current();
  // Refresh rate of the output under `bounds`, 60 when unknown.
  double RefreshRate(const RectI& bounds);
  // The display's DPI from the "Xft.dpi" resource text, 96 when absent or
  // unreadable.
  static std::int32_t DpiFromResources(const std::string& resources);
  // "taskbar: " + edge + " " + rectangle + ", auto-hide off" for the first
  // dock window, "taskbar: unknown" without one.
  std::string TaskbarText();
  // The desktop has no switch for client-area animations, nor the theme and
  // transparency choices of another system: the defaults stand.
  static bool ClientAreaAnimation() { return true; }
  static bool PersonalizeFlag(const std::string& name, bool fallback) {
    (void)name;
    return fallback;
  }
  // "left", "top", "right" or "bottom": the monitor edge a bar hugs.
  static std::string EdgeWord(const RectI& bar, const RectI& monitor);

 private:
  DisplayConnection& connection_;
};

// The active outputs as device names, for the stable display keys of the
// settings: the output name and, as its device path, a digest of its EDID.
class XDisplayConfiguration final : public common::DisplayConfiguration {
 public:
  explicit XDisplayConfiguration(DisplayConnection& connection) : connection_(connection) {}
  common::DisplayQuery ActivePaths() override;

 private:
  DisplayConnection& connection_;
};

}  // namespace oskel::island
