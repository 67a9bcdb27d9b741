#pragma once
// Letting another process bring its window to the front. A program that is
// about to signal a window of another process (the settings window, the
// island) grants it the foreground first: Windows otherwise keeps the
// foreground with whoever holds it and only flashes the signalled window on
// the taskbar. Platforms implement this header (foreground_linux.cpp: the
// X11 desktops this runs on need no permission; foreground_win32.cpp: the
// system call of the same name).

namespace oskel::common {

struct Foreground {
  static constexpr int kAny = -1;
  // `processId` may take the foreground; kAny: any process may.
  static bool AllowSetForegroundWindow(int processId);
};

}  // namespace oskel::common
