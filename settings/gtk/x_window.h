#pragma once
// What GTK 4 does not do for a window on X11, done through Xlib on the
// window's own X window: move and size it (before it is mapped directly,
// afterwards through the window manager when one runs), read back where it
// is less GTK's client-side shadow, follow its moves, list the displays and
// grab the screen. Platforms implement it (x_window_linux.cpp through Xlib;
// x_window_win32.cpp through the system window under GTK's surface); the
// icon's reading is shared (x_window.cpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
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
  // Gives the window manager the window's icon: width, height, then
  // width × height pixels as straight ARGB, rows top to bottom.
  static void SetIcon(GtkWidget* window, const std::vector<std::uint32_t>& icon);
  // The icon's pixels read from an icon file through GdkPixbuf's loaders,
  // laid out as SetIcon takes them; the loader's message when it fails.
  static base::Expected<std::vector<std::uint32_t>> ReadIcon(const std::string& path);
  // Brings the window forward and gives it the input focus.
  static void Raise(GtkWidget* window);
  // The displays now, with their work areas.
  static std::vector<Displays::Found> Found();
  // The whole screen as it shows now: its picture (empty without a
  // display) and the screen point its first pixel shows.
  struct ScreenGrab {
    rig::gfx::Pixels Pixels;
    std::int32_t X = 0, Y = 0;
  };
  static ScreenGrab GrabScreen();
};

}  // namespace oskel::settings::gtk
