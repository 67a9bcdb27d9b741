#pragma once
// A private X server for one test: Xvfb on a display it chooses itself
// (-displayfd), a client connection of the test's own (another program, as
// far as the island can tell), and pumping both until a condition holds.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

extern char** environ;

namespace oskel::island::testing {

class Xvfb {
 public:
  static const char* Binary() {
    for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
      if (access(p, X_OK) == 0) return p;
    return nullptr;
  }

  // Empty when the server would not start.
  bool Start(const char* screen = "1920x1080x24") {
    const char* bin = Binary();
    if (!bin) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end stays open in the child as fd 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    std::string s = screen;
    const char* argv[] = {bin,         "-displayfd", "3",          "-screen", "0",    s.c_str(),
                          "-nolisten", "tcp",        "+extension", "RANDR",   nullptr};
    int rc = posix_spawn(&pid_, bin, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(devnull);
    if (rc != 0) {
      close(fds[0]);
      pid_ = 0;
      return false;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    name_ = ":" + number;
    client_ = XOpenDisplay(name_.c_str());
    return client_ != nullptr;
  }

  ~Xvfb() {
    if (client_) XCloseDisplay(client_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  const std::string& Name() const { return name_; }
  Display* Client() const { return client_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
  Display* client_ = nullptr;
};

// Round trips until `done` holds; each step lets the server deliver what the
// last step caused. The bound only ends a test whose event never comes.
inline bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done,
                      int rounds = 200) {
  for (int i = 0; i < rounds; ++i) {
    step();
    if (done()) return true;
    usleep(5000);
  }
  return done();
}

}  // namespace oskel::island::testing

#define OSKEL_START_XVFB(server)                                                   \
  ::oskel::island::testing::Xvfb server;                                           \
  if (!::oskel::island::testing::Xvfb::Binary()) GTEST_SKIP() << "no Xvfb binary"; \
  ASSERT_TRUE(server.Start()) << "Xvfb did not start"
