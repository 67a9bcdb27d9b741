/*
 * Docks an icon window into the system tray over X11 and draws a popup menu of its own, with the
 * state of both in one Native record. Create listens on the root window and then calls AddTray,
 * which runs again when a tray announces itself. Events come in through handlers registered by
 * window, and these are taken out before their window is destroyed. A right click on the icon
 * leads to ShowMenu, whose handler lets ChoiceOf judge the clicks and hands the result to
 * ChooseFromMenu. QuitWaiting puts the same question to events still in the queue.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "island/desktop/desktop_facts.h"
#include "island/platform/shell_window.h"
#include "island/platform/tray_art.h"
#include "island/platform/x_native_linux.h"
#include "rig/gfx/canvas.h"
// Last: X11 defines macros (Status, Bool) that the project's headers must
// not meet.
#include <X11/extensions/Xrandr.h>

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/extensions/Xrandr.h>

namespace oskel::island {
namespace {

constexpr long kDockRequest = 0;  // SYSTEM_TRAY_REQUEST_DOCK
// The flag in the second long of _XEMBED_INFO that asks the tray to map the icon once it is
// embedded.
constexpr long kXEmbedMapped = 1;
// The icon's side before the tray says how thick it is, and the largest it grows to.
constexpr int kIconSide = 16, kLargestIconSide = 128;

// The menu's geometry in DIPs.
constexpr double kRowHeight = 26, kSeparatorHeight = 9, kPadding = 6, kTextLeft = 30,
                 kMinWidth = 180;

}  // namespace

// State shared by the public methods, AddTray and the event handlers. The window ids are 0 while
// there is no such window, and the methods test them for that.
struct ShellWindow::Native {
  DisplayConnection::Native* x = nullptr;
  Atom trayAtom = 0;
  Window manager = 0;
  Window icon = 0;
  Visual* iconVisual = nullptr;
  int iconDepth = 0;
  Colormap iconColormap = 0;
  int hintedSide = 0;  // the square size the icon's WM_NORMAL_HINTS ask for
  bool added = false;
  bool saidNone = false;  // the "no tray" line is written once
  int listener = 0;

  Window menu = 0;
  // CloseMenu leaves this alone, so rows can still be here with no window: whether a menu is open
  // takes both `menu` and `open`.
  std::unique_ptr<TrayMenu> open;
  // The top of each row in DIPs, at the same index as open->Rows(). ShowMenu fills it; Paint and
  // RowAt rely on the two having the same length.
  std::vector<double> rowTops;
  // In pixels, unlike rowTops; divide by menuScale to get DIPs.
  int menuWidth = 0, menuHeight = 0;
  double menuScale = 1;
  int hot = -1;        // the row under the pointer
  bool armed = false;  // the pointer moved since the menu opened
  // Quit was found chosen among the events not handled yet (QuitWaiting),
  // and when to look again.
  bool quitWaiting = false;
  std::chrono::steady_clock::time_point nextLook;

  // Trays size an embedded icon from its size hints (a tray that finds none
  // gives it a width of 1 px): the icon asks for a square.
  void HintSide(int side) {
    side = std::clamp(side, kIconSide, kLargestIconSide);
    // Stopping at an unchanged side ends the exchange with the tray. With a tray 200 px thick the
    // hint becomes 128, the next 128x200 resize asks for 200, which is clamped to 128 again, and
    // no new hint goes out.
    if (!icon || side == hintedSide) return;
    hintedSide = side;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = PMinSize | PBaseSize;
    hints->min_width = hints->min_height = side;
    hints->base_width = hints->base_height = side;
    XSetWMNormalHints(x->dpy, icon, hints);
    XFree(hints);
  }

  // A tray gives the icon its own thickness along one side and what the
  // hints asked for along the other: the icon then asks to be square at the
  // tray's thickness.
  void Resized(int width, int height) {
    if (width <= 0 || height <= 0 || width == height) return;
    // The side that equals the hint is the one the tray took from it, so the other is the tray's
    // thickness. Hinted 16 and sized 16x30, the icon asks for 30; the 30x30 that follows is square
    // and returns above. If neither side matches, nothing is asked.
    int traySide = width == hintedSide ? height : height == hintedSide ? width : 0;
    if (traySide > 0) HintSide(traySide);
  }

  void DrawIcon() {
    if (!icon) return;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x->dpy, icon, &a) || a.width <= 0 || a.height <= 0) return;
    // The art is a square of the shorter side, centred in the window: in a 16x30 slot it is 16 px
    // with ox = 0 and oy = 7.
    int size = std::clamp(std::min(a.width, a.height), 1, 1024);
    auto art = TrayArt::Create(size);
    if (!art) return;
    int w = a.width, h = a.height;
    std::vector<std::uint32_t> px(static_cast<size_t>(w) * h);
    int ox = (w - size) / 2, oy = (h - size) / 2;
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) {
        int sx = xx - ox, sy = yy - oy;
        // Pixels outside the art count as fully transparent, so they come out as 0 at depth 32 and
        // as opaque 0x202020 otherwise.
        std::uint32_t c = sx >= 0 && sy >= 0 && sx < size && sy < size ? (*art)[sy * size + sx] : 0;
        std::uint32_t alpha = c >> 24;
        auto channel = [&](int shift) {
          std::uint32_t v = (c >> shift) & 0xFF;
          // Premultiplied on an alpha visual; over the tray's dark default otherwise.
          if (iconDepth == 32) return (v * alpha + 127) / 255;
          // Adding 127 before dividing by 255 rounds to the nearest value. For v = 200 and alpha =
          // 128 this gives (25600 + 4064 + 127) / 255 = 116, and the premultiplied form above
          // gives 100.
          return (v * alpha + 0x20 * (255 - alpha) + 127) / 255;
        };
        std::uint32_t outAlpha = iconDepth == 32 ? alpha : 255;
        px[yy * w + xx] = outAlpha << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
      }
    PutPixels(*x, icon, iconVisual, iconDepth, reinterpret_cast<const unsigned char*>(px.data()),
              w * 4, w, h);
  }

  void DrawMenu() {
    if (!menu || !open) return;
    PaintWindow(*x, menu, menuWidth, menuHeight, menuScale,
                [&](rig::gfx::Canvas& canvas) { Paint(canvas); });
  }

  // Works in DIPs throughout, which is why the pixel sizes are divided by menuScale. The font size
  // and the text's left edge must match those ShowMenu measures with, or rows may no longer fit
  // the width.
  void Paint(rig::gfx::Canvas& canvas) {
    double w = menuWidth / menuScale;
    canvas.RoundedRectangle(0, 0, w, menuHeight / menuScale, 0, {0.96f, 0.96f, 0.97f, 1});
    rig::gfx::TextStyle style;
    style.Size = 13;
    const auto& rows = open->Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      double top = rowTops[i];
      if (r.Separator) {
        canvas.RoundedRectangle(kPadding, top + kSeparatorHeight / 2, w - 2 * kPadding, 1, 0,
                                {0.82f, 0.82f, 0.84f, 1});
        continue;
      }
      // The same test as at the end of ChoiceOf: if they differ, a row could light up and then
      // ignore the click, or the other way round.
      bool selectable = r.Id != 0 && !r.Grayed;
      if (static_cast<int>(i) == hot && selectable)
        canvas.RoundedRectangle(4, top + 1, w - 8, kRowHeight - 2, 4, {0.84f, 0.89f, 0.97f, 1});
      rig::gfx::Ink ink = r.Grayed || r.Heading ? rig::gfx::Ink{0.55f, 0.55f, 0.58f, 1}
                                                : rig::gfx::Ink{0.1f, 0.1f, 0.12f, 1};
      double left = kTextLeft + r.Indent * 14;
      if (r.Checked)
        canvas.Text(r.Radio ? "●" : "✓", style, left - 20, top + 4, 18, kRowHeight, ink);
      canvas.Text(r.Text, style, left, top + 4, w - left - kPadding, kRowHeight, ink);
    }
  }

  // Turns a pixel height in the menu into a row index, or -1 in the padding. At scale 1.5, py = 45
  // is 30 DIPs and falls in a first row that spans 6 to 32. Separators are found too; callers sort
  // them out by Id.
  int RowAt(int py) const {
    if (!open) return -1;
    double y = py / menuScale;
    const auto& rows = open->Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      double h = rows[i].Separator ? kSeparatorHeight : kRowHeight;
      if (y >= rowTops[i] && y < rowTops[i] + h) return static_cast<int>(i);
    }
    return -1;
  }

  // What an event on the open menu chooses, as its handler acts on it: a
  // row's id, 0 for a click away (the menu closes with nothing chosen), or
  // -1 for nothing yet. A release chooses only after the pointer has moved
  // over the menu (`armed`), so the click that opened it chooses nothing.
  int ChoiceOf(const XEvent& e, bool& armedNow) const {
    auto inside = [&](int px, int py) {
      return px >= 0 && py >= 0 && px < menuWidth && py < menuHeight;
    };
    if (e.type == MotionNotify) armedNow = true;
    if (e.type == ButtonPress && !inside(e.xbutton.x, e.xbutton.y)) return 0;
    // A press inside the menu gives -1 as well, since rows act on the release.
    if (e.type != ButtonRelease || !inside(e.xbutton.x, e.xbutton.y) || !armedNow) return -1;
    int row = RowAt(e.xbutton.y);
    if (row < 0) return -1;
    const auto& r = open->Rows()[static_cast<std::size_t>(row)];
    // Headings, separators and grayed rows that have no id or cannot be chosen give -1, not 0, so
    // a click on them leaves the menu open.
    return r.Id != 0 && !r.Grayed ? r.Id : -1;
  }

  // Takes the window and its pointer state away but not the rows in `open`, which the caller
  // either moves out or drops. Does nothing when no menu is open.
  void CloseMenu() {
    if (!menu) return;
    XUngrabPointer(x->dpy, CurrentTime);
    x->windows.erase(menu);
    x->own.erase(menu);
    XDestroyWindow(x->dpy, menu);
    XFlush(x->dpy);
    menu = 0;
    hot = -1;
    armed = false;
    quitWaiting = false;
    // Back to the clock's epoch, so that the first QuitWaiting on the next menu looks at once.
    nextLook = {};
  }
};

ShellWindow::ShellWindow(DisplayConnection& connection, ShellCallbacks callbacks,
                         common::Language language)
    : connection_(connection),
      callbacks_(std::move(callbacks)),
      language_(language),
      tip_(common::L10n::T("oskel", language)),
      native_(std::make_unique<Native>()) {
  // A plain pointer into the connection, used up to the destructor's Destroy: the connection must
  // outlive this object.
  native_->x = &connection.native();
}

ShellWindow::~ShellWindow() {
  Destroy();
}

bool ShellWindow::TrayAdded() const {
  return native_->added;
}
std::uint64_t ShellWindow::IconHandle() const {
  return native_->icon;
}
std::uint64_t ShellWindow::MenuHandle() const {
  return native_->menu;
}

namespace {

// Finds the tray that owns the selection, makes the icon window if there is none yet, and asks the
// tray to dock it. An existing icon is docked again as it is, so its handler and hints stay.
// `again` changes the log line and nothing else.
void AddTray(ShellWindow::Native& n, const std::string& tip, const ShellCallbacks& callbacks,
             bool again, const std::function<void(int, int)>& showMenu) {
  auto& x = *n.x;
  n.manager = XGetSelectionOwner(x.dpy, n.trayAtom);
  if (!n.manager) {
    n.added = false;
    if (!n.saidNone) x.log("tray icon not added (no taskbar yet, or it did not answer)");
    n.saidNone = true;
    return;
  }
  // The manager's window belongs to another client and can vanish at any moment after the query
  // above, which makes the requests on it fail. The trap must therefore stand before the first of
  // them.
  XErrorTrap trap(x.dpy);
  if (!n.icon) {
    // The tray's own visual when it offers one with alpha.
    auto visualId = x.cardinals(n.manager, x.atom("_NET_SYSTEM_TRAY_VISUAL"), XA_VISUALID);
    XVisualInfo want{};
    int count = 0;
    XVisualInfo* found = nullptr;
    if (!visualId.empty()) {
      want.visualid = visualId[0];
      found = XGetVisualInfo(x.dpy, VisualIDMask, &want, &count);
    }
    XSetWindowAttributes attrs{};
    attrs.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask;
    // With a depth other than the root's, X refuses the window with BadMatch unless it has a
    // border pixel and a colormap of its own.
    attrs.border_pixel = 0;
    attrs.background_pixel = 0;
    unsigned long mask = CWEventMask | CWBorderPixel | CWBackPixel;
    if (found && found->depth == 32) {
      n.iconVisual = found->visual;
      n.iconDepth = 32;
      n.iconColormap = XCreateColormap(x.dpy, x.root, found->visual, AllocNone);
      attrs.colormap = n.iconColormap;
      mask |= CWColormap;
    } else {
      n.iconVisual = DefaultVisual(x.dpy, x.screen);
      n.iconDepth = DefaultDepth(x.dpy, x.screen);
    }
    // Frees the info record alone; the Visual it pointed to belongs to the display and stays
    // valid.
    if (found) XFree(found);
    n.icon = XCreateWindow(x.dpy, x.root, 0, 0, kIconSide, kIconSide, 0, n.iconDepth, InputOutput,
                           n.iconVisual, mask, &attrs);
    x.own.insert(n.icon);
    n.hintedSide = 0;
    n.HintSide(kIconSide);
    // Xlib takes properties of format 32 as an array of long, even where long has 64 bits. The
    // first value is the XEmbed version.
    long info[2] = {0, kXEmbedMapped};
    XChangeProperty(x.dpy, n.icon, x.atom("_XEMBED_INFO"), x.atom("_XEMBED_INFO"), 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(info), 2);
    char name[] = "oskel", cls[] = "OskelShell";
    XClassHint hint{name, cls};
    XSetClassHint(x.dpy, n.icon, &hint);
    // showMenu is copied because the caller's function object is a temporary that ends with the
    // call. `n` and `callbacks` are held by reference and belong to the ShellWindow, so RemoveTray
    // has to take this handler out before they go.
    x.windows[n.icon] = [&n, &callbacks, showMenu](const XEvent& e) {
      if (e.type == Expose && e.xexpose.count == 0)
        n.DrawIcon();
      else if (e.type == ConfigureNotify) {
        n.Resized(e.xconfigure.width, e.xconfigure.height);
        n.DrawIcon();
      } else if (e.type == ButtonPress && e.xbutton.button == Button1 && callbacks.OpenRequested)
        callbacks.OpenRequested();
      else if (e.type == ButtonPress && e.xbutton.button == Button3)
        showMenu(e.xbutton.x_root, e.xbutton.y_root);
    };
  }
  XStoreName(x.dpy, n.icon, tip.c_str());
  XChangeProperty(x.dpy, n.icon, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(tip.data()), static_cast<int>(tip.size()));
  // The tray going away hands the icon back to the root: hide it then.
  XSelectInput(x.dpy, n.manager, StructureNotifyMask);
  x.windows[n.manager] = [&n](const XEvent& e) {
    if (e.type != DestroyNotify) return;
    n.added = false;
    n.x->windows.erase(n.manager);
    n.manager = 0;
    if (n.icon) XUnmapWindow(n.x->dpy, n.icon);
    n.x->log("tray icon removed: the tray went away");
  };
  XEvent m{};
  m.xclient.type = ClientMessage;
  m.xclient.window = n.manager;
  m.xclient.message_type = x.atom("_NET_SYSTEM_TRAY_OPCODE");
  m.xclient.format = 32;
  m.xclient.data.l[0] = CurrentTime;
  m.xclient.data.l[1] = kDockRequest;
  m.xclient.data.l[2] = static_cast<long>(n.icon);
  // With an empty event mask the message goes to the client that created the manager window, which
  // is the tray.
  XSendEvent(x.dpy, n.manager, False, NoEventMask, &m);
  // Tells that the requests did not fail, not that the tray has already taken the icon in.
  n.added = !trap.Failed();
  // Lets the "no tray" line be written again the next time none is found.
  n.saidNone = false;
  x.log(std::string("tray icon ") +
        (n.added ? "added" : "not added (no taskbar yet, or it did not answer)") +
        (again ? " on a later try" : ""));
  if (n.added) x.log("tray icon: drawn placeholder (Oskel.ico not found)");
}

}  // namespace

void ShellWindow::Create() {
  auto& n = *native_;
  auto& x = *n.x;
  // A second call while the listener is in place changes nothing; after Destroy, Create can start
  // over.
  if (n.listener) return;
  n.trayAtom = x.atom(("_NET_SYSTEM_TRAY_S" + std::to_string(x.screen)).c_str());
  // A new tray sends its MANAGER message to the root's StructureNotify listeners. This is selected
  // before AddTray looks for an owner, so a tray that starts just after that look is still heard.
  x.addRootEvents(StructureNotifyMask | PropertyChangeMask);
  if (x.randr) XRRSelectInput(x.dpy, x.root, RRScreenChangeNotifyMask);
  auto layout = [this](const char* why) {
    if (callbacks_.LayoutChanged) callbacks_.LayoutChanged(why);
  };
  n.listener = x.listenRoot([this, layout](const XEvent& e) {
    auto& n = *native_;
    auto& x = *n.x;
    if (x.randr && e.type == x.randrEvent + RRScreenChangeNotify) {
      // Brings Xlib's own record of the screen size up to date. Without it DisplayWidth and
      // DisplayHeight keep the old size, and ShowMenu would place the menu by that.
      XRRUpdateConfiguration(const_cast<XEvent*>(&e));
      layout("display change");
    } else if (e.type == PropertyNotify && e.xproperty.atom == x.atom("_NET_WORKAREA")) {
      layout("work area change");
    } else if (e.type == PropertyNotify && e.xproperty.atom == x.atom("RESOURCE_MANAGER")) {
      layout("setting change");
    } else if (e.type == ClientMessage && e.xclient.message_type == x.atom("MANAGER") &&
               static_cast<Atom>(e.xclient.data.l[1]) == n.trayAtom) {
      // A tray started (or restarted): the icon goes back in, as after a
      // restarted taskbar.
      n.added = false;
      AddTray(n, tip_, callbacks_, true, [this](int px, int py) { ShowMenu(px, py); });
      layout("tray restarted");
    }
  });
  AddTray(n, tip_, callbacks_, false, [this](int px, int py) { ShowMenu(px, py); });
  XFlush(x.dpy);
}

void ShellWindow::SetTip(const std::string& tip) {
  if (tip == tip_) return;
  tip_ = tip;
  auto& n = *native_;
  // With no icon the tip is just kept in tip_; AddTray writes it when it makes the window.
  if (!n.icon) return;
  XStoreName(n.x->dpy, n.icon, tip.c_str());
  XChangeProperty(n.x->dpy, n.icon, n.x->atom("_NET_WM_NAME"), n.x->atom("UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(tip.data()),
                  static_cast<int>(tip.size()));
  XFlush(n.x->dpy);
}

// Takes away the menu, the handlers and the icon, and may be called when none of them exists. The
// root listener stays, so a tray that starts later still gets an icon.
void ShellWindow::RemoveTray() {
  auto& n = *native_;
  n.CloseMenu();
  if (n.manager) n.x->windows.erase(n.manager);
  n.manager = 0;
  if (n.icon) {
    n.x->windows.erase(n.icon);
    n.x->own.erase(n.icon);
    XDestroyWindow(n.x->dpy, n.icon);
    n.icon = 0;
  }
  // Freed after the window that uses it.
  if (n.iconColormap) XFreeColormap(n.x->dpy, n.iconColormap);
  n.iconColormap = 0;
  n.added = false;
  XFlush(n.x->dpy);
}

// Replaces a menu that is already open, lays out the rows in DIPs, places the window beside the
// icon and returns at once; the choice comes later through the window's handler.
void ShellWindow::ShowMenu(int px, int py) {
  auto& n = *native_;
  auto& x = *n.x;
  n.CloseMenu();
  n.open = std::make_unique<TrayMenu>(callbacks_, language_);
  // Read anew at each opening: 144 dpi gives a scale of 1.5.
  n.menuScale =
      DesktopFacts::DpiFromResources(x.text(x.root, x.atom("RESOURCE_MANAGER")).value_or("")) /
      96.0;
  rig::gfx::TextStyle style;
  style.Size = 13;
  double width = kMinWidth, top = kPadding;
  n.rowTops.clear();
  // A row, a separator and a row get the tops 6, 32 and 41 and end at 67. With the lower padding
  // that is 73 DIPs, or 110 px at scale 1.5, as sizes are rounded up so that nothing is cut off.
  for (const auto& r : n.open->Rows()) {
    n.rowTops.push_back(top);
    top += r.Separator ? kSeparatorHeight : kRowHeight;
    if (!r.Separator)
      width = std::max(width, kTextLeft + r.Indent * 14 +
                                  rig::gfx::TextMetrics::Width(r.Text, style) + 2 * kPadding + 8);
  }
  n.menuWidth = static_cast<int>(std::ceil(width * n.menuScale));
  n.menuHeight = static_cast<int>(std::ceil((top + kPadding) * n.menuScale));
  int sw = DisplayWidth(x.dpy, x.screen), sh = DisplayHeight(x.dpy, x.screen);
  // The icon's place on the screen: the menu opens beside it, not over it.
  RectI icon{px, py, px, py};
  // A docked icon's own x and y are relative to the tray's window, so its corner is translated to
  // the root. If the icon is not viewable, the empty rectangle at (px, py) stands in for it.
  XWindowAttributes shown{};
  int ix = 0, iy = 0;
  Window child = 0;
  if (n.icon && XGetWindowAttributes(x.dpy, n.icon, &shown) && shown.map_state == IsViewable &&
      XTranslateCoordinates(x.dpy, n.icon, x.root, 0, 0, &ix, &iy, &child))
    icon = {ix, iy, ix + shown.width, iy + shown.height};
  RectI place = TrayMenuPlace(icon, px, n.menuWidth, n.menuHeight, sw, sh);
  int left = place.Left, menuTop = place.Top;
  XSetWindowAttributes attrs{};
  // Keeps the window manager from framing or moving the popup.
  attrs.override_redirect = True;
  attrs.event_mask =
      ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask;
  attrs.background_pixel = WhitePixel(x.dpy, x.screen);
  n.menu = XCreateWindow(x.dpy, x.root, left, menuTop, static_cast<unsigned>(n.menuWidth),
                         static_cast<unsigned>(n.menuHeight), 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &attrs);
  x.own.insert(n.menu);
  XStoreName(x.dpy, n.menu, "Oskel menu");
  x.windows[n.menu] = [this](const XEvent& e) {
    auto& n = *native_;
    switch (e.type) {
      case Expose:
        if (e.xexpose.count == 0) n.DrawMenu();
        break;
      case MotionNotify: {
        bool inside = e.xmotion.x >= 0 && e.xmotion.y >= 0 && e.xmotion.x < n.menuWidth &&
                      e.xmotion.y < n.menuHeight;
        // The grab reports motion outside the menu too; row -1 then clears the highlight.
        int row = inside ? n.RowAt(e.xmotion.y) : -1;
        // Called for its effect on `armed` alone; a motion never chooses.
        n.ChoiceOf(e, n.armed);
        if (row != n.hot) {
          n.hot = row;
          n.DrawMenu();
        }
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        // A click away chooses nothing and closes the menu.
        if (int id = n.ChoiceOf(e, n.armed); id >= 0) ChooseFromMenu(id);
        break;
      default:
        break;
    }
  };
  // Mapped before the grab, since X refuses a grab on a window that is not viewable. With
  // owner_events False, clicks elsewhere on the screen arrive here with coordinates relative to
  // the menu, possibly negative, and that is how a click away is noticed.
  XMapRaised(x.dpy, n.menu);
  XGrabPointer(x.dpy, n.menu, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
               GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  XFlush(x.dpy);
}

std::vector<TrayMenuRow> ShellWindow::MenuRows() const {
  if (!native_->menu || !native_->open) return {};
  return native_->open->Rows();
}

// The rows are moved out and the window closed before Choose runs, so a callback finds the menu
// closed and can open another without freeing the rows in use. With no menu open it does nothing.
void ShellWindow::ChooseFromMenu(int id) {
  auto& n = *native_;
  auto open = std::move(n.open);
  n.CloseMenu();
  if (open) open->Choose(id);
}

void ShellWindow::DismissMenu() {
  auto& n = *native_;
  // Dropped without Choose, so no callback runs.
  n.open.reset();
  n.CloseMenu();
}

bool ShellWindow::QuitWaiting() {
  auto& n = *native_;
  if (!n.menu || !n.open) return false;
  // Once found, the answer holds until CloseMenu clears it.
  if (n.quitWaiting) return true;
  // Looked for at most every 20 ms: each look reads what the server sent.
  auto now = std::chrono::steady_clock::now();
  if (now < n.nextLook) return false;
  n.nextLook = now + std::chrono::milliseconds(20);
  // The events that wait for the loop, in order, as the menu's handler will
  // take them; none is taken off the queue.
  struct Look {
    const Native* n;
    // A copy, so that looking ahead does not arm the real menu before its handler has seen the
    // motion.
    bool armed;
    int chosen = -1;
  } look{&n, n.armed};
  XEvent e;
  XCheckIfEvent(
      n.x->dpy, &e,
      [](Display*, XEvent* event, XPointer arg) -> Bool {
        // Xlib holds the display while this runs, so it must not call Xlib; ChoiceOf just
        // computes. The first choice found stands: a click away followed by a click where Quit was
        // gives 0, not Quit.
        auto& l = *reinterpret_cast<Look*>(arg);
        if (l.chosen < 0 && event->xany.window == l.n->menu)
          l.chosen = l.n->ChoiceOf(*event, l.armed);
        // Refusing each event makes XCheckIfEvent walk the whole queue and leave it as it was.
        return False;
      },
      reinterpret_cast<XPointer>(&look));
  n.quitWaiting = look.chosen == TrayMenu::kQuit;
  return n.quitWaiting;
}

void ShellWindow::Destroy() {
  auto& n = *native_;
  // Unhooked first, so that a tray announcing itself cannot bring the icon back. A second call
  // finds nothing left to do, which lets the destructor follow an explicit Destroy.
  if (n.listener) n.x->unlisten(n.listener);
  n.listener = 0;
  RemoveTray();
}

}  // namespace oskel::island
