/*
 * Shows one fixed-size X11 window holding a wrapped paragraph, and creates it again on demand
 * after it was closed. Show sizes the window from the DPI in the X resources, registers an event
 * handler on the shared connection, then maps and activates the window. Drawing happens only when
 * the server reports exposure. The close button and Destroy both end in Close, which resets the id
 * that Exists and Show test.
 */
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "island/desktop/desktop_facts.h"
#include "island/platform/placeholder_window.h"
#include "island/platform/x_native_linux.h"

namespace oskel::island {

struct PlaceholderWindow::Native {
  DisplayConnection::Native* x = nullptr;
  // 0 means there is no window; Show then creates one.
  Window window = 0;
  Metrics metrics;

  void Draw(const std::string& text) {
    XWindowAttributes a{};
    // Uses the window's current size, since a window manager may not honour the size hints.
    if (!window || !XGetWindowAttributes(x->dpy, window, &a) || a.width <= 0 || a.height <= 0)
      return;
    int w = a.width, h = a.height;
    PaintWindow(*x, window, w, h, 1, [&](rig::gfx::Canvas& canvas) {
      canvas.RoundedRectangle(0, 0, w, h, 0, {1, 1, 1, 1});
      rig::gfx::TextStyle style;
      style.Size = metrics.FontSize;
      style.Wrap = true;
      double m = metrics.Margin;
      // At 144 DPI a 690x300 window has a margin of 36, so the text gets 618x228. The lower bound
      // of 1 keeps the box positive in a window smaller than its margins.
      canvas.Text(text, style, m, m, std::max(1.0, w - 2 * m), std::max(1.0, h - 2 * m),
                  {0, 0, 0, 1});
    });
  }

  void Close() {
    // Makes a repeated call harmless, such as the destructor running after the user closed the
    // window.
    if (!window) return;
    x->windows.erase(window);
    x->own.erase(window);
    XDestroyWindow(x->dpy, window);
    XFlush(x->dpy);
    window = 0;
  }
};

PlaceholderWindow::PlaceholderWindow(DisplayConnection& connection, std::string title,
                                     std::string text)
    : connection_(connection),
      title_(std::move(title)),
      text_(std::move(text)),
      native_(std::make_unique<Native>()) {
  // Close reaches the display through this pointer, so the connection must outlive this object.
  native_->x = &connection.native();
}

PlaceholderWindow::~PlaceholderWindow() {
  Destroy();
}

bool PlaceholderWindow::Exists() const {
  return native_->window != 0;
}
std::uint64_t PlaceholderWindow::Handle() const {
  return native_->window;
}

void PlaceholderWindow::Show() {
  auto& n = *native_;
  auto& x = *n.x;
  if (!n.window) {
    // Read at each creation, so a changed DPI takes effect only after the window is closed and
    // shown again.
    int dpi =
        DesktopFacts::DpiFromResources(x.text(x.root, x.atom("RESOURCE_MANAGER")).value_or(""));
    n.metrics = MetricsAt(dpi);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = WhitePixel(x.dpy, x.screen);
    attrs.event_mask = ExposureMask | StructureNotifyMask;
    XErrorTrap trap(x.dpy);
    n.window = XCreateWindow(x.dpy, x.root, 0, 0, static_cast<unsigned>(n.metrics.Width),
                             static_cast<unsigned>(n.metrics.Height), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    // Xlib picks the id on the client side, so it can be nonzero even when the server refuses the
    // window. Clearing it keeps Exists false and lets a later Show try again.
    if (trap.Failed() || !n.window) {
      n.window = 0;
      throw std::runtime_error("XCreateWindow OskelPlaceholder: refused");
    }
    x.own.insert(n.window);
    XStoreName(x.dpy, n.window, title_.c_str());
    XChangeProperty(x.dpy, n.window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title_.data()),
                    static_cast<int>(title_.size()));
    char name[] = "oskel", cls[] = "OskelPlaceholder";
    XClassHint hint{name, cls};
    XSetClassHint(x.dpy, n.window, &hint);
    // A fixed size: the text is laid out for it.
    XSizeHints size{};
    // Equal minimum and maximum sizes tell the window manager not to offer resizing.
    size.flags = PMinSize | PMaxSize;
    size.min_width = size.max_width = n.metrics.Width;
    size.min_height = size.max_height = n.metrics.Height;
    XSetWMNormalHints(x.dpy, n.window, &size);
    Atom deleteWindow = x.atom("WM_DELETE_WINDOW");
    // Without this protocol, a window manager typically closes the window by cutting the whole X
    // connection.
    XSetWMProtocols(x.dpy, n.window, &deleteWindow, 1);
    x.windows[n.window] = [this](const XEvent& e) {
      auto& n = *native_;
      // A nonzero count means more exposures follow. Draw repaints everything, so once at the last
      // one is enough.
      if (e.type == Expose && e.xexpose.count == 0) n.Draw(text_);
      // The caption's close button: gone until the next Show.
      else if (e.type == ClientMessage &&
               static_cast<Atom>(e.xclient.data.l[0]) == n.x->atom("WM_DELETE_WINDOW"))
        n.Close();
    };
  }
  XMapRaised(x.dpy, n.window);
  // Ask the window manager to bring it forward, as a click on it would.
  XEvent m{};
  m.xclient.type = ClientMessage;
  m.xclient.window = n.window;
  m.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
  m.xclient.format = 32;
  m.xclient.data.l[0] = 1;  // from an application
  m.xclient.data.l[1] = CurrentTime;
  // These masks on the root window route the request to the window manager.
  XSendEvent(x.dpy, x.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &m);
  XFlush(x.dpy);
}

void PlaceholderWindow::Destroy() {
  native_->Close();
}

}  // namespace oskel::island
