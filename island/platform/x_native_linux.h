#pragma once
// What the X11 files of this folder share behind `DisplayConnection`: the Xlib
// display, its atoms and extensions, and the routing of events. Included only
// by this folder's `*_linux.cpp` files.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "island/logic/hit_math.h"
#include "island/platform/display_connection.h"
#include "rig/gfx/canvas.h"

// After our own headers: Xlib defines macros (None, Bool, Above) that would
// rename words in them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The property readers of the desktop's facts, which include Xlib too.
#include "island/desktop/x_properties_linux.h"

namespace oskel::island {

struct DisplayConnection::Native {
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  LogLine log;
  bool xfixes = false, shm = false, randr = false, shape = false;
  int randrEvent = 0, xfixesEvent = 0;

  // Events of one window go to its handler; root events to every listener.
  std::map<Window, std::function<void(const XEvent&)>> windows;
  std::map<int, std::function<void(const XEvent&)>> rootListeners;
  int nextListener = 1;
  // Windows this program made: the step-aside walk passes over them.
  std::set<Window> own;

  Atom atom(const char* name);
  // The root window's event mask is shared; each part adds what it needs.
  void addRootEvents(long mask);
  int listenRoot(std::function<void(const XEvent&)> handler);
  void unlisten(int id) { rootListeners.erase(id); }

  // A property as 32-bit items (Xlib hands them out as longs).
  std::vector<unsigned long> cardinals(Window w, Atom property, Atom type);
  std::optional<std::string> text(Window w, Atom property);
  std::string instanceAndClass(Window w);

 private:
  std::map<std::string, Atom> atoms_;
  long rootMask_ = 0;
};

// Counts the protocol errors raised while it lives, instead of the default
// handler ending the process: windows of other programs vanish at any time.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* dpy);
  ~XErrorTrap();
  // Syncs and tells whether any error came back.
  bool Failed();

 private:
  Display* dpy_;
  int before_;
};

}  // namespace oskel::island

namespace oskel::island {

// Puts rows of 32-bit pixels (`stride` bytes apart) on the window through a
// plain image; for small windows (the tray icon, the menu, the placeholder).
void PutPixels(DisplayConnection::Native& n, Window w, Visual* visual, int depth,
               const unsigned char* rows, int stride, int width, int height);

// Paints width × height pixels with the rig's canvas (in DIPs at `scale`)
// on an opaque picture and puts it on a window of the default visual.
void PaintWindow(DisplayConnection::Native& n, Window w, int width, int height, double scale,
                 const std::function<void(rig::gfx::Canvas&)>& paint);

}  // namespace oskel::island
