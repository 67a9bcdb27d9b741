/*
 * Answers questions about the displays by asking the X server anew on each call, through the
 * connection's shared Native, which keeps the atoms and says whether RandR can be used. Monitors
 * come from RandR and are joined with properties of the root window: the DPI text, the current
 * desktop and its work area. TaskbarText builds on Current to find the monitor a dock lies on, and
 * ActivePaths walks the outputs instead of the monitors. Where the server has no answer, fallbacks
 * stand in: 60 Hz, or the whole screen as one display.
 */
#include <algorithm>
#include <cstdio>

#include "base/hash.h"
#include "island/platform/displays.h"
#include "island/platform/x_native_linux.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/extensions/Xrandr.h>

namespace oskel::island {
namespace {

std::string AtomName(Display* dpy, Atom a) {
  char* name = a ? XGetAtomName(dpy, a) : nullptr;
  std::string out = name ? name : "";
  if (name) XFree(name);
  return out;
}

RectI Intersect(const RectI& a, const RectI& b) {
  RectI r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  // Rectangles that are apart on both axes would have a negative width and a negative height,
  // whose product in Overlap is positive; the empty rectangle prevents that.
  if (r.Right <= r.Left || r.Bottom <= r.Top) return {};
  return r;
}

std::int64_t Overlap(const RectI& a, const RectI& b) {
  RectI r = Intersect(a, b);
  return static_cast<std::int64_t>(r.Width()) * r.Height();
}

}  // namespace

// Gives the rate of the CRTC that covers most of `bounds`; the first one wins a tie, and 60 stands
// when none overlaps or none has usable timings.
double RefreshRateAt(DisplayConnection::Native& n, const RectI& bounds) {
  if (!n.randr) return 60;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(n.dpy, n.root);
  if (!res) return 60;
  double best = 60;
  std::int64_t bestArea = 0;
  for (int c = 0; c < res->ncrtc; ++c) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(n.dpy, res, res->crtcs[c]);
    if (!crtc) continue;
    RectI r{crtc->x, crtc->y, crtc->x + static_cast<std::int32_t>(crtc->width),
            crtc->y + static_cast<std::int32_t>(crtc->height)};
    std::int64_t area = crtc->mode ? Overlap(r, bounds) : 0;
    if (area > bestArea)
      for (int m = 0; m < res->nmode; ++m) {
        const XRRModeInfo& mode = res->modes[m];
        if (mode.id != crtc->mode || !mode.hTotal || !mode.vTotal) continue;
        // Pixel clock over the pixels of a whole frame, blanking included: 148500000 / (2200 *
        // 1125) is 60. Double scan sends each line twice, which halves the rate; interlace counts
        // fields, which doubles it.
        double hz =
            static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
        if (mode.modeFlags & RR_DoubleScan) hz /= 2;
        if (mode.modeFlags & RR_Interlace) hz *= 2;
        if (hz >= 1 && hz <= 1000) {
          best = hz;
          // Raised only together with a usable rate, so a CRTC whose mode gives none does not shut
          // out a smaller overlap.
          bestArea = area;
        }
      }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(res);
  return best;
}

double Displays::RefreshRate(const RectI& bounds) {
  return RefreshRateAt(connection_.native(), bounds);
}

std::vector<std::pair<DisplayInfo, std::uint64_t>> Displays::Current() {
  auto& n = connection_.native();
  // The resource is one text on the root window, so every display gets the same DPI.
  std::int32_t dpi = DpiFromResources(n.text(n.root, n.atom("RESOURCE_MANAGER")).value_or(""));

  // The work area of the current desktop; it spans every monitor, so each
  // monitor's share is the overlap.
  std::optional<RectI> work;
  auto desktop = n.cardinals(n.root, n.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  auto areas = n.cardinals(n.root, n.atom("_NET_WORKAREA"), XA_CARDINAL);
  std::size_t index = desktop.empty() ? 0 : desktop[0];
  // Each desktop has four values: desktop 1 reads 4 to 7 and needs at least eight. With fewer,
  // `work` stays unset and each monitor's work area is its full bounds.
  if (areas.size() >= 4 * (index + 1)) {
    auto v = [&](std::size_t i) {
      return static_cast<std::int32_t>(static_cast<long>(areas[4 * index + i]));
    };
    work = RectI{v(0), v(1), v(0) + v(2), v(1) + v(3)};
  }

  std::vector<std::pair<DisplayInfo, std::uint64_t>> out;
  auto add = [&](std::string device, RectI bounds, bool primary) {
    DisplayInfo d;
    d.Device = std::move(device);
    d.Bounds = bounds;
    d.Work = work ? Intersect(bounds, *work) : bounds;
    d.Dpi = dpi;
    d.IsPrimary = primary;
    // The handle is the place in this list counted from 1, so monitors skipped for having no size
    // take no number.
    out.emplace_back(std::move(d), out.size() + 1);
  };
  if (n.randr) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(n.dpy, n.root, True, &count);
    for (int i = 0; monitors && i < count; ++i) {
      const auto& m = monitors[i];
      if (m.width <= 0 || m.height <= 0) continue;
      add(AtomName(n.dpy, m.name), {m.x, m.y, m.x + m.width, m.y + m.height}, m.primary);
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  if (out.empty()) {
    // No monitor list: the whole screen is one display.
    add("default", {0, 0, DisplayWidth(n.dpy, n.screen), DisplayHeight(n.dpy, n.screen)}, true);
  }
  return out;
}

std::string Displays::TaskbarText() {
  auto& n = connection_.native();
  Atom dock = n.atom("_NET_WM_WINDOW_TYPE_DOCK");
  auto clients = n.cardinals(n.root, n.atom("_NET_CLIENT_LIST"), XA_WINDOW);
  for (unsigned long c : clients) {
    auto types = n.cardinals(static_cast<Window>(c), n.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    if (std::find(types.begin(), types.end(), dock) == types.end()) continue;
    XWindowAttributes a{};
    XErrorTrap trap(n.dpy);
    // A client may close after the list was read; the call then returns zero, the error is only
    // counted, and the next client is tried.
    if (!XGetWindowAttributes(n.dpy, static_cast<Window>(c), &a)) continue;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the window's origin is translated to root coordinates.
    XTranslateCoordinates(n.dpy, static_cast<Window>(c), n.root, 0, 0, &x, &y, &child);
    RectI bar{x, y, x + a.width, y + a.height};
    // Stands when the bar overlaps no display.
    RectI monitor{0, 0, DisplayWidth(n.dpy, n.screen), DisplayHeight(n.dpy, n.screen)};
    for (const auto& [d, handle] : Current())
      if (Overlap(d.Bounds, bar) > 0) {
        monitor = d.Bounds;
        break;
      }
    return "taskbar: " + EdgeWord(bar, monitor) + " " + bar.Text() + ", auto-hide off";
  }
  return "taskbar: unknown";
}

common::DisplayQuery XDisplayConfiguration::ActivePaths() {
  auto& n = connection_.native();
  common::DisplayQuery q;
  if (!n.randr) return q;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(n.dpy, n.root);
  if (!res) return q;
  Atom edidAtom = n.atom("EDID");
  for (int o = 0; o < res->noutput; ++o) {
    XRROutputInfo* info = XRRGetOutputInfo(n.dpy, res, res->outputs[o]);
    if (!info) continue;
    // An output that is plugged in but driven by no CRTC is not active and is left out.
    if (info->connection == RR_Connected && info->crtc) {
      common::DisplayPath path;
      path.DeviceName = std::string(info->name, static_cast<std::size_t>(info->nameLen));
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      // The length counts 32-bit units, so at most 1024 bytes are read. Success alone does not
      // mean the property exists, hence the checks of the data, format and item count.
      if (XRRGetOutputProperty(n.dpy, res->outputs[o], edidAtom, 0, 256, False, False,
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
      q.Paths.push_back(std::move(path));
    }
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(res);
  // Set last: the early returns above leave Result at its default.
  q.Result = common::DisplayQuery::Outcome::Done;
  return q;
}

}  // namespace oskel::island
