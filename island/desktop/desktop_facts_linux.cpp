/*
 * Answers questions about an X desktop: its displays, refresh rate, dock bar and active outputs.
 * The queries that talk to the server build a short-lived Server from the caller's handle; it
 * borrows the connection and settles whether XRandR can be used. Work area, DPI and dock come from
 * window properties read through XCardinals and XText, geometry from XRandR. TaskbarText calls
 * Displays to find the monitor its bar is on.
 */
#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/hash.h"
#include "island/desktop/desktop_facts.h"
#include "island/desktop/x_properties_linux.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

namespace oskel::island {
namespace {

// The X server behind a handle: its display, root window and whether its
// XRandR lists monitors (1.5 or later).
struct Server {
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  bool randr = false;

  explicit Server(DesktopHandle desktop) : dpy(static_cast<Display*>(desktop.XDisplay)) {
    // With a null display the other members keep their defaults, so a true randr also means dpy is
    // set; RefreshRate and ActivePaths test randr alone.
    if (!dpy) return;
    screen = DefaultScreen(dpy);
    root = RootWindow(dpy, screen);
    int event = 0, error = 0;
    randr = XRRQueryExtension(dpy, &event, &error);
    if (randr) {
      int major = 0, minor = 0;
      XRRQueryVersion(dpy, &major, &minor);
      randr = major > 1 || (major == 1 && minor >= 5);
    }
  }
  // False makes the server create a missing name, so a property nobody has published still gets an
  // atom and its read simply finds nothing.
  Atom atom(const char* name) const { return XInternAtom(dpy, name, False); }
  RectI screenRect() const { return {0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)}; }
};

std::string AtomName(Display* dpy, Atom a) {
  char* name = a ? XGetAtomName(dpy, a) : nullptr;
  std::string out = name ? name : "";
  if (name) XFree(name);
  return out;
}

RectI Intersect(const RectI& a, const RectI& b) {
  RectI r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  // Rectangles that touch or lie apart become the zero rectangle; with both sides negative,
  // Overlap would multiply them into a positive area.
  if (r.Right <= r.Left || r.Bottom <= r.Top) return {};
  return r;
}

std::int64_t Overlap(const RectI& a, const RectI& b) {
  RectI r = Intersect(a, b);
  return static_cast<std::int64_t>(r.Width()) * r.Height();
}

}  // namespace

namespace DesktopFacts {

// Takes the rate of the CRTC sharing the largest area with `bounds`; on equal areas the first one
// stays. 60 is the answer when nothing overlaps or no rate is usable.
double RefreshRate(DesktopHandle desktop, const RectI& bounds) {
  Server x(desktop);
  if (!x.randr) return 60;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(x.dpy, x.root);
  if (!res) return 60;
  double best = 60;
  std::int64_t bestArea = 0;
  for (int c = 0; c < res->ncrtc; ++c) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(x.dpy, res, res->crtcs[c]);
    if (!crtc) continue;
    RectI r{crtc->x, crtc->y, crtc->x + static_cast<std::int32_t>(crtc->width),
            crtc->y + static_cast<std::int32_t>(crtc->height)};
    std::int64_t area = crtc->mode ? Overlap(r, bounds) : 0;
    if (area > bestArea)
      for (int m = 0; m < res->nmode; ++m) {
        const XRRModeInfo& mode = res->modes[m];
        if (mode.id != crtc->mode || !mode.hTotal || !mode.vTotal) continue;
        // Pixel clock over the pixels of a full frame, blanking included: 148500000 / (2200 *
        // 1125) = 60 Hz.
        double hz =
            static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
        // Double scan sends each line twice, so a frame takes twice as long; interlace sends two
        // fields per frame, so 30 frames count as 60 Hz.
        if (mode.modeFlags & RR_DoubleScan) hz /= 2;
        if (mode.modeFlags & RR_Interlace) hz *= 2;
        // bestArea moves only with an accepted rate, so a CRTC with an implausible mode cannot
        // shut out a smaller overlap that has a plausible one.
        if (hz >= 1 && hz <= 1000) {
          best = hz;
          bestArea = area;
        }
      }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(res);
  return best;
}

std::vector<std::pair<DisplayInfo, std::uint64_t>> Displays(DesktopHandle desktop) {
  Server x(desktop);
  std::vector<std::pair<DisplayInfo, std::uint64_t>> out;
  if (!x.dpy) return out;
  std::int32_t dpi =
      DpiFromResources(XText(x.dpy, x.root, x.atom("RESOURCE_MANAGER")).value_or(""));

  // The work area of the current desktop; it spans every monitor, so each
  // monitor's share is the overlap.
  std::optional<RectI> work;
  auto current = XCardinals(x.dpy, x.root, x.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  auto areas = XCardinals(x.dpy, x.root, x.atom("_NET_WORKAREA"), XA_CARDINAL);
  std::size_t index = current.empty() ? 0 : current[0];
  if (areas.size() >= 4 * (index + 1)) {
    auto v = [&](std::size_t i) {
      return static_cast<std::int32_t>(static_cast<long>(areas[4 * index + i]));
    };
    // Origin and size become edges: 0, 32, 1920, 1048 gives {0, 32, 1920, 1080}. The items of
    // desktop 1 start at index 4.
    work = RectI{v(0), v(1), v(0) + v(2), v(1) + v(3)};
  }

  auto add = [&](std::string device, RectI bounds, bool primary) {
    DisplayInfo d;
    d.Device = std::move(device);
    d.Bounds = bounds;
    d.Work = work ? Intersect(bounds, *work) : bounds;
    d.Dpi = dpi;
    d.IsPrimary = primary;
    // The number is the place in this list counted from 1, not an X id; skipped monitors use none
    // up.
    out.emplace_back(std::move(d), out.size() + 1);
  };
  if (x.randr) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(x.dpy, x.root, True, &count);
    for (int i = 0; monitors && i < count; ++i) {
      const auto& m = monitors[i];
      if (m.width <= 0 || m.height <= 0) continue;
      add(AtomName(x.dpy, m.name), {m.x, m.y, m.x + m.width, m.y + m.height}, m.primary);
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  if (out.empty()) {
    // No monitor list: the whole screen is one display.
    add("default", x.screenRect(), true);
  }
  return out;
}

std::string TaskbarText(DesktopHandle desktop) {
  Server x(desktop);
  if (!x.dpy) return "taskbar: unknown";
  Atom dock = x.atom("_NET_WM_WINDOW_TYPE_DOCK");
  auto clients = XCardinals(x.dpy, x.root, x.atom("_NET_CLIENT_LIST"), XA_WINDOW);
  for (unsigned long c : clients) {
    auto types = XCardinals(x.dpy, static_cast<Window>(c), x.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    if (std::find(types.begin(), types.end(), dock) == types.end()) continue;
    // A window of another program may be gone by now: the failed request
    // goes to the connection's error handler.
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x.dpy, static_cast<Window>(c), &a)) continue;
    int left = 0, top = 0;
    Window child = 0;
    // The attributes hold a position relative to the parent, which may be a window manager's
    // frame. Translating the window's own corner gives root coordinates, the space the display
    // bounds use.
    XTranslateCoordinates(x.dpy, static_cast<Window>(c), x.root, 0, 0, &left, &top, &child);
    RectI bar{left, top, left + a.width, top + a.height};
    RectI monitor = x.screenRect();
    for (const auto& [d, handle] : Displays(desktop))
      if (Overlap(d.Bounds, bar) > 0) {
        monitor = d.Bounds;
        break;
      }
    return "taskbar: " + EdgeWord(bar, monitor) + " " + bar.Text() + ", auto-hide off";
  }
  return "taskbar: unknown";
}

bool ClientAreaAnimation() {
  return true;
}

}  // namespace DesktopFacts

// Lists the outputs that are connected and driven by a CRTC. Early returns leave Result at its
// default; only a finished walk reports Done.
common::DisplayQuery XDisplayConfiguration::ActivePaths() {
  Server x(desktop_);
  common::DisplayQuery q;
  if (!x.randr) return q;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(x.dpy, x.root);
  if (!res) return q;
  Atom edidAtom = x.atom("EDID");
  for (int o = 0; o < res->noutput; ++o) {
    XRROutputInfo* info = XRRGetOutputInfo(x.dpy, res, res->outputs[o]);
    if (!info) continue;
    if (info->connection == RR_Connected && info->crtc) {
      common::DisplayPath path;
      path.DeviceName = std::string(info->name, static_cast<std::size_t>(info->nameLen));
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      // The length counts 4-byte units, so at most 1024 bytes of EDID are read and hashed.
      if (XRRGetOutputProperty(x.dpy, res->outputs[o], edidAtom, 0, 256, False, False,
                               AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
          data) {
        if (format == 8 && items > 0) {
          char hex[32];
          std::snprintf(hex, sizeof hex, "edid-%016llx",
                        static_cast<unsigned long long>(
                            base::fnv1a64(std::string_view(reinterpret_cast<char*>(data), items))));
          path.MonitorDevicePath = std::string(hex);
        }
        XFree(data);
      }
      // An output without a readable EDID is still listed, by name alone.
      q.Paths.push_back(std::move(path));
    }
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(res);
  q.Result = common::DisplayQuery::Outcome::Done;
  return q;
}

}  // namespace oskel::island
