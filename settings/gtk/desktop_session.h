#pragma once
// What the settings window needs of the desktop session that differs by
// system: opening GTK on it, the system's request to end, and a change of
// the desktop's light or dark theme while the window is open. Platforms
// implement it (desktop_session_linux.cpp: X11 and SIGTERM;
// desktop_session_win32.cpp: the system's windows and WM_SETTINGCHANGE).

#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

struct DesktopSession {
  // Opens GTK on the desktop; false where there is none to open.
  static bool Open();
  // `end` runs on the UI thread when the system asks the program to end.
  // Returns a handle for `Unwatch`; 0 where the system has no such request.
  static unsigned WatchEnd(std::function<void()> end);
  // True, on any thread, once the system has asked the program to end
  // through what `WatchEnd` watches: long work on the UI thread (checking a
  // pack's drawings, drawing a frame) looks at it to stop, so that the
  // request reaches the loop. On Linux SIGTERM sets it at once, even while
  // the UI thread is busy; where the request comes as a window message it
  // answers false (the message waits for the loop).
  static bool EndAsked();
  // `changed` runs on the UI thread after the desktop's colours changed
  // (light or dark, transparency), for as long as `window` lives. 0 where
  // the system says nothing of it.
  static unsigned WatchTheme(GtkWidget* window, std::function<void()> changed);
  static void Unwatch(unsigned handle);
};

}  // namespace oskel::settings::gtk
