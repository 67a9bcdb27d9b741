#pragma once
// Pictures of widgets for the capture run: a widget's own drawing rendered
// by the window's renderer into a texture and written as PNG with its pixel
// density, and the screen's pixels under a rectangle.

#include <functional>
#include <optional>
#include <string>

#include "base/expected.h"
#include "rig/gfx/cairo_renderer.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

struct CapturePictures {
  // The widget as its window last drew it, pixel for pixel: its bounds (a
  // window's take in the frame around it) times its scale factor. GTK lets
  // go of a widget's drawing as soon as a change to it is queued and makes
  // it again only in the window's next frame: in between there is nothing
  // to take, and that is an error, not a clear picture.
  static base::Expected<rig::gfx::Pixels> Render(GtkWidget* widget);
  // Runs `then` right after the widget's window has drawn a frame with the
  // widget as it is now (a redraw of it is asked for), before anything else
  // can change it again: a Render there takes that frame. A widget that is
  // not shown, or a window that draws no frame within `boundSeconds`, runs
  // `then` at once or at the bound, and its Render says why.
  static void WhenDrawn(GtkWidget* widget, std::function<void()> then, double boundSeconds = 120);
  // PNG bytes with a pHYs chunk of `dpi` in both directions.
  static base::Expected<std::string> Png(const rig::gfx::Pixels& pixels, double dpi);
  static base::Status Write(const rig::gfx::Pixels& pixels, double dpi, const std::string& path);
};

}  // namespace oskel::settings::gtk
