#include <unistd.h>

#include <algorithm>

#include "island/platform/step_aside_watch.h"
#include "island/platform/x_native_linux.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/extensions/shape.h>

// Xlib names a stacking mode "Above"; this file means the operation.
#undef Above

namespace oskel::island {
namespace {

// Every walk stops after this many windows, visible or not.
constexpr int kWalkLimit = 4096;

struct Walker {
  DisplayConnection::Native& n;

  // The window that carries a client's properties: the window itself when it
  // has WM_STATE, else a child of it that has (a window manager's frame).
  Window Client(Window w) {
    Atom wmState = n.atom("WM_STATE");
    if (!n.cardinals(w, wmState, AnyPropertyType).empty()) return w;
    Window rootBack = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XErrorTrap trap(n.dpy);
    Window found = w;
    if (XQueryTree(n.dpy, w, &rootBack, &parent, &children, &count) && children) {
      for (unsigned i = 0; i < count; ++i)
        if (!n.cardinals(children[i], wmState, AnyPropertyType).empty()) {
          found = children[i];
          break;
        }
      XFree(children);
    }
    return found;
  }

  bool OverrideRedirect(Window w) {
    XWindowAttributes a{};
    XErrorTrap trap(n.dpy);
    return XGetWindowAttributes(n.dpy, w, &a) && a.override_redirect;
  }

  bool Viewable(Window w) {
    XWindowAttributes a{};
    XErrorTrap trap(n.dpy);
    return XGetWindowAttributes(n.dpy, w, &a) && a.map_state == IsViewable &&
           a.c_class == InputOutput;
  }

  WindowFacts Facts(Window frame) {
    WindowFacts f;
    f.Handle = frame;
    f.Visible = true;  // callers pass only viewable windows
    XErrorTrap trap(n.dpy);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(n.dpy, frame, &a)) return f;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(n.dpy, frame, n.root, 0, 0, &x, &y, &child);
    f.Bounds = {x, y, x + a.width, y + a.height};
    Window client = Client(frame);
    f.ClassName = n.instanceAndClass(client);
    auto states = n.cardinals(client, n.atom("_NET_WM_STATE"), XA_ATOM);
    auto has = [&](const char* name) {
      Atom want = n.atom(name);
      return std::find(states.begin(), states.end(), want) != states.end();
    };
    bool fullscreen = has("_NET_WM_STATE_FULLSCREEN");
    f.Minimized = has("_NET_WM_STATE_HIDDEN");
    f.Maximized = has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
    f.Topmost = has("_NET_WM_STATE_ABOVE") || a.override_redirect;
    f.ToolWindow = has("_NET_WM_STATE_SKIP_TASKBAR");
    auto types = n.cardinals(client, n.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    auto typed = [&](const char* name) {
      Atom want = n.atom(name);
      return std::find(types.begin(), types.end(), want) != types.end();
    };
    if (typed("_NET_WM_WINDOW_TYPE_DESKTOP"))
      f.Role = WindowRole::Desktop;
    else if (typed("_NET_WM_WINDOW_TYPE_DOCK"))
      f.Role = WindowRole::Taskbar;
    else if (typed("_NET_WM_WINDOW_TYPE_TOOLTIP") || typed("_NET_WM_WINDOW_TYPE_MENU") ||
             typed("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU") ||
             typed("_NET_WM_WINDOW_TYPE_POPUP_MENU") || typed("_NET_WM_WINDOW_TYPE_NOTIFICATION") ||
             typed("_NET_WM_WINDOW_TYPE_COMBO"))
      f.Role = WindowRole::Passing;
    if (typed("_NET_WM_WINDOW_TYPE_UTILITY") || typed("_NET_WM_WINDOW_TYPE_TOOLBAR"))
      f.ToolWindow = true;
    // A managed window has a caption unless it is full screen; an
    // override-redirect one (a game or player taking the screen) has none.
    f.HasCaption = !a.override_redirect && !fullscreen;
    // The input shape: an empty one lets every click through.
    if (n.xfixes) {
      int count = 0, ordering = 0;
      XRectangle* rects = XShapeGetRectangles(n.dpy, frame, ShapeInput, &count, &ordering);
      f.ClickThrough = count == 0;
      if (rects) XFree(rects);
    }
    auto pid = n.cardinals(client, n.atom("_NET_WM_PID"), XA_CARDINAL);
    f.Own = n.own.count(frame) || n.own.count(client) ||
            (!pid.empty() && pid[0] == static_cast<unsigned long>(getpid()));
    if (trap.Failed()) f.Visible = false;  // gone while we looked
    return f;
  }

  // The root's children, bottom to top.
  std::vector<Window> Stack() {
    std::vector<Window> out;
    Window rootBack = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XErrorTrap trap(n.dpy);
    if (XQueryTree(n.dpy, n.root, &rootBack, &parent, &children, &count) && children) {
      out.assign(children, children + count);
      XFree(children);
    }
    return out;
  }

  // Top down, at most kWalkLimit steps.
  static std::vector<Window> TopDown(const std::vector<Window>& bottomUp) {
    std::vector<Window> out(bottomUp.rbegin(), bottomUp.rend());
    if (out.size() > static_cast<std::size_t>(kWalkLimit)) out.resize(kWalkLimit);
    return out;
  }

  // The viewable ones of `windows`, in their order, each window's facts read
  // when the walk reaches it.
  WindowWalk Walk(std::vector<Window> windows) const {
    return [walker = *this, windows = std::move(windows),
            next = std::size_t{0}]() mutable -> std::optional<WindowFacts> {
      while (next < windows.size()) {
        Window at = windows[next++];
        if (walker.Viewable(at)) return walker.Facts(at);
      }
      return std::nullopt;
    };
  }
};

}  // namespace

struct StepAsideWatch::Events {
  int listener = 0;

  static void OnRootEvent(StepAsideWatch& watch, const XEvent& e) {
    auto& n = watch.connection_.native();
    if (e.type == PropertyNotify) {
      if (e.xproperty.atom == n.atom("_NET_ACTIVE_WINDOW")) {
        std::uint64_t now = watch.Foreground();
        if (now != watch.foreground_) watch.ForegroundChanged(now);
      } else if (e.xproperty.atom == n.atom("_NET_CLIENT_LIST_STACKING")) {
        watch.Soon();
      }
      return;
    }
    // Windows mapped, unmapped, moved, restacked or gone.
    if (e.type == MapNotify || e.type == UnmapNotify || e.type == ConfigureNotify ||
        e.type == DestroyNotify)
      watch.Soon();
  }
};

void StepAsideWatch::Hook() {
  auto& n = connection_.native();
  n.addRootEvents(PropertyChangeMask | SubstructureNotifyMask);
  events_ = std::make_shared<Events>();
  events_->listener = n.listenRoot([this](const XEvent& e) { Events::OnRootEvent(*this, e); });
}

void StepAsideWatch::Unhook() {
  if (events_) connection_.native().unlisten(events_->listener);
  events_.reset();
}

// Every window's moves reach the root's structure events already.
void StepAsideWatch::Follow(std::uint64_t window) {
  foreground_ = window;
}

// The shell's notification state has no counterpart here.
NotificationState StepAsideWatch::Notifications() {
  return NotificationState::Unknown;
}

std::optional<bool> StepAsideWatch::ForegroundHere(std::uint64_t window, const Monitor& monitor) {
  auto f = Facts(window);
  if (f.Bounds.Width() <= 0) return std::nullopt;
  const RectI& m = monitor.Bounds;
  return f.Bounds.Left < m.Right && f.Bounds.Right > m.Left && f.Bounds.Top < m.Bottom &&
         f.Bounds.Bottom > m.Top;
}

std::uint64_t StepAsideWatch::Foreground() {
  auto& n = connection_.native();
  auto v = n.cardinals(n.root, n.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  return v.empty() ? 0 : v[0];
}

WindowFacts StepAsideWatch::Facts(std::uint64_t handle) {
  Walker w{connection_.native()};
  return w.Facts(static_cast<Window>(handle));
}

WindowWalk StepAsideWatch::WalkZOrder() {
  auto& n = connection_.native();
  Walker w{n};
  // The window manager's stacking list names client windows bottom to top;
  // without a manager, the root's children are the stack.
  auto stacking = n.cardinals(n.root, n.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (stacking.empty()) return w.Walk(Walker::TopDown(w.Stack()));
  // Override-redirect windows (players, overlays) stand above every managed
  // one and are not in the list.
  auto stack = w.Stack();
  std::erase_if(stack, [&](Window s) { return !w.OverrideRedirect(s); });
  std::vector<Window> order = Walker::TopDown(stack);
  for (Window client : Walker::TopDown(std::vector<Window>(stacking.begin(), stacking.end())))
    order.push_back(client);
  return w.Walk(std::move(order));
}

WindowWalk StepAsideWatch::WalkAbove(std::uint64_t handle) {
  Walker w{connection_.native()};
  auto stack = w.Stack();
  auto at = std::find(stack.begin(), stack.end(), static_cast<Window>(handle));
  if (at == stack.end()) return WalkOver({});
  return w.Walk(Walker::TopDown(std::vector<Window>(at + 1, stack.end())));
}

}  // namespace oskel::island
