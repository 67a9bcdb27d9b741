// The desktop session on Windows: GTK on the system's windows, its text
// through the fonts shipped beside the program, and the desktop's colours
// followed through the WM_SETTINGCHANGE that names "ImmersiveColorSet".
#include <windows.h>
// After windows.h.
#include <gdk/win32/gdkwin32.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "rig/gfx/fonts/font_setup.h"
#include "settings/gtk/desktop_session.h"

namespace oskel::settings::gtk {
namespace {

struct ThemeWatch {
  unsigned handle;
  std::function<void()> changed;
  guint pending = 0;
};

std::vector<ThemeWatch*>& watches() {
  static auto* list = new std::vector<ThemeWatch*>();
  return *list;
}

GdkWin32MessageFilterReturn onMessage(GdkWin32Display*, MSG* message, int*, gpointer data) {
  auto* watch = static_cast<ThemeWatch*>(data);
  if (message->message == WM_SETTINGCHANGE && message->lParam != 0 &&
      std::wcscmp(reinterpret_cast<const wchar_t*>(message->lParam), L"ImmersiveColorSet") == 0 &&
      watch->pending == 0) {
    // Every top-level window hears the change: it is taken once, after
    // the messages of the moment.
    watch->pending = g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* w = static_cast<ThemeWatch*>(data);
          w->pending = 0;
          w->changed();
          return G_SOURCE_REMOVE;
        },
        watch);
  }
  return GDK_WIN32_MESSAGE_FILTER_CONTINUE;
}

}  // namespace

bool DesktopSession::Open() {
  // Before GTK's first text: Latin and Chinese through the shipped fonts.
  (void)rig::gfx::PrepareTextFonts();
  if (!gtk_init_check()) return false;
  // GTK draws a popover (a drop-down's list) in a window of its own whose
  // margin, shadow and round corners are transparent, and on Windows gets
  // those pixels blended only through the desktop compositor's blur-behind
  // (DwmEnableBlurBehindWindow); where that is missing (Wine) they show
  // black, a frame round the list. Popovers here draw no pixel that needs
  // blending: no margin, no shadow, square corners, and the border over the
  // list's own background.
  GtkCssProvider* flat = gtk_css_provider_new();
  gtk_css_provider_load_from_data(flat,
                                  "popover.background { margin: 0; }\n"
                                  "popover.background > contents { box-shadow: none; "
                                  "border-radius: 0; background-clip: border-box; }\n",
                                  -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(flat),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(flat);
  return true;
}

unsigned DesktopSession::WatchEnd(std::function<void()>) {
  // A request to end reaches the window as a close message, which GTK
  // turns into the close its button makes.
  return 0;
}

bool DesktopSession::EndAsked() {
  // The request is a message to the window, heard by the loop.
  return false;
}

unsigned DesktopSession::WatchTheme(GtkWidget* window, std::function<void()> changed) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!display || !GDK_IS_WIN32_DISPLAY(display)) return 0;
  static unsigned next = 0;
  auto* watch = new ThemeWatch{++next, std::move(changed)};
  gdk_win32_display_add_filter(GDK_WIN32_DISPLAY(display), onMessage, watch);
  watches().push_back(watch);
  return watch->handle;
}

void DesktopSession::Unwatch(unsigned handle) {
  auto& list = watches();
  auto it =
      std::find_if(list.begin(), list.end(), [handle](auto* w) { return w->handle == handle; });
  if (it == list.end()) return;
  ThemeWatch* watch = *it;
  if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_WIN32_DISPLAY(display))
    gdk_win32_display_remove_filter(GDK_WIN32_DISPLAY(display), onMessage, watch);
  if (watch->pending) g_source_remove(watch->pending);
  delete watch;
  list.erase(it);
}

}  // namespace oskel::settings::gtk
