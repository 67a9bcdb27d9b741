// A second process for the step-aside watch's tests, which cannot see their
// own process's windows through the desktop's events. It shows a window and
// moves it as its input says, one command a line, answering each:
//   full      covers the primary monitor and takes the foreground: "shown <handle>"
//   small     moves it to 100,100, 800x600: "moved"
//   minimize  minimises it: "minimized"
// It ends at the end of its input. Wine raises none of the desktop's events
// for these steps: the peer announces them as Windows does (NotifyWinEvent;
// on Windows they come twice, and the watch folds repeats).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr UINT kCommand = WM_APP + 1;
enum Command : WPARAM { kUnknown, kFull, kSmall, kMinimize };

void Answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  MSG message;
  // The thread's queue exists before the reader posts to it.
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  DWORD mainThread = ::GetCurrentThreadId();
  WNDCLASSW wc{};
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OskelStepAsidePeer";
  ::RegisterClassW(&wc);
  std::thread reader([mainThread] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      WPARAM command = line == "full"       ? kFull
                       : line == "small"    ? kSmall
                       : line == "minimize" ? kMinimize
                                            : kUnknown;
      ::PostThreadMessageW(mainThread, kCommand, command, 0);
    }
    ::PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
  });
  HWND window = nullptr;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd != nullptr || message.message != kCommand) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
      continue;
    }
    switch (message.wParam) {
      case kFull:
        if (!window)
          window = ::CreateWindowExW(
              0, wc.lpszClassName, L"peer", WS_POPUP, 0, 0, ::GetSystemMetrics(SM_CXSCREEN),
              ::GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, wc.hInstance, nullptr);
        ::ShowWindow(window, SW_SHOW);
        ::SetForegroundWindow(window);
        ::NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, window, OBJID_WINDOW, CHILDID_SELF);
        Answer("shown " + std::to_string(reinterpret_cast<std::uintptr_t>(window)));
        break;
      case kSmall:
        ::SetWindowPos(window, nullptr, 100, 100, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE);
        ::NotifyWinEvent(EVENT_OBJECT_LOCATIONCHANGE, window, OBJID_WINDOW, CHILDID_SELF);
        Answer("moved");
        break;
      case kMinimize:
        ::ShowWindow(window, SW_MINIMIZE);
        ::NotifyWinEvent(EVENT_SYSTEM_MINIMIZESTART, window, OBJID_WINDOW, CHILDID_SELF);
        Answer("minimized");
        break;
      default:
        Answer("unknown command");
    }
  }
  reader.join();
  return 0;
}
