#pragma once
// Where the island window goes: one display from the user's preference, the
// edge from the per-display placement, and a scale from the size setting and
// the display's DPI held down so that the opened panel still fits. Pure:
// every input is an argument.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/settings/settings_values.h"
#include "island/logic/hit_math.h"

namespace oskel::island {

struct DisplayInfo {
  std::string Device;
  RectI Bounds;
  RectI Work;  // less docked bars
  std::int32_t Dpi = 96;
  bool IsPrimary = false;
  bool AutoHideTop = false;
  double Scale() const { return Dpi / 96.0; }
  std::string Text() const;
  bool operator==(const DisplayInfo&) const = default;
};

struct PlacementDecision {
  DisplayInfo Display;
  double Scale = 1;
  RectI Window;
  double WidthDip = 0, HeightDip = 0;
  bool FellBack = false;
  std::string Reason;
  double Size = 1;
  std::optional<common::ScreenEdge> Edge;  // none: the top
  std::string Text() const;
  bool operator==(const PlacementDecision&) const = default;
};

class Placement {
 public:
  using EdgeOf = std::function<std::optional<common::ScreenEdge>(const DisplayInfo&)>;

  static std::optional<PlacementDecision> Place(const std::vector<DisplayInfo>& displays,
                                                const std::optional<std::string>& preference,
                                                double size, const EdgeOf& edgeOf,
                                                double panelWidth);
  // The display for a preference: empty or "primary", a 1-based number in
  // reading order, or a device name; (display, fell back).
  static std::pair<std::optional<DisplayInfo>, bool> Choose(
      const std::vector<DisplayInfo>& displays, const std::optional<std::string>& preference);
  static std::vector<DisplayInfo> Ordered(std::vector<DisplayInfo> displays);
  static double FitScale(const DisplayInfo& display, double size, double roomHeight,
                         double roomWidth, std::optional<common::ScreenEdge> edge,
                         double panelWidth);
  static PlacementDecision OnEdge(const DisplayInfo& display, const RectI& area, double size,
                                  common::ScreenEdge edge, bool fellBack,
                                  const std::optional<std::string>& preference, double panelWidth);
  static void AddSize(std::vector<std::string>& parts, const DisplayInfo& display, double size,
                      double scale);
  // Whether the island window must be applied again.
  static bool Changed(const std::optional<PlacementDecision>& old, const PlacementDecision& now);
};

}  // namespace oskel::island
