#pragma once
// The arithmetic of the Appearance page's own panels, for the GTK layout
// managers to call: the settings flow that wraps its rows into centred
// lines, and the pane that puts the stage above the controls. Sizes are
// DIPs; an infinite size is std::numeric_limits<double>::infinity().

#include <cmath>
#include <limits>
#include <vector>

#include "motion/vocabulary/geometry.h"

namespace oskel::settings {

struct FlowPanel {
  static constexpr double kHorizontalSpacing = 20;
  static constexpr double kVerticalSpacing = 10;

  struct Size {
    double Width = 0;
    double Height = 0;
    bool operator==(const Size&) const = default;
  };

  // The desired size for children of these desired sizes (a child of
  // exactly 0 x 0 is a hidden row: no room, no spacing).
  static Size Measure(const std::vector<Size>& children, double availableWidth);
  // Each child's rectangle in a panel of `finalWidth` last measured with
  // `measuredWidth`; lines are centred unless `leftAligned`. Hidden rows get
  // the empty rectangle.
  static std::vector<motion::Box> Arrange(const std::vector<Size>& children, double measuredWidth,
                                          double finalWidth, bool leftAligned = false);
};

struct AppearancePane {
  struct Rectangles {
    motion::Box Stage;
    motion::Box Controls;
    bool operator==(const Rectangles&) const = default;
  };
  // `controlsHeight(width)` is the controls' desired height at that width.
  template <typename MeasureControls>
  static Rectangles Frames(double width, double height, MeasureControls controlsHeight) {
    double w = std::isinf(width) ? 1000 : width;
    double h = std::isinf(height) ? 700 : height;
    return FramesFor(w, h, controlsHeight(w));
  }
  static Rectangles FramesFor(double width, double height, double controlsDesiredHeight);
};

}  // namespace oskel::settings
