#pragma once
// What the island's Windows windows share: window classes of their own with
// a procedure that hands every message to the object that made the window,
// and the refresh rate of a monitor.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "island/logic/hit_math.h"

namespace oskel::island::win {

// A window's messages go to this; return false to leave one to
// DefWindowProc.
using Handler = std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)>;

// Registers `className` once per process with `cursor` (none: the window
// sets none) and `background` (none: nothing erased).
void RegisterClassOnce(const wchar_t* className, HCURSOR cursor = nullptr,
                       HBRUSH background = nullptr);
// A cursor of the system's (IDC_ARROW, IDC_HAND, ...).
inline HCURSOR SystemCursor(LPCSTR id) {
  return ::LoadCursorA(nullptr, id);
}
// Creates a window of a class registered above whose messages go to
// `handler` (kept by the window until it is destroyed). Throws
// std::runtime_error naming the class and the system's error.
HWND Create(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x,
            int y, int width, int height, HWND owner, Handler* handler);
// The system's text for the last error, as "<call>: <text> (<code>)".
std::string LastError(const std::string& call);

inline std::uint64_t HandleOf(HWND window) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}
inline HWND WindowOf(std::uint64_t handle) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

}  // namespace oskel::island::win
