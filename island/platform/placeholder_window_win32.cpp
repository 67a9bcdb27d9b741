/*
 * Shows the paragraph in a Win32 window that is created on the first Show and again after each
 * close. The handler stored in Native paints the text and, on WM_DESTROY, releases the font and
 * clears the handle. Closing by the user and Destroy both pass through that message, so the
 * cleanup lives in one place.
 */
#include <windows.h>

#include <stdexcept>

#include "base/wide_text.h"
#include "island/platform/placeholder_window.h"
#include "island/platform/win_native_win32.h"

namespace oskel::island {

constexpr const wchar_t* kClass = L"OskelPlaceholder";

struct PlaceholderWindow::Native {
  HWND window = nullptr;
  HFONT font = nullptr;
  std::wstring text;
  // Window creation receives the address of this member, so it has to stay put while the window
  // exists; Native lives on the heap.
  win::Handler handler;

  void Paint() {
    PAINTSTRUCT ps{};
    // Also validates the update region; without it Windows would keep sending WM_PAINT.
    HDC dc = ::BeginPaint(window, &ps);
    if (!dc) return;
    RECT r{};
    ::GetClientRect(window, &r);
    ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_WINDOW));
    int margin = MetricsAt(static_cast<int>(::GetDpiForWindow(window))).Margin;
    ::InflateRect(&r, -margin, -margin);
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_WORDBREAK);
    // The font must not stay selected in a device context, because WM_DESTROY deletes it.
    if (old) ::SelectObject(dc, old);
    ::EndPaint(window, &ps);
  }
};

PlaceholderWindow::PlaceholderWindow(DisplayConnection& connection, std::string title,
                                     std::string text)
    : connection_(connection),
      title_(std::move(title)),
      text_(std::move(text)),
      native_(std::make_unique<Native>()) {
  // Converted once here; text that cannot be converted leaves the window blank.
  native_->text = base::wideText(text_).value_or(L"");
  native_->handler = [this](UINT message, WPARAM, LPARAM, LRESULT& result) {
    auto& n = *native_;
    switch (message) {
      case WM_PAINT:
        n.Paint();
        result = 0;
        return true;
      // DestroyWindow sends this message before it returns, so native_ is still alive when the
      // destructor triggers it.
      case WM_DESTROY:  // the caption's close button: gone until the next Show
        if (n.font) ::DeleteObject(n.font);
        n.font = nullptr;
        n.window = nullptr;
        result = 0;
        return true;
      default:
        return false;
    }
  };
}

PlaceholderWindow::~PlaceholderWindow() {
  Destroy();
}

bool PlaceholderWindow::Exists() const {
  return native_->window != nullptr;
}

std::uint64_t PlaceholderWindow::Handle() const {
  return win::HandleOf(native_->window);
}

void PlaceholderWindow::Show() {
  auto& n = *native_;
  if (n.window) {
    ::ShowWindow(n.window, SW_RESTORE);
  } else {
    // No window exists yet to ask, so the system DPI sets the size and the font.
    int dpi = static_cast<int>(::GetDpiForSystem());
    Metrics m = MetricsAt(dpi);
    win::RegisterClassOnce(kClass, win::SystemCursor(IDC_ARROW),
                           reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    auto title = base::wideText(title_).value_or(L"Oskel");
    // There is no sizing border, so the user can move, minimize or close the window but not resize
    // it.
    n.window = win::Create(0, kClass, title.c_str(), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                           CW_USEDEFAULT, 0, m.Width, m.Height, nullptr, &n.handler);
    // A negative height asks for character height rather than cell height: -13 at 96 DPI, -20 at
    // 144. If this fails, Paint keeps the device context's default font.
    n.font = ::CreateFontW(-static_cast<int>(m.FontSize), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
    ::ShowWindow(n.window, SW_SHOWNORMAL);
  }
  ::SetForegroundWindow(n.window);
}

void PlaceholderWindow::Destroy() {
  // The handle is cleared by the WM_DESTROY handler, which makes a second call do nothing.
  if (native_->window) ::DestroyWindow(native_->window);
}

}  // namespace oskel::island
