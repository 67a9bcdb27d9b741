#pragma once
// Whether the program runs under Wine rather than Windows. Wine's windows
// differ from Windows' in a few ways the windowed programs must meet (it
// draws a window that has no redirection bitmap, in black), and tests skip
// what Wine does not answer. Platforms implement this header:
// under_wine_linux.cpp answers false, under_wine_win32.cpp looks for the
// export that only Wine's ntdll has.

namespace oskel::base {

bool runningUnderWine();

}  // namespace oskel::base
