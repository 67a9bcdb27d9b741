// The island program on a private X server: its window is there, lets
// clicks through to the window below and stays above a normal window.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/pictures/picture.h"
#include "island/program/program_test_support.h"
#include "island/shell/single_instance.h"
#include "rig/gfx/canvas.h"
#include "rig/traced/slow_scenes_test_support.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include "island/platform/xvfb_linux_test_support.h"

namespace oskel::island {
namespace {
using base::testing::ChildProcess;
namespace fs = std::filesystem;

using testing::Eventually;
using testing::Slurp;

// The island's visual window: mapped, override-redirect, 32 bits deep.
Window islandWindow(Display* d, XWindowAttributes& found) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  Window island = 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
        a.override_redirect && a.depth == 32 && a.c_class == InputOutput) {
      island = children[i];
      found = a;
    }
  }
  if (children) XFree(children);
  return island;
}

std::ptrdiff_t level(Display* d, Window w) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  std::ptrdiff_t at = -1;
  for (unsigned i = 0; i < n; ++i)
    if (children[i] == w) at = i;
  if (children) XFree(children);
  return at;
}

// The island program on the private server, with its own state folder.
ChildProcess::Options onServer(const std::string& state, const std::string& display,
                               std::vector<std::string> arguments) {
  ChildProcess::Options o;
  o.program = OSKEL_ISLAND_PROGRAM;
  o.arguments = std::move(arguments);
  o.environment = {{"OSKEL_STATE_ROOT", state}, {"DISPLAY", display}};
  return o;
}

// Asks the island to quit, waits for it, and for the asking launch.
void quit(const ChildProcess::Options& o, ChildProcess& island) {
  ChildProcess::Options ask = o;
  ask.arguments = {"--quit", "--wait"};
  EXPECT_EQ(ChildProcess(ask).waitForExit(testing::kEndSeconds), 0);
  EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0);
}

// A start that fails asks the user in a dialog where a display is there;
// a test run (a state-root override) and a start at login never stop for
// one: they end at once with nobody answering.
TEST(IslandProgramX11, AFailedStartIsToldInADialogButNeverInATestRunOrAtLogin) {
  OSKEL_START_XVFB(server);
  Display* d = server.Client();
  int events, errors, major, minor;
  if (!XTestQueryExtension(d, &events, &errors, &major, &minor)) GTEST_SKIP() << "no XTest";
  base::testing::ScratchFolder dir;
  testing::RuntimeFolder run;
  // The state folder of the user's own kind of start, where none can be made.
  auto start = [&](std::vector<std::string> arguments, const std::string& stateRoot) {
    ChildProcess::Options o;
    o.program = OSKEL_ISLAND_PROGRAM;
    o.arguments = std::move(arguments);
    o.environment = {{"OSKEL_STATE_ROOT", stateRoot},
                     {"XDG_DATA_HOME", "/proc/oskel-no-state-here"},
                     {"XDG_RUNTIME_DIR", run.path()},
                     {"OSKEL_LANG", "en"},
                     {"DISPLAY", server.Name()},
                     {testing::kSoftwareDrawingVariable, testing::kSoftwareDrawingValue}};
    o.errorFile = dir / "err.txt";
    return o;
  };

  for (auto quiet : {start({"--no-engine"}, "/proc/oskel-no-test-state"),
                     start({"--login", "--no-engine"}, "")}) {
    ChildProcess island(quiet);
    EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 6) << Slurp(dir / "err.txt");
    EXPECT_EQ(testing::TitledWindow(d, "Oskel"), 0u);
  }

  ChildProcess island(start({"--no-engine"}, ""));
  Window dialog = 0;
  ASSERT_TRUE(testing::PumpUntil(
      [] {}, [&] { return (dialog = testing::TitledWindow(d, "Oskel")) != 0; }, 6000))
      << Slurp(dir / "err.txt");
  EXPECT_FALSE(island.waitForExit(0).has_value()) << "the island waits for the answer";
  EXPECT_NE(Slurp(dir / "err.txt").find("Oskel could not start."), std::string::npos);
  // Enter answers the dialog's one button, OK.
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(d, dialog, &a));
  XTestFakeMotionEvent(d, -1, a.x + a.width / 2, a.y + a.height / 2, CurrentTime);
  XSetInputFocus(d, dialog, RevertToPointerRoot, CurrentTime);
  KeyCode enter = XKeysymToKeycode(d, XK_Return);
  XTestFakeKeyEvent(d, enter, True, CurrentTime);
  XTestFakeKeyEvent(d, enter, False, CurrentTime);
  XFlush(d);
  EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 6);
  EXPECT_EQ(testing::TitledWindow(d, "Oskel"), 0u);
}

// The island program under a path of its own, with the built packs and the
// settings program (which shows its dialogs) beside it. A restart ends every
// island of its program file in the session that has no state root, as the
// user's own islands have none: the picture children and islands of other
// tests that run beside this one share the build's program file, and only a
// program file of this test's own keeps them out of reach. A hard link costs
// nothing; a copy serves where the folders lie on different file systems.
std::string OwnIslandProgram(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path program = folder / fs::path(OSKEL_ISLAND_PROGRAM).filename();
  std::error_code linked;
  fs::create_hard_link(OSKEL_ISLAND_PROGRAM, program, linked);
  if (linked) fs::copy_file(OSKEL_ISLAND_PROGRAM, program);
  fs::create_directory_symlink(OSKEL_BUILT_PACKS_DIR, folder / "Packs");
  fs::create_symlink(OSKEL_SETTINGS_PROGRAM, folder / fs::path(OSKEL_SETTINGS_PROGRAM).filename());
  return program.string();
}

// A launch that finds the island hung asks whether to restart it; on Yes it
// ends the hung island and becomes the island itself.
TEST(IslandProgramX11, AHungIslandIsRestartedOnTheUsersYes) {
  OSKEL_START_XVFB(server);
  Display* d = server.Client();
  int events, errors, major, minor;
  if (!XTestQueryExtension(d, &events, &errors, &major, &minor)) GTEST_SKIP() << "no XTest";
  base::testing::ScratchFolder dir;
  testing::RuntimeFolder run;
  for (const char* sub : {"data", "config", "bystander"}) {
    fs::create_directories(dir / sub);
    fs::permissions(dir / sub, fs::perms::owner_all, fs::perm_options::replace);
  }
  const std::string program = OwnIslandProgram(dir / "program");
  // The user's own state folder (no override: a test run would not ask).
  auto start = [&](std::vector<std::string> arguments) {
    ChildProcess::Options o;
    o.program = program;
    o.arguments = std::move(arguments);
    o.environment = {{"OSKEL_STATE_ROOT", ""},
                     {"XDG_DATA_HOME", dir / "data"},
                     {"XDG_CONFIG_HOME", dir / "config"},
                     {"XDG_RUNTIME_DIR", run.path()},
                     {"OSKEL_LANG", "en"},
                     {"DISPLAY", server.Name()},
                     {testing::kSoftwareDrawingVariable, testing::kSoftwareDrawingValue}};
    return o;
  };
  const std::string log = dir / "data/Oskel/Logs/oskel.log";
  // A bystander: an island of the build's program file and of another state
  // folder, with no state root either. The restart is not its concern. It
  // has no display, so that no window of its is taken for the dialog.
  auto bystanderStart = [&](std::vector<std::string> arguments) {
    auto o = start(std::move(arguments));
    o.program = OSKEL_ISLAND_PROGRAM;
    for (auto& [name, value] : o.environment) {
      if (name == "XDG_DATA_HOME") value = dir / "bystander";
      if (name == "DISPLAY") value = "";
    }
    return o;
  };
  ChildProcess bystander(bystanderStart({"--no-engine", "--no-window"}));
  ASSERT_TRUE(Eventually([&] {
    return Slurp(dir / "bystander/Oskel/Logs/oskel.log").find("language ") != std::string::npos;
  }));
  ChildProcess hung(start({"--no-engine", "--no-window"}));
  ASSERT_TRUE(Eventually([&] { return Slurp(log).find("language ") != std::string::npos; }))
      << Slurp(log);
  ASSERT_EQ(::kill(hung.pid(), SIGSTOP), 0);
  auto secondOptions = start({"--no-engine", "--no-window"});
  secondOptions.errorFile = dir / "second.txt";
  ChildProcess second(secondOptions);
  Window dialog = 0;
  // The second launch gives the hung island 20 s to answer first.
  ASSERT_TRUE(testing::PumpUntil(
      [] {}, [&] { return (dialog = testing::TitledWindow(d, "Oskel")) != 0; }, 24000));
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(d, dialog, &a));
  XTestFakeMotionEvent(d, -1, a.x + a.width / 2, a.y + a.height / 2, CurrentTime);
  XSetInputFocus(d, dialog, RevertToPointerRoot, CurrentTime);
  KeyCode enter = XKeysymToKeycode(d, XK_Return);  // Yes, the first button
  XTestFakeKeyEvent(d, enter, True, CurrentTime);
  XTestFakeKeyEvent(d, enter, False, CurrentTime);
  XFlush(d);
  EXPECT_EQ(hung.waitForExit(testing::kEndSeconds), 128 + SIGKILL) << Slurp(dir / "second.txt");
  // The second launch is the island now: it answers a quit.
  ChildProcess quit(start({"--quit", "--wait"}));
  EXPECT_EQ(quit.waitForExit(testing::kEndSeconds), 0);
  EXPECT_EQ(second.waitForExit(testing::kEndSeconds), 0);
  EXPECT_FALSE(bystander.waitForExit(0).has_value());
  ChildProcess bystanderQuit(bystanderStart({"--quit", "--wait"}));
  EXPECT_EQ(bystanderQuit.waitForExit(testing::kEndSeconds), 0);
  EXPECT_EQ(bystander.waitForExit(testing::kEndSeconds), 0);
}

TEST(IslandProgramX11, TheIslandShowsLetsClicksThroughAndStaysOnTop) {
  OSKEL_START_XVFB(server);
  Display* d = server.Client();
  base::testing::ScratchFolder root;
  auto o = onServer(root / "state", server.Name(), {"--no-engine", "--no-window"});
  ChildProcess island(o);
  ASSERT_TRUE(Eventually([&] {
    return Slurp(root / "state/Logs/oskel.log").find("island shown") != std::string::npos;
  })) << Slurp(root / "state/Logs/oskel.log");

  XWindowAttributes a{};
  Window visual = 0;
  ASSERT_TRUE(Eventually([&] { return (visual = islandWindow(d, a)) != 0; }));
  EXPECT_GT(a.width, 1);

  // Its input shape is empty: it takes no click itself.
  int events = 0, errors = 0;
  int rects = -1, ordering = 0;
  XRectangle* list = XShapeGetRectangles(d, visual, ShapeInput, &rects, &ordering);
  if (list) XFree(list);
  EXPECT_EQ(rects, 0);

  // A normal window mapped over the island goes beneath it again...
  Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), a.x, a.y, a.width, a.height, 0, 0, 0);
  XSelectInput(d, other, ButtonPressMask);
  XMapRaised(d, other);
  XSync(d, False);
  EXPECT_TRUE(Eventually([&] { return level(d, visual) > level(d, other); }))
      << Slurp(root / "state/Logs/oskel.log");

  // ...and a click on an empty spot of the island reaches it.
  int major = 0, minor = 0;
  if (XTestQueryExtension(d, &events, &errors, &major, &minor)) {
    XTestFakeMotionEvent(d, -1, a.x + a.width / 2, a.y + 2, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XEvent e;
    EXPECT_TRUE(
        Eventually([&] { return XCheckTypedWindowEvent(d, other, ButtonPress, &e) == True; }));
  }

  quit(o, island);
}

// Waits until the island logs that it is shown and its window is there.
Window shownIsland(Display* d, const std::function<std::string()>& log, XWindowAttributes& a) {
  if (!Eventually([&] { return log().find("island shown") != std::string::npos; })) {
    ADD_FAILURE() << log();
    return 0;
  }
  Window visual = 0;
  Eventually([&] { return (visual = islandWindow(d, a)) != 0; });
  return visual;
}

// The pixels of a rectangle of a window (or of the root: a screenshot) that
// pass `test`.
int countPixels(Display* d, Window w, int x, int y, int width, int height,
                const std::function<bool(unsigned long)>& test) {
  XImage* image = XGetImage(d, w, x, y, width, height, AllPlanes, ZPixmap);
  if (!image) return -1;
  int passed = 0;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) passed += test(XGetPixel(image, column, row));
  XDestroyImage(image);
  return passed;
}
bool drawn(unsigned long p) {
  return p != 0;
}
// Not grey, as the server's bare background is.
bool coloured(unsigned long p) {
  unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return std::max({r, g, b}) - std::min({r, g, b}) > 24;
}
// Opaque and nearly black: the island's black ground.
bool blackGround(unsigned long p) {
  return (p >> 24) >= 0xf0 && ((p >> 16) & 0xff) < 0x20 && ((p >> 8) & 0xff) < 0x20 &&
         (p & 0xff) < 0x20;
}

// An island of three thinking teams on `server`, shown.
struct ThreeTeams {
  base::testing::ScratchFolder root;
  ChildProcess::Options o;
  std::unique_ptr<ChildProcess> island;
  std::function<std::string()> log = [this] { return Slurp(root / "state/Logs/oskel.log"); };
  XWindowAttributes a{};
  Window visual = 0;

  ThreeTeams(testing::Xvfb& server) {
    o = onServer(root / "state", server.Name(),
                 {"--no-engine", "--no-window", "--cast", "3", "--cast-state", "think"});
    island = std::make_unique<ChildProcess>(o);
    visual = shownIsland(server.Client(), log, a);
  }
};

TEST(IslandProgramX11, ACastDrawsItsCharactersAndAPointerOverOneEntersIt) {
  OSKEL_START_XVFB(server);
  Display* d = server.Client();
  ThreeTeams cast(server);
  auto& [root, o, shown, log, a, visual] = cast;
  ChildProcess& island = *shown;
  ASSERT_NE(visual, 0u);
  EXPECT_TRUE(Eventually([&] {
    return countPixels(d, visual, 0, 0, a.width, a.height, drawn) > 100;
  })) << "the island's window never showed its characters' pixels\n"
      << log();
  // A screenshot shows them inside the island's rectangle, and nothing outside it.
  Window screen = DefaultRootWindow(d);
  EXPECT_TRUE(Eventually([&] {
    return countPixels(d, screen, a.x, a.y, a.width, a.height, coloured) > 200;
  })) << "a screenshot never showed the characters' colours inside the island\n"
      << log();
  EXPECT_EQ(countPixels(d, screen, 0, a.y + a.height, 1920, 1080 - a.y - a.height, coloured), 0);

  // The dump names the hit targets in DIPs; the island sits at scale 1 here.
  ChildProcess::Options dump = o;
  dump.arguments = {"--dump"};
  ASSERT_EQ(ChildProcess(dump).waitForExit(testing::kEndSeconds), 0);
  ASSERT_TRUE(Eventually([&] { return log().find("--- end of dump ---") != std::string::npos; }));
  std::string text = log();
  auto at = text.find("hit target ");
  ASSERT_NE(at, std::string::npos) << text;
  double x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + text.find('[', at), "[%lf,%lf %lfx%lf]", &x, &y, &w, &h), 4);
  // The same target in the window's pixels and on the screen, where the
  // window stands.
  int px = 0, py = 0, pw = 0, ph = 0, sx = 0, sy = 0, sw = 0, sh = 0;
  auto eol = text.find('\n', at);
  std::string line = text.substr(at, eol - at);
  auto equals = line.find(" dip = [");
  ASSERT_NE(equals, std::string::npos) << line;
  ASSERT_EQ(
      std::sscanf(line.c_str() + equals, " dip = [%d,%d %dx%d] px in window; screen [%d,%d %dx%d]",
                  &px, &py, &pw, &ph, &sx, &sy, &sw, &sh),
      8)
      << line;
  EXPECT_EQ(sx, px + a.x);
  EXPECT_EQ(sy, py + a.y);
  EXPECT_EQ(sw, pw);
  EXPECT_GT(pw, 0);
  EXPECT_NE(text.find("; pointer over none; input window shown"), std::string::npos) << text;
  auto dumps = [&] {
    std::string all = log();
    std::size_t n = 0;
    for (auto p = all.find("--- end of dump ---"); p != std::string::npos;
         p = all.find("--- end of dump ---", p + 1))
      ++n;
    return n;
  };
  int events = 0, errors = 0, major = 0, minor = 0;
  if (XTestQueryExtension(d, &events, &errors, &major, &minor)) {
    XTestFakeMotionEvent(d, -1, sx + pw / 2, sy + ph / 2, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(Eventually([&] { return log().find("pointer enter ") != std::string::npos; }))
        << log();
    std::string id = line.substr(11, line.find(':') - 11);
    ASSERT_EQ(ChildProcess(dump).waitForExit(testing::kEndSeconds), 0);
    ASSERT_TRUE(Eventually([&] { return dumps() == 2; }));
    EXPECT_NE(log().find("; pointer over " + id + "; input window shown"), std::string::npos)
        << log();
  }

  quit(o, island);
}

// A hit target as the dump gives it on the screen.
struct ScreenTarget {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
};

std::vector<ScreenTarget> dumpedTargets(const std::string& log) {
  std::vector<ScreenTarget> out;
  auto last = log.rfind("--- dump (");
  for (auto at = log.find("hit target ", last); at != std::string::npos;
       at = log.find("hit target ", at + 1)) {
    std::string line = log.substr(at, log.find('\n', at) - at);
    ScreenTarget t;
    t.id = line.substr(11, line.find(':') - 11);
    auto screen = line.find("; screen [");
    if (screen == std::string::npos || std::sscanf(line.c_str() + screen, "; screen [%d,%d %dx%d]",
                                                   &t.x, &t.y, &t.width, &t.height) != 4)
      continue;
    out.push_back(t);
  }
  return out;
}

// The largest of the targets (not empty): an open panel's.
ScreenTarget largest(const std::vector<ScreenTarget>& targets) {
  return *std::max_element(targets.begin(), targets.end(), [](const auto& l, const auto& r) {
    return l.width * l.height < r.width * r.height;
  });
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Without a compositing manager the screen shows the island's pill and
// characters and, everywhere else in its window, what lies beneath it; the
// window follows a compositor that starts and stops.
TEST(IslandProgramX11, WithoutACompositorOnlyWhatIsDrawnCoversTheScreen) {
  OSKEL_START_XVFB(server);
  Display* d = server.Client();
  const unsigned long beneath = 0x3366cc;
  XSetWindowBackground(d, DefaultRootWindow(d), beneath);
  XClearWindow(d, DefaultRootWindow(d));
  XSync(d, False);
  ThreeTeams cast(server);
  auto& [root, o, shown, log, a, visual] = cast;
  ChildProcess& island = *shown;
  ASSERT_NE(visual, 0u);
  Window screen = DefaultRootWindow(d);
  auto isBeneath = [&](unsigned long p) { return (p & 0xffffff) == beneath; };
  auto ground = [&](unsigned long p) { return (p & 0xffffff) == 0; };
  // The pill's black at the top centre; the lower corners of the window,
  // far from it, show the root's colour, not black.
  const int corner = 120;
  EXPECT_TRUE(Eventually([&] {
    return countPixels(d, screen, a.x + a.width / 2 - 20, a.y, 40, 20, ground) > 200 &&
           countPixels(d, screen, a.x, a.y + a.height - corner, corner, corner, isBeneath) ==
               corner * corner &&
           countPixels(d, screen, a.x + a.width - corner, a.y + a.height - corner, corner, corner,
                       isBeneath) == corner * corner;
  })) << "beneath: "
      << countPixels(d, screen, a.x, a.y + a.height - corner, corner, corner, isBeneath) << " of "
      << corner * corner << "\n"
      << log();
  EXPECT_TRUE(Eventually([&] {
    return countPixels(d, screen, a.x, a.y, a.width, a.height, coloured) > 200;
  })) << "the characters are drawn";

  auto shaped = [&] {
    Bool bounding = False, clip = False;
    int bx, by, cx, cy;
    unsigned bw, bh, cw, ch;
    XShapeQueryExtents(d, visual, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    return bounding == True;
  };
  EXPECT_TRUE(shaped());
  if (access("/usr/bin/xcompmgr", X_OK) == 0) {
    ChildProcess::Options c;
    c.program = "/usr/bin/xcompmgr";
    c.environment = {{"DISPLAY", server.Name()}};
    auto compositor = std::make_unique<ChildProcess>(c);
    EXPECT_TRUE(Eventually([&] { return !shaped(); })) << log();
    EXPECT_NE(log().find("island: a compositing manager runs"), std::string::npos);
    compositor->kill();
    EXPECT_TRUE(Eventually([&] { return shaped(); })) << log();
    EXPECT_EQ(count(log(), "island: no compositing manager"), 2u) << log();
  }
  quit(o, island);
}

// The run command on a desktop starts the island, which a second launch
// then finds; with no display it shows the engine's frames instead. It runs
// on this build's programs, with nothing installed or built.
TEST(IslandProgramX11, TheRunCommandStartsTheIslandOnADisplayAndTheFramesWithout) {
  OSKEL_START_XVFB(server);
  base::testing::ScratchFolder root;
  const std::string build = std::filesystem::path(OSKEL_ISLAND_PROGRAM).parent_path().string();
  ChildProcess::Options run;
  run.program = OSKEL_RUN_SCRIPT;
  run.arguments = {"--no-engine", "--no-window"};
  run.environment = {
      {"OSKEL_RUN_BUILD", build}, {"OSKEL_STATE_ROOT", root / "state"}, {"DISPLAY", server.Name()}};
  run.errorFile = root / "run.txt";
  ChildProcess island(run);
  std::function<std::string()> log = [&] { return Slurp(root / "state/Logs/oskel.log"); };
  ASSERT_TRUE(Eventually([&] { return log().find("island shown") != std::string::npos; }))
      << Slurp(root / "run.txt") << log();
  auto o = onServer(root / "state", server.Name(), {"--dump"});
  EXPECT_EQ(ChildProcess(o).waitForExit(testing::kEndSeconds), 0);
  EXPECT_TRUE(Eventually([&] { return log().find("--- end of dump ---") != std::string::npos; }));
  std::string said = Slurp(root / "run.txt");
  EXPECT_NE(said.find("Oskel --settings"), std::string::npos) << said;
  EXPECT_NE(said.find("Oskel --quit"), std::string::npos) << said;
  quit(o, island);

  ChildProcess::Options frames = run;
  frames.arguments = {"--duration", "1", "--no-stdin"};
  frames.environment = {{"OSKEL_RUN_BUILD", build},
                        {"DISPLAY", ""},
                        {"OSKEL_STATE_ROOT", root / "engine"},
                        {"XDG_DATA_HOME", root / "data"}};
  frames.outputFile = root / "frames.txt";
  EXPECT_EQ(ChildProcess(frames).waitForExit(testing::kEndSeconds), 0) << Slurp(root / "run.txt");
  const std::string shown = Slurp(root / "frames.txt");
  EXPECT_NE(shown.find("\"type\":\"frame\""), std::string::npos) << shown;
  // Standard output holds JSON lines alone: what the script says is on standard error.
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("{\"") && line.ends_with("}")) << line;
}

// With one team the character stands beside the pill's middle: a pointer
// on the character's centre pops the character out and opens no panel.
TEST(IslandProgramX11, APointerOnTheOnlyCharacterPopsItOut) {
  OSKEL_START_XVFB(server);
  Display* d = server.Client();
  int events = 0, errors = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &events, &errors, &major, &minor)) GTEST_SKIP() << "no XTest";
  base::testing::ScratchFolder root;
  auto o = onServer(root / "state", server.Name(), {"--engine-scenario", "arrive", "--no-window"});
  ChildProcess island(o);
  std::function<std::string()> log = [&] { return Slurp(root / "state/Logs/oskel.log"); };
  XWindowAttributes a{};
  ASSERT_NE(shownIsland(d, log, a), 0u);
  ASSERT_TRUE(Eventually([&] { return log().find(", 1 teams, ") != std::string::npos; })) << log();
  ChildProcess::Options dump = o;
  dump.arguments = {"--dump"};
  // The standing character as the binding drew it, once it stands.
  double cx = 0, cy = 0;
  ASSERT_TRUE(Eventually([&] {
    if (ChildProcess(dump).waitForExit(testing::kEndSeconds) != 0) return false;
    if (!Eventually([&] { return count(log(), "--- end of dump ---") > 0; })) return false;
    std::string text = log();
    auto at = text.rfind("  standing team ");
    if (at == std::string::npos ||
        text.find(", at rest,", text.rfind("--- dump (")) == std::string::npos)
      return false;
    double x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(text.c_str() + text.find(" at [", at), " at [%lf,%lf %lfx%lf]", &x, &y, &w,
                    &h) != 4)
      return false;
    cx = x + a.width / 2.0 + w / 2, cy = y + h / 2;
    return true;
  })) << log();
  XTestFakeMotionEvent(d, -1, a.x + static_cast<int>(cx), a.y + static_cast<int>(cy), CurrentTime);
  XSync(d, False);
  EXPECT_TRUE(Eventually([&] { return log().find("pointer enter ") != std::string::npos; }))
      << log();
  std::string text = log();
  auto enter = text.find("pointer enter ");
  EXPECT_EQ(text.compare(enter, 24, "pointer enter character "), 0)
      << text.substr(enter, text.find('\n', enter) - enter) << " at (" << cx << ", " << cy << ")";
  quit(o, island);
}

// The chosen tab's thumb: grey pixels, neither the panel's black nor text.
bool thumb(unsigned long p) {
  unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return r >= 0x20 && r <= 0x60 && std::max({r, g, b}) - std::min({r, g, b}) < 8;
}

// A click on a tab keeps the panel open on that tab, however much shorter
// the tab is than the one it replaces, on a desktop with a window manager
// and a tray.
TEST(IslandProgramX11, AClickOnEachTabKeepsThePanelOpen) {
  OSKEL_START_DESKTOP(server, desktop);
  Display* d = server.Client();
  int events = 0, errors = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &events, &errors, &major, &minor)) GTEST_SKIP() << "no XTest";
  base::testing::ScratchFolder root;
  auto o = onServer(root / "state", server.Name(),
                    {"--no-engine", "--no-window", "--cast", "6", "--cast-panel", "list"});
  ChildProcess island(o);
  std::function<std::string()> log = [&] { return Slurp(root / "state/Logs/oskel.log"); };
  XWindowAttributes a{};
  Window visual = shownIsland(d, log, a);
  ASSERT_NE(visual, 0u);
  ASSERT_TRUE(Eventually([&] { return log().find("panel open") != std::string::npos; })) << log();
  ChildProcess::Options dump = o;
  dump.arguments = {"--dump"};
  auto dumped = [&] {
    std::size_t before = count(log(), "--- end of dump ---");
    EXPECT_EQ(ChildProcess(dump).waitForExit(testing::kEndSeconds), 0);
    EXPECT_TRUE(Eventually([&] { return count(log(), "--- end of dump ---") > before; }));
    return log();
  };
  // The panel is the largest target; the tabs are the row of three targets
  // inside it that share their top and height. Pointing at each in turn
  // enters each (they are different targets), and says it is a tab.
  auto targets = dumpedTargets(dumped());
  ASSERT_FALSE(targets.empty());
  ScreenTarget panel = largest(targets);
  std::map<std::pair<int, int>, std::vector<ScreenTarget>> rows;
  for (const auto& t : targets)
    if (t.id != panel.id && t.y >= panel.y && t.y + t.height <= panel.y + panel.height)
      rows[{t.y, t.height}].push_back(t);
  std::vector<ScreenTarget> tabs;
  for (const auto& [at, row] : rows)
    if (row.size() == 3) tabs = row;
  ASSERT_EQ(tabs.size(), 3u) << log();
  for (const auto& t : tabs) {
    std::string entered = "pointer enter paneltab " + t.id + " ";
    std::size_t enters = count(log(), entered);
    XTestFakeMotionEvent(d, -1, t.x + t.width / 2, t.y + t.height / 2, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(Eventually([&] { return count(log(), entered) > enters; })) << log();
  }
  std::sort(tabs.begin(), tabs.end(), [](const auto& l, const auto& r) { return l.x < r.x; });

  // What the screen shows once the island has taken everything a choice
  // caused (a dump has come back): the panel still open under its strip,
  // with the thumb behind the tab just chosen and behind no other.
  auto shows = [&](std::size_t i, const std::string& how) {
    SCOPED_TRACE(how + " tab " + std::to_string(i));
    std::string after = dumped();
    EXPECT_EQ(after.find("panel closing"), std::string::npos) << after;
    EXPECT_GT(countPixels(d, visual, 0, 50, a.width, 40, drawn), 2000);
    std::vector<ScreenTarget> now;
    for (const auto& t : dumpedTargets(after))
      for (const auto& known : tabs)
        if (t.id == known.id) now.push_back(t);
    ASSERT_EQ(now.size(), 3u) << after;
    // (It slides there: the screenshot is taken again until it has arrived.)
    std::string seen;
    EXPECT_TRUE(Eventually([&] {
      seen.clear();
      bool right = true;
      for (const auto& t : now) {
        int grey = countPixels(d, DefaultRootWindow(d), t.x, t.y, t.width, t.height, thumb);
        seen +=
            t.id + ": " + std::to_string(grey) + " of " + std::to_string(t.width * t.height) + "; ";
        right &=
            t.id == tabs[i].id ? grey > t.width * t.height / 3 : grey < t.width * t.height / 10;
      }
      return right;
    })) << "grey pixels "
        << seen;
  };

  for (std::size_t i : {1u, 2u, 0u}) {
    // Where the tab is now: a shorter tab moves the tab strip up.
    ScreenTarget tab = tabs[i];
    for (const auto& t : dumpedTargets(dumped()))
      if (t.id == tab.id) tab = t;
    std::string clicked = "click paneltab " + tab.id + " ";
    std::size_t clicks = count(log(), clicked);
    XTestFakeMotionEvent(d, -1, tab.x + tab.width / 2, tab.y + tab.height / 2, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(Eventually([&] { return count(log(), clicked) > clicks; })) << log();
    shows(i, "click");
  }
  // The horizontal wheel (button 7: right) low in the list, below where the
  // shorter Stage tab ends, moves on to that tab.
  XTestFakeMotionEvent(d, -1, panel.x + 12, panel.y + panel.height - 6, CurrentTime);
  XTestFakeButtonEvent(d, 7, True, CurrentTime);
  XTestFakeButtonEvent(d, 7, False, CurrentTime);
  XSync(d, False);
  shows(1, "wheel");
  quit(o, island);
}

// The first window below `w` whose class is `name`.
Window windowOfClass(Display* d, Window w, const char* name) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    bool match = hint.res_class && std::string(hint.res_class) == name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n))
    for (unsigned i = 0; i < n && !found; ++i) found = windowOfClass(d, children[i], name);
  if (children) XFree(children);
  return found;
}

Window parentOf(Display* d, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  if (children) XFree(children);
  return parent;
}

// The island's tray icon, once docked: inside the tray's socket, mapped,
// and sized by the tray; 0 when it never is.
Window dockedIcon(Display* d, XWindowAttributes& a) {
  Window icon = 0;
  Eventually([&] {
    XSync(d, False);
    icon = windowOfClass(d, DefaultRootWindow(d), "OskelShell");
    return icon && parentOf(d, icon) != DefaultRootWindow(d) && XGetWindowAttributes(d, icon, &a) &&
           a.map_state == IsViewable && a.width >= 16;
  });
  return icon && parentOf(d, icon) != DefaultRootWindow(d) && a.width >= 16 ? icon : 0;
}

// Right-clicks the docked icon at (x, y) with size `a` until the tray menu
// shows; the menu's window and attributes, or 0.
Window openTrayMenu(Display* d, int x, int y, const XWindowAttributes& a, XWindowAttributes& m) {
  Window menu = 0;
  const auto menuShown = [&] {
    menu = testing::TitledWindow(d, "Oskel menu");
    return menu && XGetWindowAttributes(d, menu, &m);
  };
  // A click that comes while the tray still settles its icon, or before
  // the island listens to it, is lost on a busy machine: it is given
  // again until the menu shows, each wait for it twice the last.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (auto wait = std::chrono::milliseconds(500);
       !menuShown() && std::chrono::steady_clock::now() < until;
       wait = std::min(wait * 2, std::chrono::milliseconds(8000))) {
    XTestFakeMotionEvent(d, -1, x + a.width / 2, y + a.height / 2, CurrentTime);
    XTestFakeButtonEvent(d, 3, True, CurrentTime);
    XTestFakeButtonEvent(d, 3, False, CurrentTime);
    XSync(d, False);
    for (auto end = std::chrono::steady_clock::now() + wait;
         !menuShown() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return menu;
}

// Under a real tray (trayer docks through GTK's socket, which sizes an icon
// by its hints) the icon gets a square slot at the tray's thickness and is
// drawn across it.
TEST(IslandProgramX11, TheTrayIconDocksAtTheTraysSizeAndIsDrawnThere) {
  OSKEL_START_DESKTOP(server, desktop);
  Display* d = server.Client();
  base::testing::ScratchFolder root;
  auto o = onServer(root / "state", server.Name(), {"--no-engine", "--no-window"});
  ChildProcess island(o);
  std::function<std::string()> log = [&] { return Slurp(root / "state/Logs/oskel.log"); };
  ASSERT_TRUE(Eventually([&] { return log().find("tray icon added") != std::string::npos; }))
      << log();
  XWindowAttributes a{};
  Window icon = dockedIcon(d, a);
  ASSERT_NE(icon, 0u) << a.width << " x " << a.height << "\n" << log();
  EXPECT_GE(a.height, 16);
  EXPECT_LE(a.height, testing::Desktop::kTrayThickness);
  // The screen shows the picture across the slot, not in a corner of it.
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, icon, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  int columns = 0;
  EXPECT_TRUE(Eventually([&] {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long ground = XGetPixel(image, 0, 0);
    columns = 0;
    for (int column = 0; column < a.width; ++column) {
      bool drawn = false;
      for (int row = 0; row < a.height; ++row) drawn |= XGetPixel(image, column, row) != ground;
      columns += drawn;
    }
    XDestroyImage(image);
    return columns >= a.width * 2 / 3;
  })) << columns
      << " of " << a.width << " columns drawn";

  // A right click opens the menu beside the icon: above this bottom tray,
  // its bottom edge on the icon's top, nothing of the icon covered.
  int events = 0, errors = 0, major = 0, minor = 0;
  if (XTestQueryExtension(d, &events, &errors, &major, &minor)) {
    XWindowAttributes m{};
    ASSERT_NE(openTrayMenu(d, x, y, a, m), 0u) << log();
    EXPECT_EQ(m.y + m.height, y) << "menu [" << m.x << "," << m.y << " " << m.width << "x"
                                 << m.height << "], icon [" << x << "," << y << "]";
    bool overlaps =
        m.x < x + a.width && x < m.x + m.width && m.y < y + a.height && y < m.y + m.height;
    EXPECT_FALSE(overlaps);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);  // away from it: nothing chosen
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
  }
  quit(o, island);
}

// Opens the island's tray menu once its icon is docked; the menu's window
// and attributes, or 0.
Window openedTrayMenu(Display* d, const std::function<std::string()>& log, XWindowAttributes& m) {
  if (!Eventually([&] { return log().find("tray icon added") != std::string::npos; })) return 0;
  XWindowAttributes icon{};
  Window docked = dockedIcon(d, icon);
  if (!docked) return 0;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, docked, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return openTrayMenu(d, x, y, icon, m);
}

// Asks the island to end as `way` says: another launch's "--quit" or
// "--quit --wait" (which answers 0), "SIGTERM", or "the tray's Quit" on the
// menu open at `m`.
void askToEnd(const std::string& way, const ChildProcess::Options& o, ChildProcess& island,
              Display* d, const XWindowAttributes& m) {
  ChildProcess::Options ask = o;
  if (way == "--quit") {
    ask.arguments = {"--quit"};
    EXPECT_EQ(ChildProcess(ask).waitForExit(testing::kEndSeconds), 0);
  } else if (way == "--quit --wait") {
    ask.arguments = {"--quit", "--wait"};
    EXPECT_EQ(ChildProcess(ask).waitForExit(testing::kEndSeconds), 0);
  } else if (way == "SIGTERM") {
    ASSERT_EQ(::kill(island.pid(), SIGTERM), 0);
  } else {
    // Quit is the menu's last row: the pointer moves onto it, then clicks.
    int x = m.x + m.width / 2, y = m.y + m.height - 6 - 13;
    XTestFakeMotionEvent(d, -1, x, y - 2, CurrentTime);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
  }
}

// Whatever a frame costs, the island ends at once when it is asked to: by
// another launch's --quit, with and without --wait, by SIGTERM and by the
// tray menu's Quit. Once the island is up, its frame in hand is held (a
// switch of test runs) until the end is asked: an end that waited for the
// frame would let --quit --wait give up with 4 after 30 s and the island
// draw on past every bound here.
TEST(IslandProgramX11, TheIslandEndsAtOnceWhateverAFrameCosts) {
  OSKEL_START_DESKTOP(server, desktop);
  Display* d = server.Client();
  int events = 0, errors = 0, major = 0, minor = 0;
  const bool fakeInput = XTestQueryExtension(d, &events, &errors, &major, &minor);
  for (std::string way : {"--quit", "--quit --wait", "SIGTERM", "the tray's Quit"}) {
    SCOPED_TRACE(way);
    if (way == "the tray's Quit" && !fakeInput) continue;
    base::testing::ScratchFolder root;
    const std::string hold = root / "hold";
    auto o = onServer(root / "state", server.Name(),
                      {"--no-engine", "--no-window", "--cast", "3", "--cast-state", "think"});
    o.environment.push_back({"OSKEL_HOLD_DRAWING", hold});
    ChildProcess island(o);
    std::function<std::string()> log = [&] { return Slurp(root / "state/Logs/oskel.log"); };
    XWindowAttributes a{};
    ASSERT_NE(shownIsland(d, log, a), 0u);
    // The tray's menu opens while frames are still cheap.
    XWindowAttributes m{};
    if (way == "the tray's Quit") {
      ASSERT_NE(openedTrayMenu(d, log, m), 0u) << log();
    }
    std::ofstream(hold) << "held";
    ASSERT_TRUE(Eventually([&] {
      return log().find("drawing: a frame held while") != std::string::npos;
    })) << log();
    askToEnd(way, o, island, d, m);
    // The bound only ends a test whose island draws on.
    EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0) << log();
    EXPECT_NE(log().find("quitting"), std::string::npos) << log();
    EXPECT_EQ(testing::EndPictureRuns(o), 3);
  }
}

// Whatever a pack costs to check, the island ends when it is asked to: the
// check runs beside the UI thread, which hears the tray and the requests
// meanwhile, and stops at the end. Every drawing of the pack worn is one of
// the shapes found to cost seconds of building or drawing, or gigabytes;
// each is ended one way, every way in turn.
TEST(IslandProgramX11, TheIslandEndsAtOnceWhileACostlyPackIsChecked) {
  OSKEL_START_DESKTOP(server, desktop);
  Display* d = server.Client();
  int events = 0, errors = 0, major = 0, minor = 0;
  const bool fakeInput = XTestQueryExtension(d, &events, &errors, &major, &minor);
  using namespace rig::traced::testing;
  struct Row {
    const char* shape;
    CountedScene scene;
    const char* way;
  };
  const Row rows[] = {
      {"a gradient of many stops", GradientOfManyStops(), "SIGTERM"},
      {"a brush per path over many stops", BrushPerPathOverManyStops(), "the tray's Quit"},
      {"fills under nested clips", FillsUnderNestedClips(), "--quit"},
      {"edges across every row", EdgesAcrossEveryRow(), "--quit --wait"},
      {"long keyframe tracks", LongKeyframeTracks(), "the tray's Quit"},
      {"long keyframe tracks", LongKeyframeTracks(), "--quit --wait"},
      {"white space in a drawing", WhiteSpaceInADrawing(), "--quit --wait"},
      {"many brushes of many stops", ManyBrushesOfManyStops(), "SIGTERM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.shape) + ", ended by " + row.way);
    if (row.way == std::string("the tray's Quit") && !fakeInput) continue;
    base::testing::ScratchFolder root;
    const std::string packs = root / "packs";
    fs::copy(OSKEL_BUILT_PACKS_DIR, packs, fs::copy_options::recursive);
    ASSERT_GT(WearEverywhere(packs + "/gradient", CountedJson(row.scene)), 0);
    auto o = onServer(root / "state", server.Name(),
                      {"--no-engine", "--no-window", "--cast", "3", "--cast-state", "think"});
    o.environment.push_back({"OSKEL_PACKS", packs});
    ChildProcess island(o);
    std::function<std::string()> log = [&] { return Slurp(root / "state/Logs/oskel.log"); };
    ASSERT_TRUE(Eventually([&] {
      return log().find("cast: pack 'gradient' is checked before it is worn") != std::string::npos;
    })) << log();
    // The tray answers while the pack is checked.
    XWindowAttributes m{};
    if (row.way == std::string("the tray's Quit")) {
      ASSERT_NE(openedTrayMenu(d, log, m), 0u) << log();
    }
    askToEnd(row.way, o, island, d, m);
    // The bound only ends a test whose island waits for the check.
    EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0) << log();
    EXPECT_NE(log().find("quitting"), std::string::npos) << log();
    EXPECT_EQ(testing::EndPictureRuns(o), 3);
  }
}

// A pack whose every drawing costs seconds or gigabytes is refused before
// the island draws a frame of it, and the island holds no more memory for
// it than for a built-in pack it draws.
TEST(IslandProgramX11, TheIslandRefusesACostlyPackWithinTheMemoryOfAPlainOne) {
  OSKEL_START_XVFB(server);
  using namespace rig::traced::testing;
  // The peak of an island wearing `scene` (none: the built-in pack) once it
  // has drawn it or refused it; it is ended by SIGTERM then.
  auto peak = [&](const CountedScene* scene) -> std::size_t {
    base::testing::ScratchFolder root;
    const std::string packs = root / "packs";
    fs::copy(OSKEL_BUILT_PACKS_DIR, packs, fs::copy_options::recursive);
    if (scene) {
      EXPECT_GT(WearEverywhere(packs + "/gradient", CountedJson(*scene)), 0);
    }
    auto o = onServer(root / "state", server.Name(),
                      {"--no-engine", "--no-window", "--cast", "3", "--cast-state", "think"});
    o.environment.push_back({"OSKEL_PACKS", packs});
    ChildProcess island(o);
    std::function<std::string()> log = [&] { return Slurp(root / "state/Logs/oskel.log"); };
    // Drawn: the third character's scene is built; refused: no pack worn.
    const std::string verdict = scene ? "cast: pack 'gradient' did not load" : "rig: gradient #6 ";
    // After the island's drawing check of the pack, below normal priority.
    EXPECT_TRUE(Eventually([&] { return log().find(verdict) != std::string::npos; },
                           base::testing::kBelowNormalSeconds))
        << "no \"" << verdict << "\": " << log();
    auto bytes = base::testing::peakResidentBytes(island.pid());
    EXPECT_TRUE(bytes.has_value());
    if (scene) {
      EXPECT_EQ(log().find("rig: gradient #"), std::string::npos) << log();
    }
    EXPECT_EQ(::kill(island.pid(), SIGTERM), 0);
    EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0) << log();
    EXPECT_EQ(testing::EndPictureRuns(o), 3);
    return bytes.value_or(0);
  };
  ExpectFoundShapesWithinMemory(peak);
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A Claude Code session as Claude Code 2.1 leaves it on Linux: a process
// named "claude" whose CLAUDE_CONFIG_DIR holds its registration (with its
// machine, pid namespace and start in clock ticks) and a transcript whose
// turn is running a command.
struct ClaudeCodeSession {
  std::unique_ptr<ChildProcess> agent;

  ClaudeCodeSession(const std::filesystem::path& dir, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path project = dir / "project", config = dir / "claude-config";
    fs::create_directories(project);
    fs::create_directories(config / "sessions");
    fs::create_directories(dir / "bin");
    fs::copy_file(OSKEL_AGENT_STAND_IN, dir / "bin/claude");
    const auto now = std::chrono::system_clock::now();
    const std::string startedAt = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    ChildProcess::Options o;
    o.program = dir / "bin/claude";
    o.workingFolder = project;
    o.environment = {{"CLAUDE_CONFIG_DIR", config}};
    agent = std::make_unique<ChildProcess>(o);
    const std::string pid = std::to_string(agent->pid());
    std::string stat = firstLine("/proc/" + pid + "/stat"), ticks;
    if (auto close = stat.rfind(')'); close != std::string::npos) {
      std::istringstream fields(stat.substr(close + 2));
      for (int i = 3; i <= 22 && fields >> ticks; ++i) {
      }
    }
    const std::string machine = firstLine("/etc/machine-id");
    std::string where;
    if (machine.size() == 32 && !ticks.empty())
      where = R"("procStart":")" + ticks + R"(","pidDomain":"linux:)" + machine + ":" +
              fs::read_symlink("/proc/self/ns/pid").string() + R"(",)";
    const std::string id = "7d2e-list-title";
    std::ofstream(config / "sessions" / (pid + ".json"))
        << R"({"pid":)" << pid << R"(,"sessionId":")" << id << R"(","cwd":")" << project.string()
        << R"(","startedAt":)" << startedAt << "," << where
        << R"("kind":"interactive","entrypoint":"cli","status":"busy","updatedAt":)" << startedAt
        << R"(,"name":")" << name << R"("})";
    // The transcript's folder: the project's path with every character but
    // letters, digits and '-' made '-', as Claude Code names it.
    std::string folder = project.string();
    for (char& c : folder)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
    fs::create_directories(config / "projects" / folder);
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::ofstream(config / "projects" / folder / (id + ".jsonl"))
        << R"({"type":"user","sessionId":")" << id << R"(","timestamp":")" << stamp
        << R"(","message":{"role":"user","content":"run the tests"}})"
        << "\n"
        << R"({"type":"assistant","sessionId":")" << id << R"(","timestamp":")" << stamp
        << R"(","message":{"role":"assistant","stop_reason":"tool_use","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"make test","description":"Run the test suite"}}]}})"
        << "\n";
  }
};

// A real Claude Code session's title of 30 characters in the list tab, as
// the screen shows it: whole, as wide as the text engine sets it in the
// title's font, though far less than its room (no ellipsis cuts it).
TEST(IslandProgramX11, AClaudeCodeTitleOfThirtyCharactersShowsWholeInTheList) {
  OSKEL_START_DESKTOP(server, desktop);
  Display* d = server.Client();
  int events = 0, errors = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &events, &errors, &major, &minor)) GTEST_SKIP() << "no XTest";
  base::testing::ScratchFolder root;
  const std::string title = "Refactor the token cache reads";
  ASSERT_EQ(title.size(), 30u);
  ClaudeCodeSession session(root / "claude", title);
  ASSERT_GT(session.agent->pid(), 0);
  auto o = onServer(root / "state", server.Name(), {"--no-window"});
  ChildProcess island(o);
  std::function<std::string()> log = [&] { return Slurp(root / "state/Logs/oskel.log"); };
  XWindowAttributes a{};
  Window visual = shownIsland(d, log, a);
  ASSERT_NE(visual, 0u);
  ASSERT_TRUE(Eventually([&] {
    std::string l = log();
    return l.find("island: Change") != std::string::npos &&
           l.find(" 0 teams", l.rfind("island: ")) == std::string::npos;
  })) << log();
  // The pointer on the middle of the strip opens the panel on its list.
  XTestFakeMotionEvent(d, -1, a.x + a.width / 2 + 6, a.y + 11, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(Eventually([&] { return log().find("panel open\r\n") != std::string::npos; }))
      << log();
  ChildProcess::Options dump = o;
  dump.arguments = {"--dump"};
  ASSERT_EQ(ChildProcess(dump).waitForExit(testing::kEndSeconds), 0);
  ASSERT_TRUE(Eventually([&] { return log().find("--- end of dump ---") != std::string::npos; }));
  auto targets = dumpedTargets(log());
  ASSERT_FALSE(targets.empty()) << log();
  ScreenTarget panel = largest(targets);

  rig::gfx::TextStyle style;
  style.Size = 12.5;
  style.Weight = 600;
  style.Language = "en-us";
  const double whole = rig::gfx::TextMetrics::Width(title, style);
  ASSERT_GT(whole, 150);
  // Titles start 84 px into the panel and end before the time column at
  // 448; each text line of bright pixels there is one row's title.
  const int left = panel.x + 84, right = panel.x + 440;
  std::vector<int> extents;
  EXPECT_TRUE(Eventually([&] {
    XImage* image =
        XGetImage(d, DefaultRootWindow(d), left, panel.y, static_cast<unsigned>(right - left),
                  static_cast<unsigned>(panel.height), AllPlanes, ZPixmap);
    if (!image) return false;
    extents.clear();
    int extent = -1;
    for (int row = 0; row < panel.height; ++row) {
      int last = -1;
      for (int column = 0; column < right - left; ++column) {
        unsigned long p = XGetPixel(image, column, row);
        if (((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 200 && (p & 0xff) > 200) last = column;
      }
      if (last >= 0) {
        extent = std::max(extent, last + 1);
      } else if (extent >= 0) {
        extents.push_back(extent);
        extent = -1;
      }
    }
    XDestroyImage(image);
    return std::any_of(extents.begin(), extents.end(),
                       [&](int e) { return std::abs(e - whole) <= 4; });
  })) << "the title is set "
      << whole
      << " px wide; the lines' widths on the screen: " << ::testing::PrintToString(extents);
  quit(o, island);
}

// Text on the panel's black: light grey or white.
bool light(unsigned long p) {
  unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return std::min({r, g, b}) > 60 && std::max({r, g, b}) - std::min({r, g, b}) < 24;
}

// What a new user meets first: the engine running with no agent at work and
// the pointer on the pill. The card that opens is the plan's 126 high and
// carries its empty line, its tab strip and its status, both in what the
// island says it painted and in the screen's pixels. With
// OSKEL_KEEP_PICTURES naming a folder, the panel's picture is kept there.
TEST(IslandProgramX11, APanelOverNoAgentsShowsItsEmptyLineTabsAndStatus) {
  OSKEL_START_DESKTOP(server, desktop);
  Display* d = server.Client();
  int events = 0, errors = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &events, &errors, &major, &minor)) GTEST_SKIP() << "no XTest";
  base::testing::ScratchFolder root;
  auto o = onServer(root / "state", server.Name(), {"--engine-scenario", "empty", "--no-window"});
  ChildProcess island(o);
  std::function<std::string()> log = [&] { return Slurp(root / "state/Logs/oskel.log"); };
  XWindowAttributes a{};
  ASSERT_NE(shownIsland(d, log, a), 0u);
  ASSERT_TRUE(Eventually([&] {
    return log().find("island: Initial v1, 0 teams") != std::string::npos;
  })) << log();
  XTestFakeMotionEvent(d, -1, a.x + a.width / 2, a.y + 11, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(Eventually([&] { return log().find("panel open\r\n") != std::string::npos; }))
      << log();
  ChildProcess::Options dump = o;
  dump.arguments = {"--dump"};
  ASSERT_EQ(ChildProcess(dump).waitForExit(testing::kEndSeconds), 0);
  ASSERT_TRUE(Eventually([&] { return log().find("--- end of dump ---") != std::string::npos; }));
  std::string dumped = log();
  for (const char* line :
       {"panel painted: List, 524 x 126", "\"Nothing running\" [34,44 456x16]",
        "\"List\" [20,91 69x16]", "\"Stage\" [94,91 69x16]", "\"24 hours\" [168,91 69x16]",
        "\"0 running \xc2\xb7 0 ended \xc2\xb7 last 24 h\" [250,91 254x15.5]"})
    EXPECT_NE(dumped.find(line), std::string::npos) << line << " in\n" << dumped;
  auto targets = dumpedTargets(dumped);
  ASSERT_FALSE(targets.empty()) << dumped;
  ScreenTarget panel = largest(targets);
  // The panel's target reaches from the window's top to the card's bottom,
  // which stands 1 below it.
  EXPECT_EQ(panel.width, 524);
  EXPECT_EQ(panel.height, 127);

  // The card's content fades in: the screen is read again until it has.
  Window screen = DefaultRootWindow(d);
  const int x = panel.x, y = panel.y + 1;
  std::string seen;
  EXPECT_TRUE(Eventually([&] {
    int empty = countPixels(d, screen, x + 34, y + 44, 456, 16, light),
        tabs = countPixels(d, screen, x + 20, y + 91, 222, 16, light),
        status = countPixels(d, screen, x + 250, y + 91, 254, 16, light),
        between = countPixels(d, screen, x + 34, y + 62, 456, 12, light);
    seen = "empty line " + std::to_string(empty) + ", tabs " + std::to_string(tabs) + ", status " +
           std::to_string(status) + ", between " + std::to_string(between);
    return empty > 40 && tabs > 40 && status > 40 && between == 0;
  })) << "light pixels: "
      << seen;

  if (const char* keep = std::getenv("OSKEL_KEEP_PICTURES")) {
    if (XImage* image = XGetImage(d, screen, x, y, static_cast<unsigned>(panel.width), 126,
                                  AllPlanes, ZPixmap)) {
      Pixels picture = Pixels::Make(panel.width, 126);
      for (int row = 0; row < 126; ++row)
        for (int column = 0; column < panel.width; ++column) {
          unsigned long p = XGetPixel(image, column, row);
          std::uint8_t* q = picture.Row(row) + column * 4;
          q[0] = p & 0xff, q[1] = (p >> 8) & 0xff, q[2] = (p >> 16) & 0xff, q[3] = 0xff;
        }
      XDestroyImage(image);
      fs::create_directories(keep);
      Picture::SavePng(picture, (fs::path(keep) / "panel-over-no-agents-linux.png").string());
    }
  }
  quit(o, island);
}

TEST(IslandProgramX11, ChangedSettingsReachTheStageAndAreLoggedInFull) {
  OSKEL_START_XVFB(server);
  Display* d = server.Client();
  base::testing::ScratchFolder root;
  auto o = onServer(root / "state", server.Name(), {"--no-engine", "--no-window", "--cast", "2"});
  ChildProcess island(o);
  std::function<std::string()> log = [&] { return Slurp(root / "state/Logs/oskel.log"); };
  XWindowAttributes a{};
  Window visual = shownIsland(d, log, a);
  ASSERT_NE(visual, 0u);
  int before = 0;
  ASSERT_TRUE(Eventually([&] {
    return (before = countPixels(d, visual, 0, 0, a.width, a.height, blackGround)) > 300;
  })) << before;

  std::ofstream(root / "state/settings.json")
      << R"({"wings": "frosted", "glassClarity": 0.25, "panelTransparency": 0.4, "edgeSurface": "black",)"
      << R"( "edgeShape": "pill", "placements": {"PRIMARY": {"place": "top", "side": "left"}}})";
  SingleInstance other(common::StateRoot{root / "state", true});
  ASSERT_TRUE(other.Signal(InstanceCommand::SettingsChanged));
  EXPECT_TRUE(Eventually([&] {
    return log().find(
               "settings changed: monitor primary, size 100%, surface frosted at 0.25, panel at "
               "0.4, "
               "board classic, edge black pill team, places top, pack gradient, names False, "
               "moments True, try-on none") != std::string::npos;
  })) << log();
  // The island's ground is frosted now: the black one is gone.
  EXPECT_TRUE(Eventually([&] {
    return countPixels(d, visual, 0, 0, a.width, a.height, blackGround) < before / 4;
  })) << before
      << " " << countPixels(d, visual, 0, 0, a.width, a.height, blackGround);
  other.Dispose();
  quit(o, island);
}

}  // namespace
}  // namespace oskel::island

// fontconfig keeps its configuration for the life of the process (the test
// sets a title with pango to know its width).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
