#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <memory>

#include "settings/gtk/desktop_session.h"

namespace oskel::settings::gtk {

bool DesktopSession::Open() {
  // The X11 window layer only: placing windows goes through Xlib.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  const char* display = g_getenv("DISPLAY");
  return display && *display && gtk_init_check();
}

unsigned DesktopSession::WatchEnd(std::function<void()> end) {
  // SIGTERM, on the main loop; the callback lives as long as the source.
  auto* held = new std::function<void()>(std::move(end));
  return g_unix_signal_add_full(
      G_PRIORITY_DEFAULT, SIGTERM,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      held, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

unsigned DesktopSession::WatchTheme(GtkWidget*, std::function<void()>) {
  return 0;
}

void DesktopSession::Unwatch(unsigned handle) {
  if (handle != 0) g_source_remove(handle);
}

}  // namespace oskel::settings::gtk
