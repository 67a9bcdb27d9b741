// The settings program as a user meets it: real launches of OskelSettings
// (and of the island without a window) on test state folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/own_temporary_folder.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/kernel/named_objects.h"
#include "common/live/live_state_writer.h"
#include "common/pictures/picture_runs_test_support.h"
#include "common/pictures/preview_cache.h"
#include "common/settings/oskel_settings.h"
#include "common/state/state_root.h"
#include "common/supervision/process_facts.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/traced/slow_scenes_test_support.h"
#include "settings/logic/capture_plan.h"
#include "settings/logic/island_link.h"
#include "shop/channel/shop_channel.h"

// After our own headers: Xlib's macros would rename words in them.
#include <X11/Xatom.h>

#include "island/platform/xvfb_linux_test_support.h"

extern char** environ;

namespace oskel::settings {
namespace {
using base::testing::Slurp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One started program; killed when still running at the end of the test.
// Its standard output goes nowhere, or with its errors into `output`.
class Launch {
 public:
  Launch(const std::string& program, std::vector<std::string> args,
         const std::map<std::string, std::optional<std::string>>& env,
         const std::string& output = "") {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value)
        merged[name] = *value;
      else
        merged.erase(name);
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
    args.insert(args.begin(), program);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Launch() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The exit code once it ended within `wait`.
  std::optional<int> Wait(std::chrono::milliseconds wait) {
    auto end = Clock::now() + wait;
    while (!code_) {
      int status = 0;
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= end) break;
      std::this_thread::sleep_for(20ms);
    }
    return code_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

const std::string kSettings = OSKEL_SETTINGS_PROGRAM;

// The bound on a capture run: its pictures are drawn by picture children
// below normal priority, each waited for however long it draws, so beside a
// busy machine's work a capture takes many minutes. The bound only ends
// a capture that never finishes.
constexpr std::chrono::seconds kCaptureBound{8 * base::testing::kBelowNormalSeconds};

struct TestRoot {
  base::testing::ScratchFolder dir;
  std::map<std::string, std::optional<std::string>> Env() const {
    // No display: these launches run without a window unless a test gives
    // them its private server, and then draw in software. GTK's font stack
    // keeps caches for the life of the process: the leak checker is told to
    // let those be.
    return {{"OSKEL_STATE_ROOT", dir.path()},
            {"OSKEL_LANG", "en"},
            {"DISPLAY", std::nullopt},
            {island::testing::kSoftwareDrawingVariable, island::testing::kSoftwareDrawingValue},
            {"LSAN_OPTIONS", "suppressions=" + std::string(OSKEL_GTK_LEAKS)}};
  }
  // A launch moves the log of a run that has ended aside, so lines of the
  // launches before may sit in either file.
  std::string Log() const {
    return Slurp(dir / "Logs/settings.1.log") + Slurp(dir / "Logs/settings.log");
  }
  // Waits until the log holds `text`.
  // The bound only ends a test whose line never comes: a busy machine's
  // software GL takes many seconds to show a window.
  bool LogSays(const std::string& text, std::chrono::milliseconds wait = 180s) const {
    auto end = Clock::now() + wait;
    while (Log().find(text) == std::string::npos) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(25ms);
    }
    return true;
  }
  common::StateRoot Root() const { return {common::StateRoot::FullPath(dir.path()), true}; }
};

TEST(SettingsProgram, ExitCodes) {
  TestRoot root;
  {
    Launch version(kSettings, {"--version"}, root.Env());
    EXPECT_EQ(version.Wait(30s), 0);
    EXPECT_FALSE(fs::exists(root.dir / "Logs")) << "the version alone touches nothing";
  }
  {
    Launch close(kSettings, {"--close"}, root.Env());
    EXPECT_EQ(close.Wait(30s), 3);
    EXPECT_TRUE(root.LogSays("close: no window is open"));
  }
  {
    // A state folder that cannot be made: said on standard error, in one line.
    auto env = root.Env();
    env["OSKEL_STATE_ROOT"] = "/proc/oskel-no-such-folder";
    std::string said = root.dir.path() + "/refused.txt";
    Launch refused(kSettings, {}, env, said);
    EXPECT_EQ(refused.Wait(30s), 6);
    std::string text = Slurp(said);
    EXPECT_EQ(text.rfind(
                  "OskelSettings: the state folder /proc/oskel-no-such-folder cannot be made: ", 0),
              0u)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  {
    // The usage, and a misspelt switch refused rather than taken for a launch.
    TestRoot fresh;
    std::string said = root.dir.path() + "/usage.txt";
    Launch help(kSettings, {"--pane", "today", "--help"}, fresh.Env(), said);
    EXPECT_EQ(help.Wait(30s), 0);
    for (const char* option : {"--pane", "--lang", "--theme", "--close", "--capture"})
      EXPECT_NE(Slurp(said).find(option), std::string::npos) << option;
    Launch typo(kSettings, {"--pain", "general"}, fresh.Env(), said);
    EXPECT_EQ(typo.Wait(30s), 2);
    EXPECT_NE(Slurp(said).find("unknown switch --pain"), std::string::npos) << Slurp(said);
    EXPECT_FALSE(fs::exists(fresh.dir / "Logs")) << "neither touches the state folder";
  }
}

TEST(SettingsProgram, OneWindowPerStateRootAndHandOvers) {
  TestRoot root;
  // A capture run never takes the window (and, without a display, takes no
  // pictures either: it ends with 1).
  Launch a(kSettings, {"--capture", "x", "--pane", "general"}, root.Env());
  EXPECT_EQ(a.Wait(30s), 1);
  Launch b(kSettings, {}, root.Env());
  ASSERT_TRUE(a.Started() && b.Started());
  EXPECT_TRUE(root.LogSays("window: listening"));
  {
    Launch home(kSettings, {"--pane", "home"}, root.Env());
    EXPECT_EQ(home.Wait(30s), 0);
    EXPECT_TRUE(root.LogSays("asked to come forward on today"));
  }
  {
    Launch appearance(kSettings, {"--pane", "appearance"}, root.Env());
    // A launch that hands over appends to the log the window still writes,
    // so the window's lines stay in "settings.log" however many come.
    EXPECT_EQ(appearance.Wait(30s), 0);
    EXPECT_TRUE(root.LogSays("asked to come forward\n"));
  }
  Launch close(kSettings, {"--close"}, root.Env());
  EXPECT_EQ(close.Wait(30s), 0);
  EXPECT_EQ(b.Wait(30s), 0);
}

TEST(SettingsProgram, TwoLaunchesAtOnceMakeOneOwner) {
  TestRoot root;
  Launch a(kSettings, {}, root.Env());
  Launch b(kSettings, {}, root.Env());
  ASSERT_TRUE(a.Started() && b.Started());
  // The one that hands over ends with 0; the owner stays.
  std::optional<int> first;
  auto end = Clock::now() + 30s;
  while (!first && Clock::now() < end) {
    if (auto code = a.Wait(0ms))
      first = code;
    else if (auto other = b.Wait(0ms))
      first = other;
    else
      std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(first, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(a.Wait(0ms).has_value(), b.Wait(0ms).has_value()) << "exactly one owner stays";
  EXPECT_TRUE(root.LogSays("already open: asking it to come forward"));
  Launch close(kSettings, {"--close"}, root.Env());
  EXPECT_EQ(close.Wait(30s), 0);
  EXPECT_EQ(a.Wait(30s).value_or(-1) + b.Wait(30s).value_or(-1), 0);
}

TEST(SettingsProgram, AnOwnerThatNeverAnswersEndsTheLaunchWithThree) {
  TestRoot root;
  // This test holds the window mutex and listens to nothing.
  auto mutex = common::NamedMutex::Open(
      common::StateRoot::InstanceName(root.Root().Path, "settings-window"));
  ASSERT_TRUE(mutex);
  ASSERT_TRUE(mutex->Wait(0ms));
  auto start = Clock::now();
  Launch launch(kSettings, {"--pane", "today"}, root.Env());
  EXPECT_EQ(launch.Wait(60s), 3);
  EXPECT_GE(Clock::now() - start, 9s);
  EXPECT_TRUE(root.LogSays("the open window did not answer"));
}

// Without a test root the launch starts the island beside it, which opens
// the window itself; with no island program there it becomes the window.
TEST(SettingsProgram, StartsTheIslandBesideItWhenNoneRuns) {
  base::testing::ScratchFolder dir;
  const std::string copy = dir / "OskelSettings";
  fs::copy_file(kSettings, copy);
  const std::string note = dir / "island.txt";
  {
    std::ofstream island(dir / "Oskel");
    island << "#!/bin/sh\nprintf '%s|%s' \"$*\" \"$OSKEL_STATE_ROOT\" > '" << note << "'\n";
  }
  ::chmod((dir / "Oskel").c_str(), 0700);
  std::map<std::string, std::optional<std::string>> env{
      {"OSKEL_STATE_ROOT", std::nullopt}, {"XDG_DATA_HOME", dir / "data"}, {"OSKEL_LANG", "en"}};
  {
    Launch launch(copy, {"--pane", "settings"}, env);
    EXPECT_EQ(launch.Wait(30s), 0);
  }
  for (int i = 0; i < 400 && Slurp(note).empty(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(Slurp(note), "--settings|");
  EXPECT_NE(Slurp(dir / "data/Oskel/Logs/settings.log")
                .find("started on its own while the island was not running"),
            std::string::npos);
  fs::remove(note);
  {
    Launch launch(copy, {"--pane", "today"}, env);
    EXPECT_EQ(launch.Wait(30s), 0);
  }
  for (int i = 0; i < 400 && Slurp(note).empty(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(Slurp(note), "--open|");
  const std::string state = dir / "data/Oskel";
  EXPECT_FALSE(shop::ShopChannel::TakeRequest(state)) << "Today is what --open opens";
  // A page the island's switches do not name waits for the window it opens.
  fs::remove(note);
  {
    Launch launch(copy, {"--pane", "appearance"}, env);
    EXPECT_EQ(launch.Wait(30s), 0);
  }
  for (int i = 0; i < 400 && Slurp(note).empty(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(Slurp(note), "--open|");
  auto request = shop::ShopChannel::TakeRequest(state);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Pane, "appearance");
  EXPECT_FALSE(request->Pack);

  fs::remove(dir / "Oskel");
  Launch window(copy, {}, env);
  auto end = Clock::now() + 30s;
  while (Slurp(dir / "data/Oskel/Logs/settings.log").find("window: listening") ==
             std::string::npos &&
         Clock::now() < end)
    std::this_thread::sleep_for(25ms);
  EXPECT_FALSE(window.Wait(0ms)) << "it opens its own window";
  Launch close(copy, {"--close"}, env);
  EXPECT_EQ(close.Wait(30s), 0);
  EXPECT_EQ(window.Wait(30s), 0);
}

// The island as it runs for the user, without its window.
class RealIsland {
 public:
  explicit RealIsland(const TestRoot& root)
      : launch_(OSKEL_ISLAND_PROGRAM, {"--no-window", "--no-engine"}, root.Env()), root_(root) {}
  // Its picture runs outlive it: they are ended as a setup ends them, not
  // left drawing into a folder the test removes.
  ~RealIsland() {
    (void)Launch(OSKEL_ISLAND_PROGRAM, {"--quit", "--wait"}, root_.Env())
        .Wait(std::chrono::seconds(common::testing::kEndSeconds));
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds wait = 60s) const {
    auto end = Clock::now() + wait;
    while (Slurp(root_.dir / "Logs/oskel.log").find(text) == std::string::npos) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  Launch& Process() { return launch_; }

 private:
  Launch launch_;
  const TestRoot& root_;
};

TEST(SettingsProgram, RoundTripWithTheIsland) {
  TestRoot root;
  root.dir.write("settings.json", R"({"zeta": {"kept": [1, 2]}, "size": 100})");
  RealIsland island(root);
  ASSERT_TRUE(island.Process().Started());
  IslandLink link(root.Root(), "");
  // The island listens once its requests channel is up.
  auto end = Clock::now() + 60s;
  IslandLink::ChangeResult result;
  do {
    result = link.Change([](common::OskelSettings& s) { s.size = 150; });
    if (result.Notified) break;
    std::this_thread::sleep_for(100ms);
  } while (Clock::now() < end);
  EXPECT_TRUE(result.Saved);
  ASSERT_TRUE(result.Notified);
  EXPECT_TRUE(island.WaitForLog("asked by another launch: SettingsChanged"));
  std::string text = Slurp(root.dir / "settings.json");
  EXPECT_NE(text.find("\"size\": 150"), std::string::npos) << text;
  EXPECT_GT(text.find("\"zeta\""), text.find("\"size\"")) << text;

  // The live state names the island's start as the system keeps it.
  auto started = common::ProcessStartTicks(island.Process().Pid());
  ASSERT_TRUE(started);
  auto section = common::SharedSection::OpenExisting(
      common::StateRoot::InstanceName(root.Root().Path, "island-state"),
      common::LiveChannel::kSectionSize, true);
  ASSERT_TRUE(section) << section.error().message;
  std::optional<std::string> payload;
  end = Clock::now() + 30s;
  while (!payload && Clock::now() < end) {
    payload = common::LiveChannel::Read(section->Data(), section->Size());
    if (!payload) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(payload);
  auto live = base::parseJson(*payload);
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["pid"].get<std::int64_t>(), island.Process().Pid());
  EXPECT_EQ((*live)["started"].get<std::int64_t>(), *started);

  // A write the folder refuses is reported, and the file is as it was.
  if (::geteuid() != 0) {
    std::string before = Slurp(root.dir / "settings.json");
    ::chmod(root.dir.path().c_str(), 0500);
    auto refused = link.Change([](common::OskelSettings& s) { s.size = 200; });
    ::chmod(root.dir.path().c_str(), 0700);
    EXPECT_FALSE(refused.Saved);
    EXPECT_TRUE(refused.Error);
    EXPECT_EQ(Slurp(root.dir / "settings.json"), before);
  }
  ::kill(island.Process().Pid(), SIGTERM);
  EXPECT_TRUE(island.Process().Wait(30s));
}

// The window on a private X server.
struct WindowRoot : TestRoot {
  island::testing::Xvfb& server;
  explicit WindowRoot(island::testing::Xvfb& s) : server(s) {}
  std::map<std::string, std::optional<std::string>> Env() const {
    auto env = TestRoot::Env();
    env["DISPLAY"] = server.Name();
    return env;
  }
};

// The box the island shows when it cannot start, and its questions, on a
// desktop with a session bus (GTK's accessibility joins it): shown, closed
// by the window's close button (OK for a message, No for a question), and
// not a word from GTK on standard error, short or long, in both languages.
TEST(SettingsProgram, AMessageBoxLaysOutWithoutAWordFromGtk) {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  OSKEL_START_XVFB(server);
  base::testing::ScratchFolder dir;
  Launch bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address"},
             {}, dir / "bus.txt");
  std::string address;
  ASSERT_TRUE(island::testing::PumpUntil([] {},
                                         [&] {
                                           std::istringstream in(Slurp(dir / "bus.txt"));
                                           return std::getline(in, address) && !address.empty();
                                         },
                                         12000))
      << "no session bus";
  const std::string why =
      "The state folder /proc/oskel-no-test-state cannot be used: Permission denied.";
  struct Case {
    const char* kind;
    const char* language;
    std::string text;
    int closed;
  };
  const Case cases[] = {{"error", "en", "Oskel could not start.\n\n" + why, 1},
                        {"error", "zh", "Oskel 无法启动。\n\n" + why, 1},
                        {"error", "en", "Oskel could not start.", 1},
                        {"yes-no-question", "en",
                         "Open Oskel automatically when you log in?\n\n" + why + " " + why, 7}};
  Display* dpy = server.Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.language + ": " + c.text);
    const std::string output = dir / "output.txt";
    Launch box(kSettings, {"--message", c.kind, "Oskel", c.text},
               {{"DISPLAY", server.Name()},
                {"DBUS_SESSION_BUS_ADDRESS", address},
                {"OSKEL_LANG", c.language},
                {island::testing::kSoftwareDrawingVariable, island::testing::kSoftwareDrawingValue},
                {"LSAN_OPTIONS", "suppressions=" + std::string(OSKEL_GTK_LEAKS)}},
               output);
    Window shown = 0;
    ASSERT_TRUE(island::testing::PumpUntil(
        [] {}, [&] { return (shown = island::testing::TitledWindow(dpy, "Oskel")) != 0; }, 24000))
        << Slurp(output);
    island::testing::AskToClose(dpy, shown);
    EXPECT_EQ(box.Wait(60s), c.closed) << Slurp(output);
    const std::string said = Slurp(output);
    for (const char* word : {"Gtk-CRITICAL", "Gtk-WARNING", "Expect overlapping"})
      EXPECT_EQ(said.find(word), std::string::npos) << said;
  }
}

// Width and height from a PNG's header, and whether it states its density.
struct PngFacts {
  std::uint32_t Width = 0, Height = 0;
  bool Density = false;
};
PngFacts pngFacts(const std::string& path) {
  std::string bytes = Slurp(path);
  PngFacts f;
  if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) return f;
  auto be = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
  };
  f.Width = be(16);
  f.Height = be(20);
  f.Density = bytes.compare(37, 4, "pHYs") == 0;
  return f;
}

// The viewable top window of the given size, or none.
Window windowOf(Display* dpy, unsigned width, unsigned height) {
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr, hit = 0;
  unsigned count = 0;
  XSync(dpy, False);
  if (XQueryTree(dpy, root, &root, &parent, &children, &count))
    for (unsigned i = 0; i < count && !hit; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
          unsigned(a.width) == width && unsigned(a.height) == height)
        hit = children[i];
    }
  if (children) XFree(children);
  return hit;
}

// Where that window shows once it does.
std::optional<std::pair<int, int>> placeOf(Display* dpy, unsigned width, unsigned height) {
  std::optional<std::pair<int, int>> at;
  island::testing::PumpUntil([] {},
                             [&] {
                               XWindowAttributes a;
                               if (Window w = windowOf(dpy, width, height);
                                   w && XGetWindowAttributes(dpy, w, &a))
                                 at = std::pair{a.x, a.y};
                               return at.has_value();
                             },
                             2000);
  return at;
}

TEST(SettingsWindow, CapturesTheGeneralPanesInBothLanguagesAndThemes) {
  OSKEL_START_XVFB(server);
  WindowRoot root(server);
  std::string out = root.dir.path() + "/pictures";
  const std::string panes = "general,general-demo,general-empty,general-engine";
  struct Run {
    std::vector<std::string> args;
    std::string lang, theme;
  };
  const Run runs[] = {
      {{"--lang", "en", "--theme", "light", "--screen", "--capture-rescale", "2"}, "en", "light"},
      {{"--lang", "zh-Hans", "--theme", "dark"}, "zh-Hans", "dark"},
  };
  for (const auto& run : runs) {
    auto args = run.args;
    args.insert(args.end(), {"--capture", out, "--capture-panes", panes});
    Launch capture(kSettings, args, root.Env());
    // The rescale of the first run draws every picture of four pages again
    // at scale 2.
    ASSERT_EQ(capture.Wait(kCaptureBound), 0) << "the capture did not end: " << root.Log();
    for (std::string pane : {"general", "general-demo", "general-empty", "general-engine"}) {
      for (std::string suffix : {".png", "-full.png"}) {
        std::string path = out + "/" + pane + "-" + run.lang + "-" + run.theme + suffix;
        auto facts = pngFacts(path);
        EXPECT_TRUE(facts.Density) << path;
        // The picture has the size its line logged.
        EXPECT_NE(root.Log().find("rendered " + path + " (" + std::to_string(facts.Width) + " x " +
                                  std::to_string(facts.Height) + ")"),
                  std::string::npos)
            << path;
      }
    }
  }
  std::string log = root.Log();
  EXPECT_NE(log.find("capture general-demo: card "), std::string::npos);
  EXPECT_NE(log.find("[Button \"Stop\", focusable]"), std::string::npos);
  EXPECT_TRUE(fs::exists(out + "/screen-general-en-light.png"));
  EXPECT_FALSE(fs::exists(out + "/screen-general-zh-Hans-dark.png"));
  std::size_t rescales = 0;
  for (std::size_t at = 0; (at = log.find(" rescale ", at)) != std::string::npos; ++at) ++rescales;
  EXPECT_EQ(rescales, 4u);
  // Pictures are decoded for the scale they are shown at: twice as wide at 2.
  auto at = log.find("rescale today-teams: at scale 1 ");
  ASSERT_NE(at, std::string::npos) << log;
  std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(" pictures of 131 px; at scale 2 "), std::string::npos) << line;
  EXPECT_NE(line.find(" pictures of 262 px"), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(root.dir / "window-place.json"));
}

// The twelve Appearance states, drawn with the sample teams on the stage and
// board pictures drawn by real island children, in both languages and
// themes; the drag state shows its ghost.
TEST(SettingsWindow, CapturesTheAppearanceStatesInBothLanguagesAndThemes) {
  OSKEL_START_XVFB(server);
  WindowRoot root(server);
  std::string out = root.dir.path() + "/pictures";
  const std::vector<std::string> states = {"appearance",
                                           "appearance-closed",
                                           "appearance-open",
                                           "appearance-make",
                                           "appearance-make-hover",
                                           "appearance-make-drag",
                                           "appearance-place-right",
                                           "appearance-closed-right",
                                           "appearance-open-right",
                                           "appearance-closed-bottom",
                                           "appearance-closed-left",
                                           "appearance-closed-top"};
  std::string panes;
  for (const auto& s : states) panes += (panes.empty() ? "" : ",") + s;
  struct Run {
    std::string lang, theme;
  };
  for (const Run& run : {Run{"en", "light"}, Run{"zh-Hans", "dark"}}) {
    Launch capture(
        kSettings,
        {"--lang", run.lang, "--theme", run.theme, "--capture", out, "--capture-panes", panes},
        root.Env());
    ASSERT_EQ(capture.Wait(kCaptureBound), 0) << "the capture did not end: " << root.Log();
    for (const auto& state : states) {
      std::string path = out + "/" + state + "-" + run.lang + "-" + run.theme + ".png";
      auto facts = pngFacts(path);
      EXPECT_GT(facts.Width, 0u) << path;
      EXPECT_FALSE(fs::exists(out + "/" + state + "-" + run.lang + "-" + run.theme + "-full.png"));
    }
  }
  std::string log = root.Log();
  // A state's description: from its stage to its editor (the island's own
  // part spans lines).
  auto described = [&log](const std::string& state) {
    std::size_t at = log.find("capture " + state + ": stage");
    if (at == std::string::npos) return std::string();
    std::size_t editor = log.find("; editor", at);
    return log.substr(at, log.find('\n', editor) - at);
  };
  // The characters stand on the stage, and the island children drew the
  // film's and the tray's pictures.
  std::smatch m;
  std::string closed = described("appearance-closed");
  ASSERT_TRUE(std::regex_search(closed, m, std::regex(R"((\d+) characters alive)"))) << log;
  EXPECT_GT(std::stoi(m[1].str()), 0);
  EXPECT_NE(closed.find("title \"When closed\""), std::string::npos) << closed;
  EXPECT_NE(log.find("styles drawn in"), std::string::npos) << log;
  EXPECT_NE(log.find("widgets drawn in"), std::string::npos) << log;
  EXPECT_NE(described("appearance-make-hover").find("capsule over 0"), std::string::npos) << log;
  EXPECT_TRUE(
      std::regex_search(described("appearance-make-drag"), std::regex(R"(drag Stage faint \d)")))
      << log;
  EXPECT_NE(described("appearance-place-right").find("place Right"), std::string::npos) << log;
  EXPECT_NE(log.find("title \"\u6536\u8d77\u65f6\""), std::string::npos);
}

// Maximised at scale 2, the states whose characters move are photographed
// as drawn: a picture taken between a character's next frame and the
// window's frame that drew it was once written clear, 1920 x 1080 of
// nothing, as if it were the window.
TEST(SettingsWindow, CapturesMovingStatesMaximisedAtScale2AsDrawn) {
  OSKEL_START_DESKTOP(server, desktop);
  WindowRoot root(server);
  auto env = root.Env();
  env["GDK_SCALE"] = "2";
  std::string out = root.dir.path() + "/pictures";
  const std::vector<std::string> states = {"appearance-make", "appearance-make-hover",
                                           "appearance-make-drag"};
  std::string panes;
  for (const auto& s : states) panes += (panes.empty() ? "" : ",") + s;
  Launch capture(kSettings,
                 {"--lang", "en", "--capture", out, "--capture-panes", panes, "--capture-maximised",
                  "--screen"},
                 env);
  ASSERT_EQ(capture.Wait(kCaptureBound), 0) << "the capture did not end: " << root.Log();
  std::string log = root.Log();
  // The screen's width: the run started once the window was maximised.
  EXPECT_NE(log.find("capture: window 1920 x "), std::string::npos) << log;
  EXPECT_NE(log.find("capture: done"), std::string::npos) << log;
  for (const auto& state : states)
    for (std::string name : {state + "-en-system.png", "screen-" + state + "-en-system.png"}) {
      auto picture = rig::gfx::ReadPng(out + "/" + name);
      ASSERT_TRUE(picture) << name << ": " << picture.error().message << "\n" << log;
      EXPECT_EQ(picture->Width, 1920) << name;
      EXPECT_EQ(CapturePlan::NotAPicture(*picture), std::nullopt) << name;
    }
}

// What keeps the window from working as usual is said in it and in the
// log, once; a sound state folder beside a whole installation says nothing.
TEST(SettingsWindow, SaysWhatKeepsItFromWorkingAsUsual) {
  OSKEL_START_XVFB(server);
  enum class Fault { Sound, UnreadableSettings, MissingPacks, ReadOnlyFolder, SaveRefused };
  struct Case {
    Fault fault;
    const char* logged;  // "" with no notice
    const char* shown;
  };
  const Case cases[] = {
      {Fault::Sound, "", ""},
      {Fault::UnreadableSettings, "settings.json could not be read: kept as ",
       "Your settings could not be read, so Oskel uses the defaults."},
      {Fault::MissingPacks, "the characters (Packs) are missing beside this program",
       "The island program and its characters are missing here"},
      {Fault::ReadOnlyFolder, "cannot be written: it is read-only",
       "Settings cannot be saved here: the folder "},
      // Ending the try-on left behind would write it in the window's form,
      // four times its compact length and past what the programs read.
      {Fault::SaveRefused,
       "error in settings save: settings.json is not written: as written it would be ",
       "Settings cannot be saved: written out, "},
  };
  std::string compact = R"({"size":125,"tryOn":"gradient","extra":[0)";
  while (compact.size() < 300000) compact += ",0";
  compact += "]}";
  for (const auto& c : cases) {
    if (c.fault == Fault::ReadOnlyFolder && geteuid() != 0) continue;  // needs a mount
    WindowRoot root(server);
    auto env = root.Env();
    env["OSKEL_PACKS"] = OSKEL_BUILT_PACKS_DIR;
    struct Unmount {
      std::string path;
      bool on = false;
      ~Unmount() {
        if (on) umount2(path.c_str(), MNT_DETACH);
      }
    } state{root.dir.path()}, logs{root.dir.path() + "/Logs"};
    switch (c.fault) {
      case Fault::Sound:
        break;
      case Fault::UnreadableSettings:
        root.dir.write("settings.json", "{\"size\": 150, broken");
        break;
      case Fault::SaveRefused:
        root.dir.write("settings.json", compact);
        break;
      case Fault::MissingPacks:
        env["OSKEL_PACKS"] = root.dir.path() + "/no-packs";
        break;
      case Fault::ReadOnlyFolder:
        // Read-only but for its logs, so that what the window says is seen.
        ASSERT_EQ(mount("tmpfs", state.path.c_str(), "tmpfs", 0, "size=1m"), 0);
        state.on = true;
        fs::create_directories(logs.path);
        ASSERT_EQ(mount("tmpfs", state.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"),
                  0);
        ASSERT_EQ(mount("tmpfs", logs.path.c_str(), "tmpfs", 0, "size=1m"), 0);
        logs.on = true;
        break;
    }
    Launch window(kSettings, {}, env);
    ASSERT_TRUE(root.LogSays("window shown")) << root.Log();
    Launch close(kSettings, {"--close"}, env);
    EXPECT_EQ(close.Wait(30s), 0);
    EXPECT_EQ(window.Wait(60s), 0) << root.Log();
    std::string log = root.Log();
    if (c.fault == Fault::Sound) {
      EXPECT_EQ(log.find("window notice: "), std::string::npos) << log;
      continue;
    }
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    auto shown = log.find(std::string("window notice: ") + c.shown);
    EXPECT_NE(shown, std::string::npos) << log;
    EXPECT_EQ(log.find("window notice: ", shown + 1), std::string::npos) << "said once\n" << log;
    if (c.fault == Fault::UnreadableSettings) {
      EXPECT_EQ(Slurp(root.dir / "settings.unreadable.json"), "{\"size\": 150, broken");
    }
    if (c.fault == Fault::SaveRefused) {
      // What makes the file too large, and the ways out.
      const std::string line = log.substr(shown, log.find('\n', shown) - shown);
      EXPECT_NE(line.find("Its largest part is \u201cextra\u201d ("), std::string::npos) << line;
      EXPECT_NE(line.find("take it out of the file, or move the file elsewhere to start afresh"),
                std::string::npos)
          << line;
      EXPECT_EQ(Slurp(root.dir / "settings.json"), compact);
      EXPECT_FALSE(fs::exists(root.dir / "settings.unreadable.json")) << log;
    }
  }
}

// A window opened on a settings file whose rewrite would pass what the
// programs read says nothing of it before the user changes anything, on
// whichever page it opens: the pane it remembers is the window's own
// write, refused and logged, not the user's.
TEST(SettingsWindow, OpensOnAnyPageWithoutARefusalTheUserDidNotCause) {
  OSKEL_START_XVFB(server);
  std::string compact = R"({"size":125,"extra":[0)";
  while (compact.size() < 400000) compact += ",0";
  compact += "]}";
  for (const char* pane : {"appearance", "recruit"}) {
    SCOPED_TRACE(pane);
    WindowRoot root(server);
    auto env = root.Env();
    env["OSKEL_PACKS"] = OSKEL_BUILT_PACKS_DIR;
    root.dir.write("settings.json", compact);
    Launch window(kSettings, {"--pane", pane}, env);
    ASSERT_TRUE(root.LogSays("window shown")) << root.Log();
    Launch close(kSettings, {"--close"}, env);
    EXPECT_EQ(close.Wait(30s), 0);
    EXPECT_EQ(window.Wait(60s), 0) << root.Log();
    const std::string log = root.Log();
    EXPECT_EQ(log.find("window notice: "), std::string::npos) << log;
    if (std::string(pane) == "appearance") {
      EXPECT_NE(log.find("error in settings save: settings.json is not written"), std::string::npos)
          << log;
    }
    EXPECT_EQ(Slurp(root.dir / "settings.json"), compact);
  }
}

// GL on the test server is Mesa's software rasteriser, or none where the
// tests turn it off: either way the window is drawn with cairo, unless the
// user named a renderer, which stands.
TEST(SettingsWindow, SoftwareGlDrawsWithCairoUnlessTheUserNamedARenderer) {
  OSKEL_START_XVFB(server);
  struct Case {
    std::optional<std::string> user;
    bool gl;
    const char* logged;  // the start of the line
    const char* drawn;
  };
  const Case cases[] = {
      {std::nullopt, false, "renderer: no GL here: cairo", "GskCairoRenderer"},
      {std::nullopt, true, "renderer: GL is drawn in software (", "GskCairoRenderer"},
      {"", true, "renderer: GL is drawn in software (", "GskCairoRenderer"},
      {"gl", true, "renderer: GSK_RENDERER=gl, as set", "GskGLRenderer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.value_or("(unset)") + (c.gl ? ", GL" : ", no GL"));
    WindowRoot root(server);
    auto env = root.Env();
    env["GSK_RENDERER"] = c.user;
    if (c.gl) {
      env[island::testing::kSoftwareDrawingVariable] = std::nullopt;
      // Mesa's driver leaves an allocation behind and is unloaded before
      // the leak check, which can then name no library to pass over.
      env["LSAN_OPTIONS"] = "detect_leaks=0";
    }
    Launch window(kSettings, {}, env);
    ASSERT_TRUE(root.LogSays("window shown")) << root.Log();
    std::string log = root.Log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("drawn by ") + c.drawn + ")"), std::string::npos) << log;
    Launch close(kSettings, {"--close"}, env);
    EXPECT_EQ(close.Wait(30s), 0);
    EXPECT_EQ(window.Wait(30s), 0) << root.Log();
  }
}

TEST(SettingsWindow, OpensWhereItWasLeftAndEndsALeftTryOn) {
  OSKEL_START_XVFB(server);
  WindowRoot root(server);
  root.dir.write("window-place.json",
                 R"({"version": 1, "x": 200, "y": 100, "width": 900, "height": 600, "scale": 1})");
  root.dir.write("settings.json", R"({"tryOn": "soft", "zeta": true})");
  {
    Launch window(kSettings, {}, root.Env());
    ASSERT_TRUE(root.LogSays("window shown")) << root.Log();
    EXPECT_TRUE(root.LogSays("a try-on of soft was left by an earlier window: ended"));
    std::string settings = Slurp(root.dir / "settings.json");
    EXPECT_EQ(settings.find("tryOn"), std::string::npos) << settings;
    EXPECT_NE(settings.find("zeta"), std::string::npos) << settings;
    EXPECT_TRUE(root.LogSays(
        "window place: remembered 900 x 600 at (200, 100) at scale 1; opens 900 x 600 at (200, "
        "100) at scale 1"));
    Display* dpy = server.Client();
    auto at = placeOf(dpy, 900, 600);
    ASSERT_TRUE(at) << "no 900 x 600 window";
    EXPECT_EQ(*at, (std::pair{200, 100}));
    // Moved as a window manager would move it; SIGTERM closes it as its
    // close button does, and the place is kept. The close reads the place
    // from the X server, which has the move once XSync returns, so the
    // window need not have seen the move's event yet.
    XMoveWindow(dpy, windowOf(dpy, 900, 600), 320, 140);
    XSync(dpy, False);
    ::kill(window.Pid(), SIGTERM);
    EXPECT_EQ(window.Wait(30s), 0) << root.Log();
  }
  EXPECT_TRUE(root.LogSays("window place saved: 900 x 600 at (320, 140) at scale 1"));
  {
    Launch again(kSettings, {}, root.Env());
    EXPECT_TRUE(root.LogSays("window place: remembered 900 x 600 at (320, 140) at scale 1"));
    Display* dpy = server.Client();
    auto at = placeOf(dpy, 900, 600);
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, (std::pair{320, 140}));
    Launch close(kSettings, {"--close"}, root.Env());
    EXPECT_EQ(close.Wait(30s), 0);
    EXPECT_EQ(again.Wait(30s), 0) << root.Log();
  }
}

// The window opened on its Appearance page, whose stage and pictures wear a
// pack that costs seconds of building or drawing, or gigabytes (every
// drawing one of the shapes found so): SIGTERM closes it soon, as its close
// button does, whatever the page is doing with the pack.
TEST(SettingsWindow, EndsOnSigtermWhileItsAppearancePageWearsACostlyPack) {
  OSKEL_START_XVFB(server);
  using namespace rig::traced::testing;
  for (const CountedScene& scene : FoundShapes()) {
    SCOPED_TRACE("shape " + std::to_string(static_cast<int>(scene.Kind)));
    WindowRoot root(server);
    const std::string packs = root.dir / "packs";
    fs::copy(OSKEL_BUILT_PACKS_DIR, packs, fs::copy_options::recursive);
    ASSERT_GT(WearEverywhere(packs + "/gradient", CountedJson(scene)), 0);
    auto env = root.Env();
    env["OSKEL_PACKS"] = packs;
    Launch window(kSettings, {"--pane", "appearance"}, env);
    // Placed: its pages are made and the Appearance page is shown.
    ASSERT_TRUE(root.LogSays("window place: ")) << root.Log();
    ::kill(window.Pid(), SIGTERM);
    // The bound only ends a test whose window waits for the pack.
    EXPECT_EQ(window.Wait(60s), 0) << root.Log();
    EXPECT_NE(root.Log().find("asked to end (SIGTERM)"), std::string::npos) << root.Log();
  }
}

// The Appearance page refuses a pack whose every drawing costs seconds or
// gigabytes before it draws a frame of it, and the window holds no more
// memory for it than for a built-in pack it draws.
TEST(SettingsWindow, ItsAppearancePageRefusesACostlyPackWithinTheMemoryOfAPlainOne) {
  OSKEL_START_XVFB(server);
  using namespace rig::traced::testing;
  // The window's peak once its stage has worn `scene` (none: the built-in
  // pack) or refused it; it is ended by SIGTERM then.
  auto peak = [&](const CountedScene* scene) -> std::size_t {
    WindowRoot root(server);
    const std::string packs = root.dir / "packs";
    fs::copy(OSKEL_BUILT_PACKS_DIR, packs, fs::copy_options::recursive);
    if (scene) {
      EXPECT_GT(WearEverywhere(packs + "/gradient", CountedJson(*scene)), 0);
    }
    auto env = root.Env();
    env["OSKEL_PACKS"] = packs;
    Launch window(kSettings, {"--pane", "appearance"}, env);
    EXPECT_TRUE(root.LogSays(scene ? "appearance stage: cast: pack 'gradient' did not load"
                                   : "appearance stage: cast: wearing gradient"))
        << root.Log();
    auto bytes = base::testing::peakResidentBytes(window.Pid());
    EXPECT_TRUE(bytes.has_value());
    ::kill(window.Pid(), SIGTERM);
    EXPECT_EQ(window.Wait(60s), 0) << root.Log();
    return bytes.value_or(0);
  };
  ExpectFoundShapesWithinMemory(peak);
}

// The window keeps a pass of the drawing check where the island and its
// picture children keep theirs, in the island build's cache of pictures: a
// pack is checked once between them, not again at each window that wears it.
TEST(SettingsWindow, KeepsTheDrawingChecksPassWhereTheIslandKeepsIt) {
  OSKEL_START_XVFB(server);
  WindowRoot root(server);
  Launch window(kSettings, {"--pane", "appearance"}, root.Env());
  ASSERT_TRUE(root.LogSays("appearance stage: cast: wearing gradient")) << root.Log();
  ::kill(window.Pid(), SIGTERM);
  EXPECT_EQ(window.Wait(60s), 0) << root.Log();
  const std::string checked = common::PreviewCache::VerdictFolder(
      common::PreviewCache::For(root.Root().Path, OSKEL_ISLAND_PROGRAM));
  std::vector<std::string> kept;
  std::error_code error;
  for (fs::directory_iterator e(checked, error), end; !error && e != end; e.increment(error))
    kept.push_back(Slurp(e->path().string()));
  EXPECT_TRUE(std::any_of(kept.begin(), kept.end(),
                          [](const std::string& pass) {
                            return pass.find("/gradient\n") != std::string::npos &&
                                   pass.ends_with("\npass");
                          }))
      << kept.size() << " verdicts in " << checked;
}

// A window left maximised opens maximised; leaving maximised takes it back
// to the place and size it was left at, not to where the window manager
// first put it.
TEST(SettingsWindow, LeavingMaximisedGoesBackToTheRememberedPlace) {
  OSKEL_START_DESKTOP(server, desktop);
  WindowRoot root(server);
  root.dir.write("window-place.json", R"({"version": 1, "x": 200, "y": 100, "width": 900, )"
                                      R"("height": 600, "scale": 1, "maximised": true})");
  Launch window(kSettings, {}, root.Env());
  ASSERT_TRUE(root.LogSays("window shown")) << root.Log();
  Display* dpy = server.Client();
  // The window manager's list of client windows holds the settings window.
  auto client = [&] {
    Atom list = XInternAtom(dpy, "_NET_CLIENT_LIST", False), type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    XSync(dpy, False);
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), list, 0, 64, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && count > 0)
      found = reinterpret_cast<Window*>(data)[count - 1];
    if (data) XFree(data);
    return found;
  };
  auto size = [&](Window w) {
    XWindowAttributes a{};
    return w && XGetWindowAttributes(dpy, w, &a) ? std::pair{a.width, a.height} : std::pair{0, 0};
  };
  Window w = 0;
  ASSERT_TRUE(island::testing::PumpUntil(
      [] {}, [&] { return (w = client()) && size(w).first > 900; }, 24000))
      << "never maximised";
  // The restore button: the window manager is asked to leave maximised.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 0;  // remove
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  e.xclient.data.l[2] = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  e.xclient.data.l[3] = 1;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &e);
  XFlush(dpy);
  EXPECT_TRUE(root.LogSays("window place saved: 900 x 600 at (200, 100) at scale 1", 60s))
      << root.Log();
  auto at = placeOf(dpy, 900, 600);
  ASSERT_TRUE(at) << "no 900 x 600 window";
  EXPECT_EQ(*at, (std::pair{200, 100}));
  Launch close(kSettings, {"--close"}, root.Env());
  EXPECT_EQ(close.Wait(30s), 0);
  EXPECT_EQ(window.Wait(30s), 0) << root.Log();
}

TEST(SettingsWindow, TheIslandsSettingsRequestBringsTheWindowOnItsRememberedPane) {
  OSKEL_START_XVFB(server);
  WindowRoot root(server);
  root.dir.write("settings.json", R"({"settingsPane": "general", "zeta": 1})");
  RealIsland island(root);
  ASSERT_TRUE(island.Process().Started());
  Launch window(kSettings, {"--pane", "home"}, root.Env());
  ASSERT_TRUE(root.LogSays("window shown")) << root.Log();
  // "Oskel --settings" hands its request to the running island, which rings
  // the window's page doorbell.
  std::optional<int> handed;
  auto end = Clock::now() + 60s;
  while (Clock::now() < end) {
    Launch ask(OSKEL_ISLAND_PROGRAM, {"--settings"}, root.Env());
    handed = ask.Wait(30s);
    if (handed == 0) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(handed, 0);
  EXPECT_TRUE(root.LogSays("asked to come forward on settings (general)")) << root.Log();
  Launch close(kSettings, {"--close"}, root.Env());
  EXPECT_EQ(close.Wait(30s), 0);
  EXPECT_EQ(window.Wait(30s), 0);
  ::kill(island.Process().Pid(), SIGTERM);
  EXPECT_TRUE(island.Process().Wait(30s));
}

}  // namespace
}  // namespace oskel::settings
