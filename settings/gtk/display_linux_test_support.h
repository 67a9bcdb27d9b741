#pragma once
// One private X server and GTK for a whole test program: GTK opens its
// display once per process, so the server lives as long as the program.
// Tests that need it skip when no Xvfb is installed.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/own_temporary_folder.h"
#include "base/test_platform.h"
#include "island/platform/xvfb_linux_test_support.h"

namespace oskel::settings::gtk {
// From composition_view.h, which Xlib's macros keep out of here.
double CompositionLastPresented();
}  // namespace oskel::settings::gtk

namespace oskel::settings::gtk::testing {

class Display {
 public:
  // True once GTK runs on the private server.
  static bool Ready() { return instance().ready_; }
  // Runs the main context until `done` holds. The bound only ends a stuck
  // test, and it is the one for work done below normal priority, for every
  // wait alike: what a page shows of a pack (characters drawn, at rest,
  // pictured) comes after the drawing check of the pack, in this process or
  // in a picture child, below normal priority, and beside a busy machine's
  // work that takes many minutes. A shorter bound for the waits that seem
  // quick would be a choice each call could get wrong.
  static bool Until(const std::function<bool()>& done,
                    int ms = base::testing::kBelowNormalSeconds * 1000) {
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
  // Runs the main context until GTK has nothing left to do: the server has
  // answered all that was asked of it, no event waits, a frame of every
  // shown window has painted without laying anything out, twice in a row,
  // and no composition view has presented a frame for a few of its frame
  // times (a moving tree draws at most 30 frames a second).
  // Whatever a change sets off (new sizes, the work a page queues from them,
  // the frames after) has then happened, however slow the machine; a test
  // that checks that something did not happen checks it after this. Timers
  // are not waited for: a test of one waits for what it does. The bound
  // only ends a test whose windows never go quiet.
  static constexpr double kStill = 0.15;  // seconds without a composition frame
  static bool Idle(int ms = 60000) {
    const gint64 end = g_get_monotonic_time() + ms * 1000LL;
    for (int quiet = 0; quiet < 2;) {
      if (g_get_monotonic_time() > end) return false;
      gdk_display_sync(gdk_display_get_default());
      while (g_main_context_pending(nullptr) && g_get_monotonic_time() <= end)
        g_main_context_iteration(nullptr, FALSE);
      const auto laidOut = Frame(end);
      if (!laidOut) return false;
      const bool drawing =
          static_cast<double>(g_get_monotonic_time()) / 1e6 - CompositionLastPresented() < kStill;
      quiet = *laidOut || drawing ? 0 : quiet + 1;
    }
    return true;
  }
  // Runs the main context until a frame of every shown window has painted:
  // what was laid out before is on the screen. For windows that move on
  // their own (whose frames lay out as they move), where Idle would wait
  // for the moving to end.
  static bool Drawn(int ms = 60000) {
    return Frame(g_get_monotonic_time() + ms * 1000LL).has_value();
  }
  // Runs the main context for `ms`, only for a check that nothing happens
  // over a stretch of time (a frame that must not come): a busy machine can
  // only make such a check easier to pass. A test that needs something to
  // have happened waits for it with Until or Idle.
  static void RunFor(int ms) {
    const gint64 end = g_get_monotonic_time() + ms * 1000LL;
    Until([end] { return g_get_monotonic_time() > end; }, ms + 1000);
  }
  // Idle, with every picture `page` asked for made and shown (a settings
  // page's WhenSettled). Its pictures may be drawn by picture children of
  // the island program, below normal priority.
  template <class Page>
  static bool Settled(Page& page, int ms = base::testing::kBelowNormalSeconds * 1000) {
    if (!Idle(ms)) return false;
    bool settled = false;
    page.WhenSettled([&settled] { settled = true; });
    return Until([&settled] { return settled; }, ms) && Idle(ms);
  }

 private:
  // Asks every shown window for a frame and runs the main context until all
  // have painted: whether any laid something out on the way, or nothing at
  // the bound.
  static std::optional<bool> Frame(gint64 end) {
    struct Watch {
      GdkFrameClock* clock = nullptr;
      gulong layout = 0, painted = 0;
      bool laidOut = false, done = false;
    };
    std::vector<std::unique_ptr<Watch>> watches;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      GtkWidget* window = GTK_WIDGET(w->data);
      GdkFrameClock* clock =
          gtk_widget_get_mapped(window) ? gtk_widget_get_frame_clock(window) : nullptr;
      if (!clock || std::any_of(watches.begin(), watches.end(),
                                [clock](const auto& watch) { return watch->clock == clock; }))
        continue;
      auto watch = std::make_unique<Watch>();
      watch->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
      watch->layout = g_signal_connect_swapped(
          clock, "layout", G_CALLBACK(+[](Watch* seen) { seen->laidOut = true; }), watch.get());
      watch->painted = g_signal_connect_swapped(
          clock, "after-paint", G_CALLBACK(+[](Watch* seen) { seen->done = true; }), watch.get());
      gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
      watches.push_back(std::move(watch));
    }
    g_list_free(windows);
    const int remaining = static_cast<int>((end - g_get_monotonic_time()) / 1000);
    const bool painted = Until(
        [&] {
          return std::all_of(watches.begin(), watches.end(),
                             [](const auto& watch) { return watch->done; });
        },
        std::max(remaining, 0));
    bool laidOut = false;
    for (const auto& watch : watches) {
      g_signal_handler_disconnect(watch->clock, watch->layout);
      g_signal_handler_disconnect(watch->clock, watch->painted);
      g_object_unref(watch->clock);
      laidOut = laidOut || watch->laidOut;
    }
    if (!painted) return std::nullopt;
    return laidOut;
  }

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

// A settings daemon of the test's own: it owns the screen's XSETTINGS
// selection and publishes the window scaling factor, which GDK follows
// while it runs, as it does when the user changes the scale of a display.
class ScaleSettings {
 public:
  explicit ScaleSettings(::Display* x) : x_(x) {
    selection_ = XInternAtom(x_, "_XSETTINGS_S0", False);
    settings_ = XInternAtom(x_, "_XSETTINGS_SETTINGS", False);
    owner_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~ScaleSettings() {
    XDestroyWindow(x_, owner_);
    XSync(x_, False);
  }
  ScaleSettings(const ScaleSettings&) = delete;
  ScaleSettings& operator=(const ScaleSettings&) = delete;

  void Publish(int scale) {
    // Little-endian: byte order, serial, one integer setting.
    auto u32 = [](std::string& s, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    const std::string name = "Gdk/WindowScalingFactor";
    std::string data{static_cast<char>(LSBFirst), 0, 0, 0};
    u32(data, ++serial_);
    u32(data, 1);
    data += std::string{0, 0, static_cast<char>(name.size()), 0};
    data += name;
    data += std::string((4 - name.size() % 4) % 4, '\0');
    u32(data, serial_);
    u32(data, static_cast<std::uint32_t>(scale));
    XChangeProperty(x_, owner_, settings_, settings_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
    if (!announced_) {
      announced_ = true;
      island::testing::AnnounceManager(x_, selection_, owner_);
    }
    XSync(x_, False);
  }

 private:
  ::Display* x_;
  Atom selection_ = 0, settings_ = 0;
  ::Window owner_ = 0;
  std::uint32_t serial_ = 0;
  bool announced_ = false;
};

}  // namespace oskel::settings::gtk::testing

#define OSKEL_NEED_DISPLAY() \
  if (!::oskel::settings::gtk::testing::Display::Ready()) GTEST_SKIP() << "no private X server"
