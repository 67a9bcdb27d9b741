#pragma once
// What GTK 4 does not do for a window on X11, done through Xlib on the
// window's own X window: move and size it (before it is mapped directly,
// afterwards through the window manager when one runs), read back where it
// is less GTK's client-side shadow, follow its moves, list the displays and
// grab the screen. Platforms implement it (x_window_linux.cpp through Xlib;
// x_window_win32.cpp through the system window under GTK's surface).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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
  // Gives the window the program's icon, once it has its system window. On
  // X11 the icon is "Oskel.ico" in `programFolder`, read through GdkPixbuf's
  // loaders and handed to the window manager; nothing is done when there is
  // no such file. On Windows it is the program's own icon resource, which
  // the system draws at each size it asks for (the DLLs' GdkPixbuf reads no
  // icon files). What failed, when the icon could not be given.
  static std::optional<std::string> SetProgramIcon(GtkWidget* window,
                                                   const std::string& programFolder);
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
