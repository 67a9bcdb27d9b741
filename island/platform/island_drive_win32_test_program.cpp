// Drives a running Oskel.exe under Wine as a user's pointer would, for
// scripts/check_windows_island (the system's input reaches another Wine
// process's windows; a native X client's would not reach a Win32 window
// beneath the island):
//   point <x> <y>         moves the pointer there
//   click-beneath <x> <y> puts a window of its own under that point, clicks
//                         there and says whether that window got the press
//   tray-quit             right-clicks the docked tray icon and chooses
//                         "Quit Oskel", its menu's last row
// Ends with 0 when done, 1 (and a line on stderr) when not.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "island/platform/desktop_input_win32_test_support.h"

namespace {
using namespace oskel::island::testing;

void MoveTo(int x, int y) {
  ::SetCursorPos(x, y);
  INPUT move{};
  move.type = INPUT_MOUSE;
  move.mi.dwFlags = MOUSEEVENTF_MOVE;
  ::SendInput(1, &move, sizeof move);
}

int Fail(const char* why) {
  std::fprintf(stderr, "island_drive: %s\n", why);
  return 1;
}

int ClickBeneath(int x, int y) {
  WindowBeneath beneath(x - 20, y - 20, 40, 40);
  if (!beneath.window) return Fail("no window beneath");
  // Wine maps a new window a moment after it is shown: clicked again until
  // it is there (a press that reached the island instead is the island's).
  bool pressed = PumpUntil([&] {
    Click({x, y}, false);
    return PumpUntil([] { return WindowBeneath::presses > 0; }, 1);
  });
  return pressed ? 0 : Fail("the window beneath the island got no press");
}

int TrayQuit() {
  if (!PumpUntil([] { return DockedIcon() != nullptr; }))
    return Fail("no tray icon docked in the X tray");
  // Wine lets no other process read a menu's rows, so the row is found by
  // its place: "Quit Oskel" is the menu's last (the island ending with 0
  // shows it was that row). The island takes its icon away as it quits.
  std::string steps;
  bool quit = ChooseFromTrayMenu(
      [&](HWND menu) -> std::optional<RECT> {
        RECT rows{};
        ::GetWindowRect(menu, &rows);
        return RECT{rows.left, rows.bottom - 20, rows.right, rows.bottom};
      },
      [] { return DockedIcon() == nullptr; }, steps);
  if (quit) return 0;
  return Fail(("the island's icon is still in the tray after: " + steps).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "point" && argc == 4) {
    MoveTo(std::atoi(argv[2]), std::atoi(argv[3]));
    return 0;
  }
  if (what == "click-beneath" && argc == 4)
    return ClickBeneath(std::atoi(argv[2]), std::atoi(argv[3]));
  if (what == "tray-quit") return TrayQuit();
  std::fprintf(stderr, "usage: island_drive point|click-beneath <x> <y> | tray-quit\n");
  return 2;
}
