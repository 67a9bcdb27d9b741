// The settings window follows the desktop's light or dark theme while it is
// open: the user's Personalize value changes and the system tells every
// window so (WM_SETTINGCHANGE naming "ImmersiveColorSet"); the window draws
// itself in the new theme. The real program, on the test's display.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/pictures/picture_runs_test_support.h"
#include "rig/comp/values.h"
#include "settings/gtk/x_window.h"
#include "settings/logic/capture_plan.h"

namespace oskel::settings {
namespace {

using namespace std::chrono_literals;
using base::testing::Slurp;
using Clock = std::chrono::steady_clock;

constexpr const wchar_t* kPersonalize =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The user's AppsUseLightTheme for the test; their own is put back after.
class LightTheme {
 public:
  LightTheme() {
    DWORD size = sizeof saved_;
    had_ = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                          nullptr, &saved_, &size) == ERROR_SUCCESS;
  }
  ~LightTheme() {
    if (had_)
      Set(saved_ != 0);
    else
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
  }
  LightTheme(const LightTheme&) = delete;
  LightTheme& operator=(const LightTheme&) = delete;

  static void Set(bool light) {
    DWORD value = light ? 1 : 0;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &value,
                      sizeof value);
  }
  // What the system sends every top-level window once the user chose.
  static void Announce(const wchar_t* what) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(what),
                          SMTO_ABORTIFHUNG, 10000, &result);
  }

 private:
  DWORD saved_ = 0;
  bool had_ = false;
};

// The process's visible top-level window of at least 400 px each way.
HWND windowOf(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  ::EnumWindows(
      +[](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hwnd, &owner);
        RECT r{};
        if (owner == s->pid && ::IsWindowVisible(hwnd) && ::GetWindowRect(hwnd, &r) &&
            r.right - r.left >= 400 && r.bottom - r.top >= 400) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The mean brightness (0 to 255) of the window's middle, as the screen
// shows it; none when it cannot be read.
std::optional<double> brightnessOf(HWND hwnd) {
  RECT r{};
  if (!::GetWindowRect(hwnd, &r)) return std::nullopt;
  int width = (r.right - r.left) / 2, height = (r.bottom - r.top) / 2;
  PixelRect middle{r.left + width / 2, r.top + height / 2, width, height};
  auto grab = gtk::XWindow::GrabScreen();
  auto at = CapturePlan::WithinGrab(middle, grab.X, grab.Y);
  auto pixels = rig::comp::Pixels::Crop(grab.Pixels, at.X, at.Y, at.Width, at.Height);
  if (!pixels.Bgra || pixels.Width == 0 || pixels.Height == 0) return std::nullopt;
  const auto& p = *pixels.Bgra;
  double sum = 0;
  for (std::size_t i = 0; i + 3 < p.size(); i += 4)
    sum += 0.114 * p[i] + 0.587 * p[i + 1] + 0.299 * p[i + 2];
  return sum / (static_cast<double>(p.size()) / 4);
}

// Polls `done` every 100 ms until it holds or `wait` has passed.
template <typename Done>
bool eventually(Done done, std::chrono::seconds wait) {
  auto end = Clock::now() + wait;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

TEST(SettingsWindowTheme, FollowsTheDesktopsThemeWhileOpen) {
  base::testing::ScratchFolder dir;
  const std::string log = dir / "Logs/settings.log";
  LightTheme theme;
  LightTheme::Set(true);
  auto launch = [&](std::vector<std::string> arguments, const std::string& name) {
    base::testing::ChildProcess::Options o;
    o.program = OSKEL_SETTINGS_PROGRAM;
    o.arguments = std::move(arguments);
    // GTK's cairo renderer: Wine's GL over a virtual X server is slow to start.
    o.environment = {
        {"OSKEL_STATE_ROOT", dir.path()}, {"OSKEL_LANG", "en"}, {"GSK_RENDERER", "cairo"}};
    o.outputFile = dir / (name + "-out.txt");
    o.errorFile = dir / (name + "-err.txt");
    return std::make_unique<base::testing::ChildProcess>(o);
  };
  auto window = launch({}, "window");
  ASSERT_GT(window->pid(), 0) << window->startFailure();
  auto says = [&](const std::string& text) { return Slurp(log).find(text) != std::string::npos; };
  ASSERT_TRUE(eventually([&] { return says("window shown"); }, 240s))
      << Slurp(log) << Slurp(dir / "window-err.txt");
  HWND hwnd = nullptr;
  ASSERT_TRUE(eventually([&] { return (hwnd = windowOf(window->pid())) != nullptr; }, 60s));
  // Light: the page's background is near white.
  EXPECT_TRUE(eventually([&] { return brightnessOf(hwnd).value_or(0) > 160; }, 60s))
      << brightnessOf(hwnd).value_or(-1);

  // Another setting's change leaves the theme alone; the colours' change
  // turns the window dark.
  LightTheme::Set(false);
  LightTheme::Announce(L"Environment");
  LightTheme::Announce(L"ImmersiveColorSet");
  EXPECT_TRUE(eventually([&] { return says("the desktop's theme is now dark"); }, 60s))
      << Slurp(log);
  EXPECT_TRUE(eventually([&] { return brightnessOf(hwnd).value_or(255) < 90; }, 60s))
      << brightnessOf(hwnd).value_or(-1);

  LightTheme::Set(true);
  LightTheme::Announce(L"ImmersiveColorSet");
  EXPECT_TRUE(eventually([&] { return says("the desktop's theme is now light"); }, 60s))
      << Slurp(log);
  EXPECT_TRUE(eventually([&] { return brightnessOf(hwnd).value_or(0) > 160; }, 60s))
      << brightnessOf(hwnd).value_or(-1);

  auto close = launch({"--close"}, "close");
  EXPECT_EQ(close->waitForExit(common::testing::kEndSeconds), 0);
  EXPECT_EQ(window->waitForExit(common::testing::kEndSeconds), 0);
}

}  // namespace
}  // namespace oskel::settings
