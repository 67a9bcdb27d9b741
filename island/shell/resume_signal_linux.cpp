/*
 * Listens for the login manager's sleep signal on a thread with its own GLib main context. The
 * constructor starts the thread and waits until it has either subscribed or given up, so Listening
 * has its final answer on return. While subscribed, the thread runs the main loop, which hands
 * signals to Native::Signal. The destructor queues a quit on that context and joins the thread
 * before releasing the loop and context.
 */
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "island/shell/resume_signal.h"

namespace oskel::island {

struct ResumeSignal::Native {
  std::function<void()> resumed;
  std::function<void(const std::string&)> log;
  std::string address;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Guards started and listening, which the listener thread writes and other threads read. The
  // remaining members are set before the thread starts.
  std::mutex lock;
  std::condition_variable ready;
  bool started = false;
  bool listening = false;

  static void Signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, gpointer self) {
    // g_variant_get needs a value of exactly the type its format names, so any other payload is
    // dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going = TRUE;
    g_variant_get(parameters, "(b)", &going);
    auto* n = static_cast<Native*>(self);
    if (!going && n->resumed) n->resumed();
  }

  void Run() {
    // Owned from the start: a quit asked for before the loop runs is queued
    // on the context, not run at once and then lost.
    g_main_context_acquire(context);
    // GLib delivers a subscription's callbacks to the context that is thread-default when
    // subscribing, so this must precede the subscription for Signal to run on this thread.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = nullptr;
    if (address.empty())
      bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    else
      bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    guint subscription = 0;
    if (bus) {
      // Only the login manager's own signal counts, not another client's.
      subscription = g_dbus_connection_signal_subscribe(
          bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
          "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Native::Signal, this,
          nullptr);
      // One round trip: the bus has taken the subscription once it answers.
      GVariant* id = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
          nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // Only the arrival of the reply matters, not its content; the wait for it is bounded at 5000
      // ms.
      if (id) g_variant_unref(id);
    }
    // Logged before started is set, so the line is already out when the constructor returns. The
    // error is freed only afterwards, as its message is used here.
    if (log)
      log(subscription ? "resume: listening to the login manager's sleep signal"
                       : std::string("resume: no system bus (") +
                             (error ? error->message : "no connection") +
                             "); a jump of the clocks tells a resume");
    {
      std::lock_guard<std::mutex> g(lock);
      listening = subscription != 0;
      started = true;
    }
    ready.notify_all();
    if (error) g_error_free(error);
    // Without a subscription the loop is skipped and the thread ends right after reporting.
    if (subscription) g_main_loop_run(loop);
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_release(context);
  }
};

ResumeSignal::ResumeSignal(std::function<void()> resumed,
                           std::function<void(const std::string&)> log, std::string bus)
    : native_(std::make_unique<Native>()) {
  auto& n = *native_;
  n.resumed = std::move(resumed);
  n.log = std::move(log);
  n.address = std::move(bus);
  n.context = g_main_context_new();
  n.loop = g_main_loop_new(n.context, FALSE);
  // The context and loop must exist before this, because Run uses them at once.
  n.thread = std::thread([&n] { n.Run(); });
  std::unique_lock<std::mutex> g(n.lock);
  // The predicate covers a thread that reports before this wait begins.
  n.ready.wait(g, [&n] { return n.started; });
}

ResumeSignal::~ResumeSignal() {
  auto& n = *native_;
  // The loop is quit on its own thread, so a quit before it runs is not lost.
  g_main_context_invoke(
      n.context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      n.loop);
  // Run uses the loop and context until its end, so the join must come before the unrefs. It also
  // means no callback runs once the destructor has returned.
  if (n.thread.joinable()) n.thread.join();
  g_main_loop_unref(n.loop);
  g_main_context_unref(n.context);
}

bool ResumeSignal::Listening() const {
  std::lock_guard<std::mutex> g(native_->lock);
  return native_->listening;
}

}  // namespace oskel::island
