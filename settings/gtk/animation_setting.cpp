/*
 * Reads GTK's animation switch afresh on each query and raises Changed when GTK announces a new
 * value; without default settings it never signals and answers true.
 */
#include "settings/gtk/animation_setting.h"

#include <gtk/gtk.h>

#include "settings/gtk/ui_guard.h"

namespace oskel::settings::gtk {

GtkAnimationSetting::GtkAnimationSetting() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  settings_ = g_object_ref(settings);
  handler_ = g_signal_connect_swapped(
      settings, "notify::gtk-enable-animations", G_CALLBACK(+[](gpointer self) {
        UiGuard::Call("animation setting",
                      [self] { static_cast<GtkAnimationSetting*>(self)->Changed.Raise(); });
      }),
      this);
}

GtkAnimationSetting::~GtkAnimationSetting() {
  if (!settings_) return;
  // Must come before this object is gone: the settings object can outlive it, and the handler
  // holds a bare pointer to it.
  g_signal_handler_disconnect(settings_, handler_);
  g_object_unref(settings_);
}

bool GtkAnimationSetting::Enabled() const {
  if (!settings_) return true;
  gboolean on = TRUE;
  g_object_get(settings_, "gtk-enable-animations", &on, nullptr);
  return on != FALSE;
}

}  // namespace oskel::settings::gtk
