#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_text.h"
#include "island/platform/desktop_input_win32_test_support.h"
#include "island/platform/shell_window.h"
#include "island/platform/tray_art.h"

// These run under Wine beside an X tray (tint2, started by the Windows test
// leg): Wine docks a tray icon into it through XEmbed, and mirrors the X
// windows as Win32 ones: the tray's own windows are "foreign" windows, the
// icon a child of them.

namespace oskel::island {
namespace {
using namespace testing;

HWND OwnShellWindow() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        if (ClassOf(window) != L"OskelShell") return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// One row of an open Win32 menu as "text", with "[x]" for a check, "(o)" for
// a radio mark, "[grey]" for a greyed row, "-" for a separator and "> " for
// a submenu, whose rows follow indented.
void DescribeMenu(HMENU menu, const std::string& indent, std::vector<std::string>& out) {
  int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 255;
    ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      out.push_back(indent + "-");
      continue;
    }
    std::string row = indent;
    if (info.hSubMenu) row += "> ";
    if (info.fState & MFS_CHECKED) row += info.fType & MFT_RADIOCHECK ? "(o) " : "[x] ";
    if (info.fState & MFS_GRAYED) row += "[grey] ";
    out.push_back(row + base::narrowText(text));
    if (info.hSubMenu) DescribeMenu(info.hSubMenu, indent + "  ", out);
  }
}

// Opens the tray menu and chooses the row titled `choose`, on another thread
// (the menu's own loop runs on the test's), until `chosen` holds; notes the
// rows of the first menu that opened.
struct MenuPicker {
  std::vector<std::string> rows;
  std::string steps;
  std::atomic<bool> done = false;
  std::thread thread;

  MenuPicker(std::wstring choose, const std::atomic<bool>& chosen) {
    thread = std::thread([this, choose, &chosen] {
      ChooseFromTrayMenu(
          [&](HWND popup) -> std::optional<RECT> {
            auto menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
            if (!menu) return std::nullopt;
            if (rows.empty()) DescribeMenu(menu, "", rows);
            for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
              wchar_t text[256] = {};
              ::GetMenuStringW(menu, static_cast<UINT>(i), text, 255, MF_BYPOSITION);
              RECT r{};
              if (text == choose && ::GetMenuItemRect(nullptr, menu, static_cast<UINT>(i), &r))
                return r;
            }
            return std::nullopt;
          },
          [&] { return chosen.load(); }, steps);
      done = true;
    });
  }
  ~MenuPicker() {
    if (thread.joinable()) thread.join();
  }
};

std::vector<MonitorEntry> ThreeDisplays() {
  return {{"Primary display", "primary", false},
          {"Display 1", "one", true},
          {"Display 2", "two", false}};
}

TEST(ShellWindowWindows, TheIconDocksInTheTrayAndItsMenuQuits) {
  std::vector<std::string> log;
  auto connection =
      DisplayConnection::Open(std::nullopt, [&](const std::string& line) { log.push_back(line); });
  ASSERT_TRUE(connection);
  std::vector<std::string> calls;
  std::atomic<bool> quit = false;
  ShellCallbacks cb;
  cb.QuitRequested = [&] { quit = true; };
  cb.LoginIsOn = [] { return true; };
  cb.LoginChangeable = [] { return false; };
  cb.MonitorList = ThreeDisplays;
  cb.LayoutChanged = [&](const std::string& why) { calls.push_back("layout " + why); };
  ShellWindow shell(*connection, cb, common::Language::English);
  shell.Create();
  EXPECT_TRUE(shell.TrayAdded());
  EXPECT_NE(shell.IconHandle(), 0u) << "the drawn picture";
  EXPECT_NE(std::find(log.begin(), log.end(), "tray icon: drawn placeholder (Oskel.ico not found)"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "tray icon added"), log.end());

  HWND icon = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (icon = DockedIcon()) != nullptr; }))
      << "no tray icon docked in the X tray (is tint2 running on the display?)";
  RECT place{};
  ASSERT_TRUE(PumpUntil([&] {
    ::GetClientRect(icon, &place);
    return place.right >= 16 && place.bottom >= 16;
  })) << "the docked icon is "
      << place.right << " x " << place.bottom;

  {
    MenuPicker picker(L"Quit Oskel", quit);
    ASSERT_TRUE(PumpUntil([&] { return picker.done.load(); }, 2 * kDriveCeiling.count()));
    picker.thread.join();
    EXPECT_TRUE(quit) << "Quit Oskel was not chosen after: " << picker.steps;
    // The same rows as on X11, as a Win32 menu: the login row checked and
    // greyed, the displays in a submenu with radio marks.
    EXPECT_EQ(picker.rows, (std::vector<std::string>{
                               "Open Oskel…", "Settings…", "-", "[x] [grey] Open Oskel at login",
                               "> Show island on", "  Primary display", "  (o) Display 1",
                               "  Display 2", "-", "Quit Oskel"}));
  }
  EXPECT_EQ(shell.MenuHandle(), 0u) << "the menu is gone once chosen";
  shell.Destroy();
  EXPECT_FALSE(shell.TrayAdded());
  EXPECT_TRUE(PumpUntil([&] { return DockedIcon() == nullptr; })) << "the icon leaves the tray";
}

// The menu's own loop holds the thread until the menu closes; work that
// runs inside it (a quit another launch asked for, here a timer's) closes it
// with nothing chosen, and the menu's caller goes on.
TEST(ShellWindowWindows, WorkInsideTheMenusLoopCanDismissIt) {
  auto connection = DisplayConnection::Open(std::nullopt, [](const std::string&) {});
  ASSERT_TRUE(connection);
  std::atomic<bool> quit = false;
  ShellCallbacks cb;
  cb.QuitRequested = [&] { quit = true; };
  cb.LoginIsOn = [] { return false; };
  cb.LoginChangeable = [] { return true; };
  cb.MonitorList = ThreeDisplays;
  ShellWindow shell(*connection, cb, common::Language::English);
  shell.Create();
  static ShellWindow* dismissing = nullptr;
  static bool seenOpen = false;
  dismissing = &shell;
  seenOpen = false;
  // A timer of the thread: the menu's loop dispatches it.
  UINT_PTR timer = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
    if (dismissing->MenuHandle() == 0) return;
    seenOpen = true;
    dismissing->DismissMenu();
  });
  ASSERT_NE(timer, 0u);
  shell.ShowMenu(200, 200);
  ::KillTimer(nullptr, timer);
  dismissing = nullptr;
  EXPECT_TRUE(seenOpen) << "the menu never opened";
  EXPECT_EQ(shell.MenuHandle(), 0u);
  EXPECT_FALSE(quit) << "nothing is chosen";
  shell.DismissMenu();  // none open
  shell.Destroy();
}

TEST(ShellWindowWindows, TheTrayPictureIsTheDrawnArtAtTheSmallIconSize) {
  auto connection = DisplayConnection::Open(std::nullopt, [](const std::string&) {});
  ASSERT_TRUE(connection);
  ShellWindow shell(*connection, {}, common::Language::English);
  shell.Create();
  auto icon = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(shell.IconHandle()));
  ASSERT_TRUE(icon);
  ICONINFO parts{};
  ASSERT_TRUE(::GetIconInfo(icon, &parts));
  BITMAP colour{};
  ::GetObjectW(parts.hbmColor, sizeof colour, &colour);
  const int size = std::max(16, ::GetSystemMetricsForDpi(SM_CXSMICON, ::GetDpiForSystem()));
  EXPECT_EQ(colour.bmWidth, size);
  EXPECT_EQ(colour.bmHeight, size);
  // Read back top down as 32-bit pixels: the art's straight-alpha ARGB, row
  // for row.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size);
  HDC screen = ::GetDC(nullptr);
  EXPECT_EQ(::GetDIBits(screen, parts.hbmColor, 0, static_cast<UINT>(size), pixels.data(), &info,
                        DIB_RGB_COLORS),
            size);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(parts.hbmColor);
  ::DeleteObject(parts.hbmMask);
  EXPECT_EQ(pixels, *TrayArt::Create(size));
}

TEST(ShellWindowWindows, TheIconComesBackWhenTheTaskbarIsCreatedAgain) {
  auto connection = DisplayConnection::Open(std::nullopt, [](const std::string&) {});
  ASSERT_TRUE(connection);
  std::vector<std::string> calls;
  ShellCallbacks cb;
  cb.LayoutChanged = [&](const std::string& why) { calls.push_back(why); };
  ShellWindow shell(*connection, cb, common::Language::English);
  shell.Create();
  ASSERT_TRUE(PumpUntil([] { return DockedIcon() != nullptr; }));

  // The taskbar forgets the icon, as a restarted Explorer has none.
  HWND own = OwnShellWindow();
  ASSERT_TRUE(own);
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = own;
  gone.uID = 1;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_TRUE(PumpUntil([] { return DockedIcon() == nullptr; }));

  ::SendMessageW(own, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(shell.TrayAdded());
  EXPECT_EQ(calls, std::vector<std::string>{"Explorer restarted"});
  EXPECT_TRUE(PumpUntil([] { return DockedIcon() != nullptr; })) << "the icon is back";

  // The tip follows, on the icon that came back.
  shell.SetTip("Oskel — a test tip");
  EXPECT_EQ(shell.Tip(), "Oskel — a test tip");
}

TEST(ShellWindowWindows, NoticesOfTheDesktopAndTheSessionBecomeCallbacks) {
  auto connection = DisplayConnection::Open(std::nullopt, [](const std::string&) {});
  ASSERT_TRUE(connection);
  std::vector<std::string> calls;
  ShellCallbacks cb;
  cb.LayoutChanged = [&](const std::string& why) { calls.push_back("layout " + why); };
  cb.SessionEnding = [&] { calls.push_back("ending"); };
  cb.QuitRequested = [&] { calls.push_back("quit"); };
  cb.Woke = [&](const std::string& why) { calls.push_back("woke " + why); };
  cb.OpenRequested = [&] { calls.push_back("open"); };
  ShellWindow shell(*connection, cb, common::Language::English);
  shell.Create();
  HWND own = OwnShellWindow();
  ASSERT_TRUE(own);

  struct Notice {
    UINT message;
    WPARAM w;
    LPARAM l;
    LRESULT result;
  };
  static const wchar_t kColours[] = L"ImmersiveColorSet";
  const Notice notices[] = {
      {WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080), 0},
      {WM_SETTINGCHANGE, SPI_SETWORKAREA, 0, 0},
      {WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(kColours), 0},
      {WM_QUERYENDSESSION, 0, 0, TRUE},  // the session may end: nothing is called
      {WM_ENDSESSION, FALSE, 0, 0},      // it did not end after all
      {WM_ENDSESSION, TRUE, 0, 0},
      {WM_CLOSE, 0, 0, 0},
      {WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, TRUE},
      {WM_POWERBROADCAST, PBT_APMSUSPEND, 0, TRUE},
      {WM_APP + 1, MAKEWPARAM(10, 10), MAKELPARAM(NIN_SELECT, 1), 0},
      {WM_APP + 1, MAKEWPARAM(10, 10), MAKELPARAM(WM_MOUSEMOVE, 1), 0},
  };
  for (const Notice& n : notices)
    EXPECT_EQ(::SendMessageW(own, n.message, n.w, n.l), n.result) << std::hex << n.message;
  EXPECT_EQ(calls, (std::vector<std::string>{"layout display change", "layout work area change",
                                             "layout setting change", "ending", "quit",
                                             "woke resumed from sleep", "open"}));
}

}  // namespace
}  // namespace oskel::island
