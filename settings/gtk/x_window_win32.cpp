// The window's place on Windows, through the system window under GTK's
// surface: its placement (the restored rectangle in the coordinates of the
// monitor's work area), its rectangle on the screen and the displays as the
// island lists them, so that one remembered place means one place to both.
#include <windows.h>
// After windows.h.
#include <gdk/win32/gdkwin32.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/system_error_text.h"
#include "island/desktop/desktop_facts.h"
#include "settings/gtk/ui_guard.h"
#include "settings/gtk/x_window.h"

namespace oskel::settings::gtk {
namespace {

HWND handleOf(GtkWidget* window) {
  GtkNative* native = gtk_widget_get_native(window);
  if (!native) return nullptr;
  GdkSurface* surface = gtk_native_get_surface(native);
  if (!surface || !GDK_IS_WIN32_SURFACE(surface)) return nullptr;
  return static_cast<HWND>(gdk_win32_surface_get_handle(surface));
}

// The system's frame around the client area (left, right, top, bottom, in
// screen pixels). The client area is the window as the place counts it:
// GTK's surface, with the margin GTK keeps inside it for resizing, as the
// X11 side counts a window without a compositor's shadow.
std::array<long, 4> frameExtents(HWND hwnd) {
  std::array<long, 4> extents{0, 0, 0, 0};
  RECT outer{}, client{};
  if (!::GetWindowRect(hwnd, &outer) || !::GetClientRect(hwnd, &client)) return extents;
  POINT origin{0, 0};
  ::ClientToScreen(hwnd, &origin);
  extents[0] = origin.x - outer.left;
  extents[2] = origin.y - outer.top;
  extents[1] = outer.right - (origin.x + client.right);
  extents[3] = outer.bottom - (origin.y + client.bottom);
  return extents;
}

struct Following {
  HWND window;
  std::function<void()> moved;
};

GdkWin32MessageFilterReturn onMoved(GdkWin32Display*, MSG* message, int*, gpointer data) {
  auto* f = static_cast<Following*>(data);
  if (message->hwnd == f->window &&
      (message->message == WM_WINDOWPOSCHANGED || message->message == WM_EXITSIZEMOVE))
    UiGuard::Call("window moved", f->moved);
  return GDK_WIN32_MESSAGE_FILTER_CONTINUE;
}

// The filters installed, by handle; their data lives until Unfollow.
std::vector<std::pair<unsigned long, Following*>>& followers() {
  static auto* list = new std::vector<std::pair<unsigned long, Following*>>();
  return *list;
}

// A place asked for before the window shows: GTK gives a window that it
// shows its own size and place, so the place is taken again once it shows.
constexpr const char* kPendingPlace = "oskel-pending-place";

void placeWhenShown(GtkWidget* window, const PixelRect& rect) {
  bool waiting = g_object_get_data(G_OBJECT(window), kPendingPlace) != nullptr;
  g_object_set_data_full(
      G_OBJECT(window), kPendingPlace, new PixelRect(rect),
      +[](gpointer data) { delete static_cast<PixelRect*>(data); });
  if (waiting) return;
  g_signal_connect_after(
      window, "map", G_CALLBACK(+[](GtkWidget* shown, gpointer) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer data) -> gboolean {
              auto* w = static_cast<GtkWidget*>(data);
              auto* pending =
                  static_cast<PixelRect*>(g_object_get_data(G_OBJECT(w), kPendingPlace));
              HWND hwnd = handleOf(w);
              if (pending && hwnd && ::IsWindowVisible(hwnd)) {
                PixelRect rect = *pending;
                g_object_set_data(G_OBJECT(w), kPendingPlace, nullptr);
                UiGuard::Call("window place", [w, rect] { XWindow::MoveResize(w, rect); });
              }
              return G_SOURCE_REMOVE;
            },
            g_object_ref(shown), g_object_unref);
      }),
      nullptr);
}

}  // namespace

void XWindow::MoveResize(GtkWidget* window, const PixelRect& rect) {
  HWND hwnd = handleOf(window);
  if (!hwnd) return;
  auto e = frameExtents(hwnd);
  // GTK gives the windows it shows the size it keeps: it is told the size
  // too (in its own pixels), and the system places the window.
  double scale = std::max(1, gtk_widget_get_scale_factor(window));
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(rect.Width / scale),
                              static_cast<int>(rect.Height / scale));
  if (!::IsWindowVisible(hwnd)) {
    placeWhenShown(window, rect);
    return;
  }
  RECT wanted{static_cast<LONG>(rect.X - e[0]), static_cast<LONG>(rect.Y - e[2]),
              static_cast<LONG>(rect.X + rect.Width + e[1]),
              static_cast<LONG>(rect.Y + rect.Height + e[3])};
  if (wanted.right - wanted.left < 1 || wanted.bottom - wanted.top < 1) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!::GetWindowPlacement(hwnd, &placement)) return;
  // The restored rectangle counts from the work area of its monitor.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  POINT shift{0, 0};
  if (::GetMonitorInfoW(::MonitorFromRect(&wanted, MONITOR_DEFAULTTONEAREST), &monitor))
    shift = POINT{monitor.rcWork.left - monitor.rcMonitor.left,
                  monitor.rcWork.top - monitor.rcMonitor.top};
  placement.rcNormalPosition = RECT{wanted.left - shift.x, wanted.top - shift.y,
                                    wanted.right - shift.x, wanted.bottom - shift.y};
  placement.flags = 0;
  // A maximised or minimised window is restored to the rectangle.
  placement.showCmd = SW_SHOWNOACTIVATE;
  ::SetWindowPlacement(hwnd, &placement);
}

std::optional<PixelRect> XWindow::Bounds(GtkWidget* window) {
  HWND hwnd = handleOf(window);
  RECT r{};
  if (!hwnd || !::GetWindowRect(hwnd, &r)) return std::nullopt;
  auto e = frameExtents(hwnd);
  return PixelRect{static_cast<std::int32_t>(r.left + e[0]),
                   static_cast<std::int32_t>(r.top + e[2]),
                   static_cast<std::int32_t>(r.right - r.left - e[0] - e[1]),
                   static_cast<std::int32_t>(r.bottom - r.top - e[2] - e[3])};
}

unsigned long XWindow::Follow(GtkWidget* window, std::function<void()> moved) {
  HWND hwnd = handleOf(window);
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!hwnd || !display || !GDK_IS_WIN32_DISPLAY(display)) return 0;
  static unsigned long next = 0;
  auto* following = new Following{hwnd, std::move(moved)};
  gdk_win32_display_add_filter(GDK_WIN32_DISPLAY(display), onMoved, following);
  followers().emplace_back(++next, following);
  return next;
}

void XWindow::Unfollow(GtkWidget* window, unsigned long handle) {
  auto& list = followers();
  auto it = std::find_if(list.begin(), list.end(), [handle](auto& f) { return f.first == handle; });
  if (it == list.end()) return;
  GdkDisplay* display = gtk_widget_get_display(window);
  if (display && GDK_IS_WIN32_DISPLAY(display))
    gdk_win32_display_remove_filter(GDK_WIN32_DISPLAY(display), onMoved, it->second);
  delete it->second;
  list.erase(it);
}

std::optional<std::string> XWindow::SetProgramIcon(GtkWidget* window, const std::string&) {
  HWND hwnd = handleOf(window);
  if (!hwnd) return std::string("the window has no system window yet");
  // The build gives every program its icon as resource 1, in every size the
  // shell asks for: the system picks the one for each use and this DPI.
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  const UINT dpi = std::max(96u, ::GetDpiForWindow(hwnd));
  for (auto [kind, metric] :
       {std::pair{WPARAM(ICON_BIG), SM_CXICON}, std::pair{WPARAM(ICON_SMALL), SM_CXSMICON}}) {
    const int size = ::GetSystemMetricsForDpi(metric, dpi);
    auto icon = static_cast<HICON>(
        ::LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    if (!icon)
      return "the program's icon resource could not be loaded: " +
             base::SystemErrorText(static_cast<int>(::GetLastError()));
    // The window keeps the icon for its life; the one it held before goes.
    auto old = reinterpret_cast<HICON>(
        ::SendMessageW(hwnd, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon)));
    if (old) ::DestroyIcon(old);
  }
  return std::nullopt;
}

void XWindow::Raise(GtkWidget* window) {
  HWND hwnd = handleOf(window);
  if (!hwnd) return;
  if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
  // The launch that asked for the window allowed this process to come
  // forward; without that right the system flashes the taskbar button.
  ::SetForegroundWindow(hwnd);
  ::BringWindowToTop(hwnd);
}

std::vector<Displays::Found> XWindow::Found() {
  std::vector<Displays::Found> found;
  for (const auto& [display, monitor] : island::DesktopFacts::Displays()) {
    (void)monitor;
    auto px = [](const island::RectI& r) {
      return PixelRect{r.Left, r.Top, r.Width(), r.Height()};
    };
    found.push_back(
        {display.Device, px(display.Bounds), px(display.Work), display.Dpi, display.IsPrimary});
  }
  // The primary display first, as the X11 side lists it.
  std::stable_partition(found.begin(), found.end(), [](const auto& f) { return f.Primary; });
  return found;
}

XWindow::ScreenGrab XWindow::GrabScreen() {
  int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN), y = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
      height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (width <= 0 || height <= 0) return {};
  HDC screen = ::GetDC(nullptr);
  if (!screen) return {};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = ::CreateCompatibleDC(screen);
  rig::gfx::Pixels pixels;
  if (bitmap && bits && memory) {
    HGDIOBJ was = ::SelectObject(memory, bitmap);
    if (::BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY)) {
      pixels = rig::gfx::Pixels::Make(width, height);
      auto* from = static_cast<const std::uint8_t*>(bits);
      auto& bytes = *pixels.Bgra;
      std::copy(from, from + std::size_t(width) * height * 4, bytes.begin());
      for (std::size_t at = 3; at < bytes.size(); at += 4) bytes[at] = 255;
    }
    ::SelectObject(memory, was);
  }
  if (memory) ::DeleteDC(memory);
  if (bitmap) ::DeleteObject(bitmap);
  ::ReleaseDC(nullptr, screen);
  // The virtual screen's corner: negative where a display lies left of or
  // above the primary one.
  return {std::move(pixels), x, y};
}

}  // namespace oskel::settings::gtk
