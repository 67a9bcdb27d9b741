#pragma once
// GTK on a private Xvfb for the settings window's benchmarks: the server
// lives as long as the program.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <functional>

// Last: it brings Xlib, whose macros clash with our names.
#include "island/platform/xvfb_linux_test_support.h"

namespace oskel::bench {

inline bool display() {
  // Serves GTK until the program ends, and ends with it.
  static island::testing::Xvfb server;
  static bool ready = [] {
    if (!server.Start()) return false;
    setenv("DISPLAY", server.Name().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    return static_cast<bool>(gtk_init_check());
  }();
  return ready;
}

// Runs the main context until `done` holds, for at most 5 s.
inline void runUntil(const std::function<bool()>& done) {
  gint64 end = g_get_monotonic_time() + 5'000'000;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace oskel::bench
