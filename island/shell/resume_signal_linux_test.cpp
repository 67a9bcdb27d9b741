// The login manager's resume signal on a private message bus of the test's
// own, with a stand-in for the login manager that owns its name.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/shell/resume_signal.h"

namespace oskel::island {
namespace {
using base::testing::ChildProcess;

// Waits for `done`; the bound only ends a test whose event never comes.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1200 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

void sleepSignal(GDBusConnection* from, bool going) {
  g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                g_variant_new("(b)", going), nullptr);
  g_dbus_connection_flush_sync(from, nullptr, nullptr);
}

TEST(ResumeSignal, TheLoginManagersWakeIsAResumeAndNobodyElsesIs) {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  base::testing::ScratchFolder root;
  ChildProcess::Options o;
  o.program = "/usr/bin/dbus-daemon";
  o.arguments = {"--session", "--nofork", "--nopidfile", "--print-address"};
  o.outputFile = root / "address.txt";
  ChildProcess daemon(o);
  std::string address;
  ASSERT_TRUE(eventually([&] { return !(address = firstLine(root / "address.txt")).empty(); }));

  GDBusConnection* manager = connect(address);
  GDBusConnection* stranger = connect(address);
  ASSERT_TRUE(manager && stranger);
  GVariant* owned = g_dbus_connection_call_sync(
      manager, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_TRUE(owned);
  g_variant_unref(owned);

  std::atomic<int> resumes{0};
  std::vector<std::string> lines;
  {
    ResumeSignal signal([&] { ++resumes; }, [&](const std::string& l) { lines.push_back(l); },
                        address);
    ASSERT_TRUE(signal.Listening());
    sleepSignal(stranger, false);  // not the login manager
    sleepSignal(manager, true);    // going to sleep
    sleepSignal(manager, false);   // awake again
    EXPECT_TRUE(eventually([&] { return resumes.load() >= 1; }));
    // The stranger's and the going-to-sleep signals were before the wake, on one bus.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(resumes.load(), 1);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "resume: listening to the login manager's sleep signal");

  // No bus at that address: nothing to listen to, said once, and no hang.
  lines.clear();
  ResumeSignal none([&] { ++resumes; }, [&](const std::string& l) { lines.push_back(l); },
                    "unix:path=" + (root / "no-bus"));
  EXPECT_FALSE(none.Listening());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("resume: no system bus (", 0), 0u) << lines[0];

  g_object_unref(stranger);
  g_object_unref(manager);
  daemon.kill();
}

}  // namespace
}  // namespace oskel::island
