#pragma once
// Pictures of widgets for the capture run: a widget's own drawing rendered
// by the window's renderer into a texture and written as PNG with its pixel
// density, and the screen's pixels under a rectangle.

#include <optional>
#include <string>

#include "base/expected.h"
#include "rig/gfx/cairo_renderer.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

struct CapturePictures {
  // The widget as it draws now, pixel for pixel: its bounds (a window's take
  // in the frame around it) times its scale factor.
  static base::Expected<rig::gfx::Pixels> Render(GtkWidget* widget);
  // PNG bytes with a pHYs chunk of `dpi` in both directions.
  static base::Expected<std::string> Png(const rig::gfx::Pixels& pixels, double dpi);
  static base::Status Write(const rig::gfx::Pixels& pixels, double dpi, const std::string& path);
};

}  // namespace oskel::settings::gtk
