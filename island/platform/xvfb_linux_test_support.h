#pragma once
// A private X server for one test: Xvfb on a display it chooses itself
// (-displayfd), a client connection of the test's own (another program, as
// far as the island can tell), and pumping both until a condition holds.
// A desktop on it: a window manager (openbox) and a system tray (trayer).

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace oskel::island::testing {

// Xvfb has no GPU, so a GTK program on it (the settings window) would draw
// through GL on Mesa's software rasteriser: some thirty threads and driver
// thread-local storage in every process. That tripled the CPU time of a
// capture and once crashed the leak checker's scan of those threads at exit.
// GTK's own software renderer draws the same render nodes; tests set this
// variable for every GTK program they run on the server.
inline constexpr const char* kSoftwareDrawingVariable = "GDK_DEBUG";
inline constexpr const char* kSoftwareDrawingValue = "gl-disable";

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
      // A SIGTERM that lands while the server resets after its last client
      // left can be lost, and the server then waits on: it gets 10 s, then
      // is killed. Once reaped, its id is never signalled or waited for
      // again: it may be another process's by then.
      int status = 0;
      bool reaped = false;
      for (int i = 0; i < 100 && !reaped; ++i) {
        reaped = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!reaped) usleep(100 * 1000);
      }
      if (!reaped) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }

  const std::string& Name() const { return name_; }
  Display* Client() const { return client_; }
  // The server's process (0 before it started).
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
  Display* client_ = nullptr;
};

// The shown top-level window titled `title`, or 0.
inline Window TitledWindow(Display* d, const std::string& title) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  XSync(d, False);
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    char* name = nullptr;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
        XFetchName(d, children[i], &name) && name && title == name)
      found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// Asks `w` to close, as a window manager does for its caption's close button.
inline void AskToClose(Display* d, Window w) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = w;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &close);
  XFlush(d);
}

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

// A window manager and a system tray on a test's server, as a desktop has
// them: openbox (with an EWMH check window on the root) and trayer (the
// owner of the tray selection, docking icons through GTK's socket) at the
// bottom right, 30 px thick.
class Desktop {
 public:
  static constexpr int kTrayThickness = 30;
  // Two minutes of rounds: only a tool that never comes up ends the wait.
  static constexpr int kRounds = 24000;

  // The first tool that is not installed, or nullptr.
  static const char* Missing() {
    for (const char* p : {"/usr/bin/openbox", "/usr/bin/trayer"})
      if (access(p, X_OK) != 0) return p;
    return nullptr;
  }

  // Starts both and waits until each has taken its place on the server.
  bool Start(const Xvfb& server) {
    Display* c = server.Client();
    // The window manager's frames and the tray's sockets come and go while a
    // test walks the window tree: a window gone between two requests must be
    // a failed request, not Xlib's default handler ending the test binary.
    previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Their caches and settings stay in the test's own folder.
    char folder[] = "/tmp/oskel-desktop-XXXXXX";
    if (!mkdtemp(folder)) return false;
    home_ = folder;
    if (!spawn(server.Name(), {"/usr/bin/openbox", "--sm-disable"})) return false;
    Atom check = XInternAtom(c, "_NET_SUPPORTING_WM_CHECK", False);
    if (!PumpUntil([] {}, [&] { return windowProperty(c, DefaultRootWindow(c), check) != 0; },
                   kRounds))
      return false;
    const std::string height = std::to_string(kTrayThickness);
    if (!spawn(server.Name(), {"/usr/bin/trayer", "--edge", "bottom", "--align", "right",
                               "--widthtype", "request", "--height", height.c_str()}))
      return false;
    Atom tray = XInternAtom(c, "_NET_SYSTEM_TRAY_S0", False);
    return PumpUntil([] {}, [&] { return XGetSelectionOwner(c, tray) != 0; }, kRounds);
  }

  ~Desktop() {
    if (previous_) XSetErrorHandler(previous_);
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      kill(*it, SIGTERM);
      int status = 0;
      waitpid(*it, &status, 0);
    }
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }

 private:
  static Window windowProperty(Display* c, Window w, Atom name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window out = 0;
    if (XGetWindowProperty(c, w, name, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1 && format == 32)
      out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return out;
  }

  bool spawn(const std::string& display, std::vector<const char*> argv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    for (const char* key : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      std::erase_if(env,
                    [&](const std::string& e) { return e.rfind(std::string(key) + "=", 0) == 0; });
      env.push_back(std::string(key) + "=" + home_);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pids_.push_back(pid);
    return true;
  }

  std::vector<pid_t> pids_;
  std::string home_;
  XErrorHandler previous_ = nullptr;
};

// Makes `owner` the owner of `selection` and announces it on the root
// window, as a tray or settings manager does when it starts.
inline void AnnounceManager(Display* c, Atom selection, Window owner) {
  XSetSelectionOwner(c, selection, owner, CurrentTime);
  XEvent m{};
  m.xclient.type = ClientMessage;
  m.xclient.window = DefaultRootWindow(c);
  m.xclient.message_type = XInternAtom(c, "MANAGER", False);
  m.xclient.format = 32;
  m.xclient.data.l[0] = CurrentTime;
  m.xclient.data.l[1] = static_cast<long>(selection);
  m.xclient.data.l[2] = static_cast<long>(owner);
  XSendEvent(c, DefaultRootWindow(c), False, StructureNotifyMask, &m);
}

}  // namespace oskel::island::testing

#define OSKEL_START_XVFB(server)                                                   \
  ::oskel::island::testing::Xvfb server;                                           \
  if (!::oskel::island::testing::Xvfb::Binary()) GTEST_SKIP() << "no Xvfb binary"; \
  ASSERT_TRUE(server.Start()) << "Xvfb did not start"

// A server with a window manager and a tray; the test is skipped only where
// one of them is not installed (scripts/setup installs both).
#define OSKEL_START_DESKTOP(server, desktop)                                    \
  OSKEL_START_XVFB(server);                                                     \
  ::oskel::island::testing::Desktop desktop;                                    \
  if (const char* missing = ::oskel::island::testing::Desktop::Missing())       \
    GTEST_SKIP() << missing << " is not installed (scripts/setup installs it)"; \
  ASSERT_TRUE(desktop.Start(server)) << "the window manager or the tray did not start"
