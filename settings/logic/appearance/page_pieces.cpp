/*
 * Breaks children into lines from first to last, and divides the pane between stage and controls.
 * `Measure` gives the size the lines need and `Arrange` repeats the breaking with its own limit to
 * place each child, so the two must keep the same rules for spacing and hidden rows. All of it is
 * plain arithmetic without stored state.
 */
#include "settings/logic/appearance/page_pieces.h"

#include <algorithm>

namespace oskel::settings {
namespace {

bool hidden(const FlowPanel::Size& s) {
  return s.Width == 0 && s.Height == 0;
}

}  // namespace

FlowPanel::Size FlowPanel::Measure(const std::vector<Size>& children, double availableWidth) {
  double widest = 0, height = 0, lineWidth = 0, lineHeight = 0;
  for (const auto& child : children) {
    if (hidden(child)) continue;
    // The first test lets a child wider than the panel take a line of its own without an empty one
    // before it. At 300 available, 200 + 20 + 150 breaks, while 150 + 20 + 120 = 290 fits.
    if (lineWidth > 0 && availableWidth < lineWidth + kHorizontalSpacing + child.Width) {
      widest = std::max(widest, lineWidth);
      height += lineHeight + kVerticalSpacing;
      lineWidth = lineHeight = 0;
    }
    lineWidth += (lineWidth > 0 ? kHorizontalSpacing : 0) + child.Width;
    lineHeight = std::max(lineHeight, child.Height);
  }
  // The loop closes a line only when the next one starts, so the last is added here.
  widest = std::max(widest, lineWidth);
  return {std::isinf(availableWidth) ? widest : std::min(widest, availableWidth),
          height + lineHeight};
}

std::vector<motion::Box> FlowPanel::Arrange(const std::vector<Size>& children, double measuredWidth,
                                            double finalWidth, bool leftAligned) {
  std::vector<motion::Box> out(children.size());
  // Taking the larger width keeps the measured lines when the panel ends up narrower: measured at
  // 600 and arranged at 300, the limit is 601 and a 510 wide line stays whole.
  double limit = std::max(measuredWidth, finalWidth) + 1;
  std::vector<std::vector<std::size_t>> lines;
  double lineWidth = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto& child = children[i];
    if (hidden(child)) continue;
    bool empty = lines.empty() || lines.back().empty();
    if (!empty && lineWidth + kHorizontalSpacing + child.Width > limit) {
      lines.emplace_back();
      lineWidth = 0;
      empty = true;
    }
    if (lines.empty()) lines.emplace_back();
    lineWidth += (empty ? 0 : kHorizontalSpacing) + child.Width;
    lines.back().push_back(i);
  }
  double y = 0;
  for (const auto& line : lines) {
    double w = 0, h = 0;
    for (auto i : line) {
      w += children[i].Width;
      h = std::max(h, children[i].Height);
    }
    double n = static_cast<double>(line.size());
    // A line wider than the panel starts at 0 instead of a negative x.
    double x =
        leftAligned ? 0 : std::max(0.0, (finalWidth - (kHorizontalSpacing * (n - 1) + w)) / 2);
    for (auto i : line) {
      out[i] = {x, y + (h - children[i].Height) / 2, children[i].Width, children[i].Height};
      x += children[i].Width + kHorizontalSpacing;
    }
    y += h + kVerticalSpacing;
  }
  return out;
}

AppearancePane::Rectangles AppearancePane::FramesFor(double width, double height,
                                                     double controlsDesiredHeight) {
  // Computed as 55 / 100 so that whole sizes give whole heights.
  double controlsHeight = std::min(height * 55 / 100, controlsDesiredHeight);
  double stageWidth = std::max(0.0, std::min(980.0, width - 48));
  double stageX = std::nearbyint((width - stageWidth) / 2);  // halves to even
  // The stage keeps at least 220, and the controls lose the room: at height 300 the stage ends at
  // 232 and the controls get 300 - 232 - 8 = 60.
  double stageHeight = std::max(220.0, height - 32 - controlsHeight);
  double stageBottom = 12 + stageHeight;
  return {{stageX, 12, stageWidth, stageHeight},
          {0, stageBottom + 8, width, std::max(0.0, height - stageBottom - 8)}};
}

}  // namespace oskel::settings
