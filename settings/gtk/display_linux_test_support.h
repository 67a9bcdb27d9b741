#pragma once
// One private X server and GTK for a whole test program: GTK opens its
// display once per process, so the server lives as long as the program.
// Tests that need it skip when no Xvfb is installed.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "island/platform/xvfb_linux_test_support.h"

namespace oskel::settings::gtk::testing {

class Display {
 public:
  // True once GTK runs on the private server.
  static bool Ready() { return instance().ready_; }
  // Runs the main context until `done` holds (a bound ends a stuck test).
  static bool Until(const std::function<bool()>& done, int ms = 10000) {
    gint64 end = g_get_monotonic_time() + ms * 1000LL;
    while (!done()) {
      if (g_get_monotonic_time() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }
  // Until an island started by the test answers a ring of `link`: it has
  // begun to listen. The bound only ends a test whose island never starts.
  template <class Link>
  static bool UntilListening(Link& link) {
    return Until(
        [&] {
          if (link.Notify()) return true;
          g_usleep(50000);
          return false;
        },
        60000);
  }
  // A connection of the test's own to the server (another program, as far
  // as the window can tell).
  static ::Display* Client() {
    Ready();
    return instance().server_.Client();
  }
  static void Settle(int ms) {
    gint64 end = g_get_monotonic_time() + ms * 1000LL;
    Until([end] { return g_get_monotonic_time() > end; }, ms + 1000);
  }

 private:
  // Lives until the program ends, and takes its server with it.
  static Display& instance() {
    static Display d;
    return d;
  }
  Display() {
    if (!island::testing::Xvfb::Binary() || !server_.Start()) return;
    setenv("DISPLAY", server_.Name().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv(island::testing::kSoftwareDrawingVariable, island::testing::kSoftwareDrawingValue, 1);
    ready_ = gtk_init_check();
  }
  island::testing::Xvfb server_;
  bool ready_ = false;
};

}  // namespace oskel::settings::gtk::testing

#define OSKEL_NEED_DISPLAY() \
  if (!::oskel::settings::gtk::testing::Display::Ready()) GTEST_SKIP() << "no private X server"
