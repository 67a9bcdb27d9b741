/*
 * Works on the X window behind a GTK widget, mixing Xlib requests with GDK's X11 calls. Methods
 * that take a widget and talk to its window first resolve it to a display and window id, and give
 * up quietly or with an empty or error result when there is none yet. Placing and reading back
 * both correct for the client-side shadow, in opposite directions, so a rectangle read here can be
 * handed back unchanged. Following moves hooks into GDK's own event stream, while listing displays
 * and grabbing the screen use the default display and need no widget.
 */
#include <gtk/gtk.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "settings/gtk/ui_guard.h"
#include "settings/gtk/x_window.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

namespace oskel::settings::gtk {
namespace {

// Both members are borrowed from GDK: nothing here closes the display or destroys the window.
struct Native {
  Display* display = nullptr;
  Window window = 0;
};

// Empty until the widget has a native surface, and also when GDK runs on a backend other than X11,
// where the X11 casts would be invalid.
std::optional<Native> nativeOf(GtkWidget* window) {
  GtkNative* native = gtk_widget_get_native(window);
  if (!native) return std::nullopt;
  GdkSurface* surface = gtk_native_get_surface(native);
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  GdkDisplay* display = gdk_surface_get_display(surface);
  Native n{gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface)};
  if (!n.window) return std::nullopt;
  return n;
}

// GTK's client-side decorations: the shadow around the visible window
// (left, right, top, bottom), zero where GTK draws none.
std::array<long, 4> frameExtents(const Native& n) {
  std::array<long, 4> extents{0, 0, 0, 0};
  // With True the atom is looked up but not created, so None means that no client has ever named
  // this property and the server need not be asked for it.
  Atom property = XInternAtom(n.display, "_GTK_FRAME_EXTENTS", True);
  if (property == None) return extents;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Xlib hands back format-32 data as an array of long, 8 bytes each on 64-bit Linux, hence the
  // cast to long. Anything other than four such values leaves the extents at zero.
  if (XGetWindowProperty(n.display, n.window, property, 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count == 4) {
    auto* values = reinterpret_cast<long*>(data);
    for (int i = 0; i < 4; ++i) extents[i] = values[i];
  }
  if (data) XFree(data);
  return extents;
}

// Looks for the named atom in the list that the window manager publishes on the root window.
// Without that list, or when the name was never interned, the answer is false and callers fall
// back to plain Xlib.
bool wmSupports(Display* display, const char* name) {
  Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
  Atom wanted = XInternAtom(display, name, True);
  if (supported == None || wanted == None) return false;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // The length counts 32-bit units, so at most 4096 atoms are searched.
  if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
  }
  if (data) XFree(data);
  return found;
}

bool mapped(const Native& n) {
  XWindowAttributes a;
  // A window that is mapped while an ancestor is not (IsUnviewable) counts as mapped too.
  return XGetWindowAttributes(n.display, n.window, &a) && a.map_state != IsUnmapped;
}

// Owned by the signal connection made in Follow, which deletes it when the handler goes. It keeps
// the window id because the signal carries the events of the whole display.
struct Following {
  Window window;
  std::function<void()> moved;
};

// The icon's pixels read from an icon file through GdkPixbuf's loaders:
// width, height, then width × height pixels as straight ARGB, rows top to
// bottom; the loader's message when it fails.
base::Expected<std::vector<std::uint32_t>> readIcon(const std::string& path) {
  // Sized by its header first: a picture larger than any window icon is not
  // decoded at all.
  int fw = 0, fh = 0;
  if (gdk_pixbuf_get_file_info(path.c_str(), &fw, &fh) && (fw > 1024 || fh > 1024))
    return base::Error{"the icon is " + std::to_string(fw) + " x " + std::to_string(fh) +
                       " px, more than 1024 on a side"};
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    std::string why = error ? error->message : "unreadable";
    if (error) g_error_free(error);
    return base::Error{why};
  }
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8* bytes = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint32_t> icon;
  // This also covers files whose header gave no size. Fewer than three channels would make the
  // reads of p[1] and p[2] run into the next pixel.
  if (width > 0 && height > 0 && width <= 1024 && height <= 1024 && channels >= 3) {
    icon.reserve(2 + static_cast<std::size_t>(width) * height);
    icon.push_back(static_cast<std::uint32_t>(width));
    icon.push_back(static_cast<std::uint32_t>(height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const guint8* p = bytes + static_cast<std::size_t>(y) * stride + x * channels;
        std::uint32_t a = alpha ? p[3] : 255;
        // Opaque red, bytes 255, 0, 0 without alpha, becomes 0xFFFF0000.
        icon.push_back(a << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
      }
  }
  g_object_unref(pixbuf);
  if (icon.empty()) return base::Error{"no picture of a usable size"};
  return icon;
}

}  // namespace

void XWindow::MoveResize(GtkWidget* window, const PixelRect& rect) {
  auto n = nativeOf(window);
  if (!n) return;
  auto e = frameExtents(*n);
  // The X window includes the shadow, so it grows outwards. With extents 20, 20, 15, 25, a visible
  // 800 x 600 at (100, 50) needs a window of 840 x 640 at (80, 35).
  long x = rect.X - e[0], y = rect.Y - e[2];
  long w = rect.Width + e[0] + e[1], h = rect.Height + e[2] + e[3];
  // X refuses a zero size, and a negative one would turn huge in the unsigned casts below.
  if (w < 1 || h < 1) return;
  if (mapped(*n) && wmSupports(n->display, "_NET_MOVERESIZE_WINDOW")) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = n->window;
    event.xclient.message_type = XInternAtom(n->display, "_NET_MOVERESIZE_WINDOW", False);
    event.xclient.format = 32;
    // Gravity static, x, y, width and height given, from a normal program.
    event.xclient.data.l[0] =
        StaticGravity | (1L << 8) | (1L << 9) | (1L << 10) | (1L << 11) | (1L << 12);
    event.xclient.data.l[1] = x;
    event.xclient.data.l[2] = y;
    event.xclient.data.l[3] = w;
    event.xclient.data.l[4] = h;
    // Sent to the root window with the substructure masks, because that is where a window manager
    // listens for such requests.
    XSendEvent(n->display, DefaultRootWindow(n->display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XMoveResizeWindow(n->display, n->window, static_cast<int>(x), static_cast<int>(y),
                      static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  // Xlib buffers requests; the flush sends them now instead of at the next event read.
  XFlush(n->display);
}

std::optional<PixelRect> XWindow::Bounds(GtkWidget* window) {
  auto n = nativeOf(window);
  if (!n) return std::nullopt;
  XWindowAttributes a;
  if (!XGetWindowAttributes(n->display, n->window, &a)) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  // The attributes give a position relative to the parent, which may be a window manager's frame,
  // so the window's origin is translated to root coordinates.
  XTranslateCoordinates(n->display, n->window, DefaultRootWindow(n->display), 0, 0, &x, &y, &child);
  auto e = frameExtents(*n);
  // Reverses MoveResize: a window of 840 x 640 at (80, 35) with extents 20, 20, 15, 25 reads as
  // 800 x 600 at (100, 50).
  return PixelRect{static_cast<std::int32_t>(x + e[0]), static_cast<std::int32_t>(y + e[2]),
                   static_cast<std::int32_t>(a.width - e[0] - e[1]),
                   static_cast<std::int32_t>(a.height - e[2] - e[3])};
}

// Returns 0 when there is no X window yet; `moved` is then dropped and Unfollow ignores the
// handle. A ConfigureNotify also reports size and stacking changes, so `moved` must cope with an
// unchanged position.
unsigned long XWindow::Follow(GtkWidget* window, std::function<void()> moved) {
  auto n = nativeOf(window);
  if (!n) return 0;
  GdkDisplay* display = gtk_widget_get_display(window);
  auto* following = new Following{n->window, std::move(moved)};
  return g_signal_connect_data(
      display, "xevent", G_CALLBACK(+[](GdkDisplay*, XEvent* event, gpointer data) -> gboolean {
        auto* f = static_cast<Following*>(data);
        if (event->type == ConfigureNotify && event->xconfigure.window == f->window)
          UiGuard::Call("window moved", f->moved);
        // FALSE lets GDK go on to process the event itself.
        return FALSE;
      }),
      following, +[](gpointer data, GClosure*) { delete static_cast<Following*>(data); },
      GConnectFlags(0));
}

void XWindow::Unfollow(GtkWidget* window, unsigned long handle) {
  // Disconnecting also releases the Following through the closure's destroy function. The widget
  // must still be on the display that Follow connected to.
  if (handle) g_signal_handler_disconnect(gtk_widget_get_display(window), handle);
}

std::optional<std::string> XWindow::SetProgramIcon(GtkWidget* window,
                                                   const std::string& programFolder) {
  std::filesystem::path file = std::filesystem::path(programFolder) / "Oskel.ico";
  std::error_code ec;
  // The error_code overload does not throw, so an unreadable folder counts as no icon, which is
  // not reported as a failure.
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto icon = readIcon(file.string());
  if (!icon) return icon.error().message;
  auto n = nativeOf(window);
  if (!n) return std::string("the window has no X window yet");
  // Format-32 properties travel as longs.
  std::vector<unsigned long> data(icon->begin(), icon->end());
  // The count is in elements, not bytes. Replace mode makes a repeated call overwrite the former
  // icon.
  XChangeProperty(n->display, n->window, XInternAtom(n->display, "_NET_WM_ICON", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  XFlush(n->display);
  return std::nullopt;
}

void XWindow::Raise(GtkWidget* window) {
  auto n = nativeOf(window);
  if (!n) return;
  XRaiseWindow(n->display, n->window);
  XFlush(n->display);
}

std::vector<Displays::Found> XWindow::Found() {
  std::vector<Displays::Found> found;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return found;
  GListModel* monitors = gdk_display_get_monitors(display);
  guint count = g_list_model_get_n_items(monitors);
  for (guint i = 0; i < count; ++i) {
    auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
    if (!monitor) continue;
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle bounds, work;
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_x11_monitor_get_workarea(monitor, &work);
    const char* connector = gdk_monitor_get_connector(monitor);
    // GDK gives application pixels; the place memory keeps screen pixels.
    auto px = [scale](const GdkRectangle& r) {
      return PixelRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
    };
    // At scale 2, a monitor of 1920 x 1080 application pixels is listed as 3840 x 2160 with 192
    // dpi. A monitor without a connector name is called "display 1", "display 2" and so on, by its
    // position in the list.
    found.push_back({connector ? connector : "display " + std::to_string(i + 1), px(bounds),
                     px(work), 96 * scale, i == 0});
    // The list model returned a new reference for this item.
    g_object_unref(monitor);
  }
  // X11 has one primary output; GDK lists it first.
  return found;
}

XWindow::ScreenGrab XWindow::GrabScreen() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
  Display* x = gdk_x11_display_get_xdisplay(display);
  Window root = DefaultRootWindow(x);
  XWindowAttributes a;
  if (!XGetWindowAttributes(x, root, &a)) return {};
  // Copies the root window's area from the server into client memory, which must be released with
  // XDestroyImage.
  XImage* image = XGetImage(x, root, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return {};
  auto pixels = rig::gfx::Pixels::Make(a.width, a.height);
  auto& bytes = *pixels.Bgra;
  for (int row = 0; row < a.height; ++row)
    for (int col = 0; col < a.width; ++col) {
      unsigned long p = XGetPixel(image, col, row);
      // Four bytes a pixel, rows without padding: in a picture 1920 wide, row 2, column 3 starts
      // at (3840 + 3) × 4 = 15372.
      std::size_t at = (static_cast<std::size_t>(row) * a.width + col) * 4;
      // Blue is taken from the lowest byte and red from bits 16 to 23, so 0x336699 is stored as 99
      // 66 33 FF in hex. Alpha is set to opaque rather than read from the image.
      bytes[at] = static_cast<std::uint8_t>(p & 0xff);
      bytes[at + 1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
      bytes[at + 2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
      bytes[at + 3] = 255;
    }
  XDestroyImage(image);
  // The root window starts at the screen's corner.
  return {std::move(pixels), 0, 0};
}

}  // namespace oskel::settings::gtk
