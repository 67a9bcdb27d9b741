#include <windows.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "base/wide_text.h"
#include "island/platform/display_connection.h"
#include "island/platform/win_native_win32.h"

namespace oskel::island {

namespace win {
namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* handler = reinterpret_cast<Handler*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  LRESULT result = 0;
  if (handler != nullptr && *handler && (*handler)(message, wParam, lParam, result)) return result;
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void RegisterClassOnce(const wchar_t* className, HCURSOR cursor, HBRUSH background) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  if (::GetClassInfoExW(instance, className, &wc)) return;
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = className;
  wc.hCursor = cursor;
  wc.hbrBackground = background;
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw std::runtime_error(LastError("RegisterClassExW " + base::narrowText(className)));
}

HWND Create(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x,
            int y, int width, int height, HWND owner, Handler* handler) {
  HWND window = ::CreateWindowExW(exStyle, className, title, style, x, y, width, height, owner,
                                  nullptr, ::GetModuleHandleW(nullptr), handler);
  if (window == nullptr)
    throw std::runtime_error(LastError("CreateWindowExW " + base::narrowText(className)));
  return window;
}

std::string LastError(const std::string& call) {
  DWORD code = ::GetLastError();
  return call + ": " + std::system_category().message(static_cast<int>(code)) + " (" +
         std::to_string(code) + ")";
}

}  // namespace win

// Windows has no connection to open: the desktop session is the thread's
// message queue, which the UI loop's own wait covers and whose messages it
// dispatches to the windows' procedures. What stays is the log that the
// windows and watches write to.
struct DisplayConnection::Native {
  LogLine log;
};

std::unique_ptr<DisplayConnection> DisplayConnection::Open(
    const std::optional<std::string>& display, LogLine log) {
  (void)display;
  auto native = std::make_unique<Native>();
  native->log = log ? std::move(log) : [](const std::string&) {};
  // Windows draws in physical pixels on every monitor; placement works out
  // each monitor's scale itself.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  return std::unique_ptr<DisplayConnection>(new DisplayConnection(std::move(native)));
}

DisplayConnection::DisplayConnection(std::unique_ptr<Native> native) : native_(std::move(native)) {}

DisplayConnection::~DisplayConnection() = default;

int DisplayConnection::Fd() const {
  return -1;
}

void DisplayConnection::ProcessPending() {}

void DisplayConnection::Sync() {
  ::GdiFlush();
}

const DisplayConnection::LogLine& DisplayConnection::Log() const {
  return native_->log;
}

DesktopHandle DisplayConnection::Desktop() const {
  return {};  // one desktop per session
}

}  // namespace oskel::island
