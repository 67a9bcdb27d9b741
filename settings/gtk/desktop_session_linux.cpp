#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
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

namespace {

// Set by SIGTERM itself; lock-free, so a signal handler may set it.
std::atomic<bool> endAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// GLib's own handler, which wakes its loop for the signal's source.
struct sigaction glibHandler {};

void OnEnd(int signal, siginfo_t* info, void* context) {
  endAsked.store(true, std::memory_order_relaxed);
  if (glibHandler.sa_flags & SA_SIGINFO) {
    if (glibHandler.sa_sigaction) glibHandler.sa_sigaction(signal, info, context);
  } else if (glibHandler.sa_handler != SIG_DFL && glibHandler.sa_handler != SIG_IGN) {
    glibHandler.sa_handler(signal);
  }
}

}  // namespace

unsigned DesktopSession::WatchEnd(std::function<void()> end) {
  // SIGTERM, on the main loop; the callback lives as long as the source.
  auto* held = new std::function<void()>(std::move(end));
  unsigned source = g_unix_signal_add_full(
      G_PRIORITY_DEFAULT, SIGTERM,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      held, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // The loop hears the signal only between its turns: a handler of ours
  // before GLib's marks the end at once, for work that runs long on the
  // loop's thread.
  static const bool chained = [] {
    struct sigaction ours {};
    if (::sigaction(SIGTERM, nullptr, &glibHandler) != 0) return false;
    ours.sa_sigaction = OnEnd;
    ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    return ::sigaction(SIGTERM, &ours, nullptr) == 0;
  }();
  (void)chained;
  return source;
}

bool DesktopSession::EndAsked() {
  return endAsked.load(std::memory_order_relaxed);
}

unsigned DesktopSession::WatchTheme(GtkWidget*, std::function<void()>) {
  return 0;
}

void DesktopSession::Unwatch(unsigned handle) {
  if (handle != 0) g_source_remove(handle);
}

}  // namespace oskel::settings::gtk
