#pragma once
// Driving the desktop under Wine as a user would, for the island's Windows
// tests and the island program's check: the tray icon as docked in the X
// tray, a window beneath the island, real clicks through the system's input and
// the open tray menu.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace oskel::island::testing {

inline constexpr auto kDriveCeiling = std::chrono::seconds(60);

// Runs this thread's messages until `done` holds or `seconds` (a generous
// ceiling) pass; gives `done`'s last answer.
inline bool PumpUntil(const std::function<bool()>& done, double seconds = 60) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

inline std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  ::GetClassNameW(window, name, 128);
  return name;
}

// The tray icon's window as docked in the X tray: a child of the tray's
// foreign windows (an icon Wine shows in its own stand-in tray is not).
inline HWND DockedIcon() {
  struct Search {
    HWND found = nullptr;
  } search;
  ::EnumWindows(
      [](HWND top, LPARAM out) -> BOOL {
        if (ClassOf(top) != L"__wine_x11_foreign_window") return TRUE;
        ::EnumChildWindows(
            top,
            [](HWND child, LPARAM out) -> BOOL {
              if (ClassOf(child) != L"__winex11_tray_icon" || !::IsWindowVisible(child))
                return TRUE;
              reinterpret_cast<Search*>(out)->found = child;
              return FALSE;
            },
            out);
        return reinterpret_cast<Search*>(out)->found ? FALSE : TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A real click through the system's input, as a user's would be.
inline void Click(POINT at, bool right) {
  ::SetCursorPos(at.x, at.y);
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  ::SendInput(2, input, sizeof(INPUT));
}

// A window of the test's own, placed beneath the island (it is not topmost),
// counting the presses it gets: Wine passes no click to a native X window.
struct WindowBeneath {
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_LBUTTONDOWN) ++presses;
    if (m == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    return ::DefWindowProcW(w, m, wp, lp);
  }
  static inline int presses = 0;
  HWND window = nullptr;
  WindowBeneath(int left, int top, int width, int height) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"OskelTestBeneath";
    ::RegisterClassExW(&wc);
    window =
        ::CreateWindowExW(0, L"OskelTestBeneath", L"beneath", WS_POPUP | WS_VISIBLE, left, top,
                          width, height, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  ~WindowBeneath() { ::DestroyWindow(window); }
  WindowBeneath(const WindowBeneath&) = delete;
  WindowBeneath& operator=(const WindowBeneath&) = delete;
};

inline POINT Centre(const RECT& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The open popup menu's window, if one shows.
inline HWND OpenMenu() {
  HWND popup = ::FindWindowW(L"#32768", nullptr);
  return popup && ::IsWindowVisible(popup) ? popup : nullptr;
}

// Right-clicks the docked tray icon and clicks the row of its menu that
// `rowOf` places (none: no row to click in it), until `chosen`
// holds or the ceiling passes. Wine shows a window a moment before the X
// server maps it, and the tray may still be placing a new icon: a click in
// between is lost, or closes the menu unchosen. So every step is tried
// again from where it stands, each wait twice the last, and no step relies
// on the machine being quick. `steps` tells what was done, for a failure's
// message.
inline bool ChooseFromTrayMenu(const std::function<std::optional<RECT>(HWND menu)>& rowOf,
                               const std::function<bool()>& chosen, std::string& steps) {
  auto until = std::chrono::steady_clock::now() + kDriveCeiling;
  double wait = 0.5;  // seconds
  while (!chosen() && std::chrono::steady_clock::now() < until) {
    if (!OpenMenu()) {
      if (HWND icon = DockedIcon()) {
        RECT place{};
        ::GetWindowRect(icon, &place);
        Click(Centre(place), true);
        steps += "right click on the icon at " + std::to_string(Centre(place).x) + "," +
                 std::to_string(Centre(place).y) + "; ";
      } else {
        steps += "no icon docked; ";
      }
      if (!PumpUntil([&] { return chosen() || OpenMenu(); }, wait))
        steps += "no menu within " + std::to_string(std::lround(wait * 1000)) + " ms; ";
    }
    if (HWND menu = OpenMenu()) {
      auto row = rowOf(menu);
      if (row) Click(Centre(*row), false);
      steps += row ? "menu open, row clicked; " : "menu open without the row; ";
      // Once the menu has closed, what the row does takes its moment: the
      // menu is not opened again while that may still come.
      if (row && PumpUntil([&] { return chosen() || OpenMenu() != menu; }, wait))
        PumpUntil(chosen, std::max(wait, 5.0));
    }
    wait = std::min(wait * 2, 8.0);
  }
  return chosen();
}

}  // namespace oskel::island::testing
