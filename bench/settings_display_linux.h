#pragma once
// GTK on a private Xvfb with a window manager for the settings window's
// benchmarks: the server lives as long as the program.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <vector>

// Last: it brings Xlib, whose macros clash with our names.
#include "island/platform/xvfb_linux_test_support.h"

namespace oskel::bench {

// The server: it serves GTK until the program ends, and ends with it.
inline island::testing::Xvfb& server() {
  static island::testing::Xvfb xvfb;
  return xvfb;
}

// A window manager on it, as on a desktop: without one, GTK asks the server
// at every frame whether one has come (a round trip no desktop pays).
inline island::testing::Desktop& desktop() {
  static island::testing::Desktop desktop;
  return desktop;
}

inline bool display() {
  static bool ready = [] {
    if (!server().Start()) return false;
    if (!island::testing::Desktop::Missing()) (void)desktop().Start(server());
    setenv("DISPLAY", server().Name().c_str(), 1);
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

// A window that shows `child`, presented and mapped, and the frames GTK
// paints in it: a frame's own work runs from its layout phase to the end of
// its paint (the wait for the clock's tick before it is not counted).
class BenchWindow {
 public:
  BenchWindow(GtkWidget* child, int width, int height) {
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_set_child(GTK_WINDOW(window_), child);
    gtk_window_present(GTK_WINDOW(window_));
    GdkFrameClock* clock = nullptr;
    runUntil([&] {
      clock = gtk_widget_get_frame_clock(window_);
      return clock && gtk_widget_get_mapped(window_);
    });
    if (!clock) return;
    g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                       auto* w = static_cast<BenchWindow*>(p);
                       if (!w->sawLayout_) w->layout_ = std::chrono::steady_clock::now();
                       w->sawLayout_ = true;
                     }),
                     this);
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                       auto* w = static_cast<BenchWindow*>(p);
                       w->end_ = std::chrono::steady_clock::now();
                       ++w->painted_;
                     }),
                     this);
    clock_ = clock;
  }
  ~BenchWindow() {
    if (clock_) g_signal_handlers_disconnect_by_data(clock_, this);
    gtk_window_destroy(GTK_WINDOW(window_));
  }
  BenchWindow(const BenchWindow&) = delete;
  BenchWindow& operator=(const BenchWindow&) = delete;

  long Painted() const { return painted_; }
  // Asks for a frame and waits until it is painted; gives its own work.
  double NextFrameSeconds() {
    long before = painted_;
    sawLayout_ = false;
    gtk_widget_queue_draw(window_);
    runUntil([&] { return painted_ > before; });
    return sawLayout_ ? std::chrono::duration<double>(end_ - layout_).count() : 0.0;
  }
  void WaitFrames(long n) {
    runUntil([&] { return painted_ >= n; });
  }

  // The widgets in a row that wraps.
  static GtkWidget* Row(const std::vector<GtkWidget*>& widgets) {
    GtkWidget* box = gtk_flow_box_new();
    for (GtkWidget* w : widgets) gtk_flow_box_append(GTK_FLOW_BOX(box), w);
    return box;
  }
  static int Width(GtkWidget* widget) { return gtk_widget_get_width(widget); }

 private:
  GtkWidget* window_ = nullptr;
  GdkFrameClock* clock_ = nullptr;
  long painted_ = 0;
  bool sawLayout_ = false;
  std::chrono::steady_clock::time_point layout_, end_;
};

}  // namespace oskel::bench
