#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "island/platform/display_connection.h"
#include "island/platform/x_native_linux.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

namespace oskel::island {
namespace {

// Protocol errors are counted, never fatal. One counter (and one list of
// connections) serves the process: only the UI thread talks to the server.
int g_errors = 0;

int CountError(Display*, XErrorEvent*) {
  ++g_errors;
  return 0;
}

// Xlib ends the process when the server goes away; the log says why first.
std::map<Display*, DisplayConnection::Native*> g_connections;

int ConnectionLost(Display* dpy) {
  if (auto it = g_connections.find(dpy); it != g_connections.end())
    it->second->log("island: the connection to the display was lost; the island ends");
  return 0;  // Xlib exits after this
}

// A failing handler is logged and the loop goes on with the next event.
void Guarded(DisplayConnection::Native& n, std::function<void(const XEvent&)> handler,
             const XEvent& e) {
  try {
    handler(e);
  } catch (const std::exception& error) {
    char type[16];
    std::snprintf(type, sizeof type, "%X", e.type);
    n.log(std::string("error in window message 0x") + type + ": " + error.what());
  } catch (...) {
    n.log("error in window message: unknown failure");
  }
}

}  // namespace

XErrorTrap::XErrorTrap(Display* dpy) : dpy_(dpy), before_(g_errors) {}
XErrorTrap::~XErrorTrap() = default;
bool XErrorTrap::Failed() {
  XSync(dpy_, False);
  return g_errors != before_;
}

Atom DisplayConnection::Native::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  Atom a = XInternAtom(dpy, name, False);
  atoms_.emplace(name, a);
  return a;
}

void DisplayConnection::Native::addRootEvents(long mask) {
  if ((rootMask_ | mask) == rootMask_) return;
  rootMask_ |= mask;
  XSelectInput(dpy, root, rootMask_);
}

int DisplayConnection::Native::listenRoot(std::function<void(const XEvent&)> handler) {
  int id = nextListener++;
  rootListeners.emplace(id, std::move(handler));
  return id;
}

std::vector<unsigned long> DisplayConnection::Native::cardinals(Window w, Atom property,
                                                                Atom type) {
  XErrorTrap trap(dpy);
  return XCardinals(dpy, w, property, type);
}

std::optional<std::string> DisplayConnection::Native::text(Window w, Atom property) {
  XErrorTrap trap(dpy);
  return XText(dpy, w, property);
}

// WM_CLASS holds the instance and the class, each ended by a zero; the class
// names the program the way a window class does elsewhere.
std::string DisplayConnection::Native::instanceAndClass(Window w) {
  auto v = text(w, XA_WM_CLASS);
  if (!v) return "";
  std::string s = *v;
  auto zero = s.find('\0');
  std::string cls = zero == std::string::npos ? s : s.substr(zero + 1);
  if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
  if (cls.empty() && zero != std::string::npos) cls = s.substr(0, zero);
  if (cls.size() > 64) cls.resize(64);
  return cls;
}

void PutPixels(DisplayConnection::Native& n, Window w, Visual* visual, int depth,
               const unsigned char* rows, int stride, int width, int height) {
  if (width <= 0 || height <= 0) return;
  char* data = static_cast<char*>(std::malloc(static_cast<size_t>(width) * height * 4));
  if (!data) return;
  for (int y = 0; y < height; ++y)
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * width * 4,
                rows + static_cast<std::ptrdiff_t>(y) * stride, static_cast<size_t>(width) * 4);
  XImage* image =
      XCreateImage(n.dpy, visual, depth, ZPixmap, 0, data, width, height, 32, width * 4);
  if (!image) {
    std::free(data);
    return;
  }
  GC gc = XCreateGC(n.dpy, w, 0, nullptr);
  XPutImage(n.dpy, w, gc, image, 0, 0, 0, 0, width, height);
  XFreeGC(n.dpy, gc);
  XDestroyImage(image);  // frees the data too
  XFlush(n.dpy);
}

void PaintWindow(DisplayConnection::Native& n, Window w, int width, int height, double scale,
                 const std::function<void(rig::gfx::Canvas&)>& paint) {
  if (width <= 0 || height <= 0) return;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  rig::gfx::Canvas canvas(cr);
  paint(canvas);
  cairo_surface_flush(surface);
  cairo_destroy(cr);
  PutPixels(n, w, DefaultVisual(n.dpy, n.screen), DefaultDepth(n.dpy, n.screen),
            cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), width,
            height);
  cairo_surface_destroy(surface);
}

std::unique_ptr<DisplayConnection> DisplayConnection::Open(
    const std::optional<std::string>& display, LogLine log) {
  if (!log) log = [](const std::string&) {};
  XSetErrorHandler(CountError);
  XSetIOErrorHandler(ConnectionLost);
  Display* dpy = XOpenDisplay(display ? display->c_str() : nullptr);
  if (!dpy) {
    const char* name = display ? display->c_str() : std::getenv("DISPLAY");
    log(std::string("island: cannot open display ") + (name && *name ? name : "(none set)"));
    return nullptr;
  }
  auto n = std::make_unique<Native>();
  n->dpy = dpy;
  g_connections[dpy] = n.get();
  n->screen = DefaultScreen(dpy);
  n->root = RootWindow(dpy, n->screen);
  n->log = std::move(log);
  int event = 0, error = 0;
  n->xfixes = XFixesQueryExtension(dpy, &event, &error);
  n->xfixesEvent = event;
  if (n->xfixes) {
    int major = 5, minor = 0;
    XFixesQueryVersion(dpy, &major, &minor);
    n->xfixes = major >= 2;
  }
  n->shm = XShmQueryExtension(dpy);
  int shapeEvent = 0, shapeError = 0;
  n->shape = XShapeQueryExtension(dpy, &shapeEvent, &shapeError);
  n->randr = XRRQueryExtension(dpy, &n->randrEvent, &error);
  if (n->randr) {
    int major = 0, minor = 0;
    XRRQueryVersion(dpy, &major, &minor);
    n->randr = major > 1 || (major == 1 && minor >= 5);
  }
  if (!n->xfixes)
    n->log("island: the display server has no input shapes (XFixes); the island takes no clicks");
  return std::unique_ptr<DisplayConnection>(new DisplayConnection(std::move(n)));
}

DisplayConnection::DisplayConnection(std::unique_ptr<Native> native) : native_(std::move(native)) {}

DisplayConnection::~DisplayConnection() {
  g_connections.erase(native_->dpy);
  if (native_->dpy) XCloseDisplay(native_->dpy);
}

int DisplayConnection::Fd() const {
  return ConnectionNumber(native_->dpy);
}

const DisplayConnection::LogLine& DisplayConnection::Log() const {
  return native_->log;
}

DesktopHandle DisplayConnection::Desktop() const {
  return DesktopHandle{native_->dpy};
}

void DisplayConnection::Sync() {
  XSync(native_->dpy, False);
}

void DisplayConnection::ProcessPending() {
  auto& n = *native_;
  while (XPending(n.dpy) > 0) {
    XEvent e;
    XNextEvent(n.dpy, &e);
    Window w = e.xany.window;
    // Structure events of the root's children name the root as the window
    // whose mask asked for them.
    bool rootEvent = w == n.root;
    if (rootEvent) {
      // A listener may remove itself or another: walk a copy of the ids.
      std::vector<int> ids;
      for (auto& [id, _] : n.rootListeners) ids.push_back(id);
      for (int id : ids)
        if (auto it = n.rootListeners.find(id); it != n.rootListeners.end())
          Guarded(n, it->second, e);
      continue;
    }
    if (auto it = n.windows.find(w); it != n.windows.end()) Guarded(n, it->second, e);
  }
  // What the handlers asked of the server goes out before the loop sleeps.
  XFlush(n.dpy);
}

}  // namespace oskel::island
