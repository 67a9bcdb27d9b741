#include "island/platform/placeholder_window.h"

#include <cmath>

namespace oskel::island {

PlaceholderWindow::Metrics PlaceholderWindow::MetricsAt(int dpi) {
  if (dpi <= 0) dpi = 96;
  // 10 points at the display's DPI, halves to even.
  return {460 * dpi / 96, 200 * dpi / 96, 24 * dpi / 96, std::nearbyint(dpi * 10.0 / 72)};
}

}  // namespace oskel::island
