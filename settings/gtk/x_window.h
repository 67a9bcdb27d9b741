#pragma once
// What GTK 4 does not do for a window on X11, done through Xlib on the
// window's own X window: move and size it (before it is mapped directly,
// afterwards through the window manager when one runs), read back where it
// is less GTK's client-side shadow, follow its moves, list the displays and
// grab the screen. Platforms implement it (x_window_linux.cpp).

#include <functional>
#include <optional>
#include <vector>

#include "rig/gfx/cairo_renderer.h"
#include "settings/logic/window_place.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

struct XWindow {
  // Places the window's visible part at `rect` (pixels of the screen).
  static void MoveResize(GtkWidget* window, const PixelRect& rect);
  // Where its visible part is now; none before it has an X window.
  static std::optional<PixelRect> Bounds(GtkWidget* window);
  // `moved` runs (on the UI thread) after each ConfigureNotify of the window.
  // Returns a handle for `Unfollow`.
  static unsigned long Follow(GtkWidget* window, std::function<void()> moved);
  static void Unfollow(GtkWidget* window, unsigned long handle);
  // Brings the window forward and gives it the input focus.
  static void Raise(GtkWidget* window);
  // The displays now, with their work areas.
  static std::vector<Displays::Found> Found();
  // The whole screen as it shows now; an empty picture without a display.
  static rig::gfx::Pixels GrabScreen();
};

}  // namespace oskel::settings::gtk
