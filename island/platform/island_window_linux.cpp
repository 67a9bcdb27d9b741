/*
 * Shows the island on X11 and feeds pointer events back from it. A frame handed to `Present` or
 * `ShowPieces` is compared with a client-side image of what the window shows, the boxes that
 * differ are copied into that image, and those rectangles are then sent from it. So once a frame
 * is shown, the image mirrors the window, and exposures are repainted from it without a new frame.
 * `Create` makes both windows and registers their event handlers, which turn X events into
 * `tracker_` calls and pass the results to `Raise`. Before `Create` and after `Destroy` the window
 * handles are zero, and the window methods test for that and return early.
 */
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "island/desktop/desktop_facts.h"
#include "island/platform/island_window.h"
#include "island/platform/x_native_linux.h"

// After our own headers: Xlib's macros (Status, None) would rename words in them.
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace oskel::island {

// The X side of the window. Zero or null handles mean not created. `x` is borrowed from the
// connection and set in the constructor of `IslandWindow`; the methods here use it unchecked.
struct IslandWindow::Native {
  DisplayConnection::Native* x = nullptr;
  Window visual = 0, input = 0;
  Visual* visualType = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  GC gc = nullptr;
  Cursor hand = 0;
  bool handShown = false;
  // Follows the map and unmap requests as they are made, without waiting for the server, so that
  // repeated calls send nothing.
  bool inputMapped = false;
  int rootListener = 0;

  // The picture that goes to the window, reused while the size stays.
  XImage* image = nullptr;
  // A shared-memory `XImage` keeps a pointer to this struct, so it must stay in place for as long
  // as that image lives.
  XShmSegmentInfo shmInfo{};
  bool shmImage = false;
  bool shmBroken = false;   // attaching failed once: plain images from now on
  bool imageShown = false;  // the image holds the frame shown last

  // Without a compositing manager nothing blends the window's transparent
  // pixels with what lies beneath: they would show black. The window is
  // then cut to the pixels it draws (at least half opaque), row by row.
  Atom compositorAtom = 0;
  bool composited = true;
  // Lets the first `FollowCompositor` act even when its answer equals the starting value of
  // `composited`.
  bool followed = false;  // the compositor's presence was asked once
  // Whether the window's shape on the server was built from `rowRuns`; while false, `Reshape`
  // sends a shape even if no row differs.
  bool shaped = false;
  using Runs = std::vector<std::pair<short, short>>;  // [from, to) of one row
  std::vector<Runs> rowRuns;

  // Byte 3 of a pixel is its alpha. The loop goes one step past the last pixel so that a run
  // touching the right edge is closed too: alphas 0, 200, 255, 100, 128 at width 5 give [1, 3) and
  // [4, 5).
  static Runs RunsOf(const unsigned char* row, int width) {
    Runs runs;
    int from = -1;
    for (int x = 0; x <= width; ++x) {
      bool drawn = x < width && row[x * 4 + 3] >= 128;
      if (drawn && from < 0) from = x;
      if (!drawn && from >= 0) {
        runs.emplace_back(static_cast<short>(from), static_cast<short>(x));
        from = -1;
      }
    }
    return runs;
  }

  // The rows [top, bottom) of the image changed: their runs are read again,
  // and the window's shape follows when any differs.
  void Reshape(int top, int bottom) {
    if (composited || !x->shape || !image || !visual) return;
    // Shape rectangles carry 16-bit numbers, so columns and rows past 32767 are left out.
    int width = std::min(image->width, 32767), height = std::min(image->height, 32767);
    // A cleared list or another height means no earlier runs to compare with: every row is read,
    // whatever range was asked for.
    if (static_cast<int>(rowRuns.size()) != height) {
      rowRuns.assign(static_cast<std::size_t>(height), Runs{});
      top = 0, bottom = height;
      shaped = false;
    }
    bool moved = !shaped;
    for (int y = std::max(0, top); y < std::min(bottom, height); ++y) {
      auto runs = RunsOf(reinterpret_cast<const unsigned char*>(image->data) +
                             static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                         width);
      if (runs != rowRuns[static_cast<std::size_t>(y)]) {
        rowRuns[static_cast<std::size_t>(y)] = std::move(runs);
        moved = true;
      }
    }
    if (!moved) return;
    // Rows with the same runs make one band of rectangles.
    std::vector<XRectangle> rects;
    // Ten rows that all hold the run [3, 7) become one rectangle at x 3, 4 wide and 10 high; rows
    // without runs add none. Going down by band and rightwards within it gives the order that
    // `YXBanded` promises the server.
    for (int y = 0; y < height;) {
      int end = y + 1;
      const auto& runs = rowRuns[static_cast<std::size_t>(y)];
      while (end < height && rowRuns[static_cast<std::size_t>(end)] == runs) ++end;
      for (const auto& [from, to] : runs)
        rects.push_back({from, static_cast<short>(y), static_cast<unsigned short>(to - from),
                         static_cast<unsigned short>(end - y)});
      y = end;
    }
    // `ShapeSet` replaces the whole shape, which is why the rectangles cover all rows and not just
    // those that changed.
    XShapeCombineRectangles(x->dpy, visual, ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
    shaped = true;
  }

  // A compositing manager started or stopped: the window is cut to what it
  // draws, or shown whole again for the compositor to blend.
  void FollowCompositor() {
    // The manager owns this selection while it runs. Without XFixes the atom stays 0 and the
    // window counts as composited, so it is never cut.
    bool now = !compositorAtom || XGetSelectionOwner(x->dpy, compositorAtom) != 0;
    if (now == composited && followed) return;
    followed = true;
    composited = now;
    if (!x->shape) return;
    if (composited) {
      // A mask of 0 takes the shape away. The runs go with it, so a later cut starts from a full
      // reading of the image.
      XShapeCombineMask(x->dpy, visual, ShapeBounding, 0, 0, 0, ShapeSet);
      shaped = false;
      rowRuns.clear();
      x->log("island: a compositing manager runs: the window is shown whole");
    } else {
      rowRuns.clear();
      x->log("island: no compositing manager: the window is cut to what it draws");
      if (image && imageShown)
        Reshape(0, image->height);
      else  // nothing drawn yet: nothing shows
        XShapeCombineRectangles(x->dpy, visual, ShapeBounding, 0, 0, nullptr, 0, ShapeSet,
                                YXBanded);
    }
    XFlush(x->dpy);
  }

  // Also clears `imageShown`, so that the next frame is sent whole. The server detaches first, and
  // `XSync` waits until it has done so before this side lets go of the segment.
  void FreeImage() {
    if (!image) return;
    if (shmImage) {
      XShmDetach(x->dpy, &shmInfo);
      XSync(x->dpy, False);
      shmdt(shmInfo.shmaddr);
      // These pixels belonged to the segment just detached, not to the heap.
      image->data = nullptr;
    }
    XDestroyImage(image);  // frees the data of a plain image
    image = nullptr;
    shmImage = false;
    imageShown = false;
  }

  // Gives an image of this size, keeping the present one and its pixels when the size is the same.
  // A new image holds no shown frame yet. False means that no image could be made, and the caller
  // then draws nothing.
  bool MakeImage(int width, int height) {
    if (image && image->width == width && image->height == height) return true;
    FreeImage();
    if (x->shm && !shmBroken) {
      // Made without pixels first, because the segment's size depends on the `bytes_per_line` that
      // Xlib chooses.
      image = XShmCreateImage(x->dpy, visualType, depth, ZPixmap, nullptr, &shmInfo, width, height);
      if (image) {
        shmInfo.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height,
                               IPC_CREAT | 0600);
        void* at =
            shmInfo.shmid >= 0 ? shmat(shmInfo.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
        bool attached = false;
        if (at != reinterpret_cast<void*>(-1)) {
          shmInfo.shmaddr = image->data = static_cast<char*>(at);
          shmInfo.readOnly = False;
          // A server that cannot reach the segment, such as one on another machine, refuses with
          // an X error and not through the return value, so the trap has to be asked too.
          XErrorTrap trap(x->dpy);
          attached = XShmAttach(x->dpy, &shmInfo) && !trap.Failed();
        }
        // Removed now, freed by the kernel once both sides let go.
        if (shmInfo.shmid >= 0) shmctl(shmInfo.shmid, IPC_RMID, nullptr);
        if (attached) {
          shmImage = true;
          return true;
        }
        // Undoes the attempt and falls through to a plain image. `shmBroken` keeps later sizes
        // from trying again.
        if (at != reinterpret_cast<void*>(-1)) shmdt(at);
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        shmBroken = true;
        x->log("island: shared-memory pictures refused; drawing through the connection");
      }
    }
    // Four bytes a pixel, zeroed, with rows `width * 4` bytes apart as given to `XCreateImage`.
    // From then on the image owns the block; it is freed by hand only when no image came of it.
    char* data = static_cast<char*>(std::calloc(static_cast<size_t>(width) * height, 4));
    if (!data) return false;
    image = XCreateImage(x->dpy, visualType, depth, ZPixmap, 0, data, width, height, 32, width * 4);
    if (!image) {
      std::free(data);
      return false;
    }
    return true;
  }

  // Copies the changed rows into the image and sends them; the other rows
  // of the window already show the same as the image. With `boxes`, only
  // they are looked at, and each sends its own rectangle.
  void Show(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
            rig::comp::ColumnSpan columns, const std::vector<rig::comp::PixelBox>* boxes) {
    if (!visual || frame.Width <= 0 || frame.Height <= 0 || !frame.Bgra) return;
    if (!MakeImage(frame.Width, frame.Height)) return;
    // A fresh image has nothing in common with the window, so the caller's rows are widened to the
    // full height.
    if (!imageShown) changed = {0, frame.Height};
    changed.Top = std::max(changed.Top, 0);
    changed.Bottom = std::min(changed.Bottom, frame.Height);
    // Must be read before `imageShown` is set on the next line, or a first frame would be compared
    // with an empty image.
    bool whole = !imageShown;
    imageShown = true;
    if (changed.Empty()) return;
    // Only the boxes of pixels that differ from what the window shows go to
    // the server: its work, and a compositing manager's after it, grows
    // with the area it is told changed.
    auto* held = reinterpret_cast<std::uint8_t*>(image->data);
    std::vector<RectI> sent;
    // A first frame ignores the boxes, since they tell only where it differs from an earlier one.
    if (whole || !boxes) {
      RectI box = CopyChanged(held, image->bytes_per_line, frame, changed, whole, columns);
      if (box.Bottom > box.Top) sent.push_back(box);
    } else {
      sent = CopyChangedBoxes(held, image->bytes_per_line, frame, *boxes);
    }
    if (sent.empty()) return;
    // Empties the runs so that `Reshape` reads all rows of the new picture.
    if (whole) rowRuns.clear();
    Send(sent);
  }

  // The pieces of a frame that follows the one shown, at its size.
  void ShowPieces(const std::vector<rig::CompositionTarget::Piece>& pieces) {
    // Pieces cover only part of a frame, so without a shown frame to build on they are dropped.
    if (!visual || !image || !imageShown) return;
    Send(CopyChangedPieces(reinterpret_cast<std::uint8_t*>(image->data), image->bytes_per_line,
                           image->width, image->height, pieces));
  }

  // The rectangles of the image that changed go to the server, at one flush.
  void Send(const std::vector<RectI>& sent) {
    if (sent.empty()) return;
    // The shape is checked over the rows from the topmost box to the lowest: boxes at rows 10 to
    // 20 and 40 to 50 give 10 to 50. The rows between are unchanged and merely compare equal.
    int top = sent.front().Top, bottom = sent.front().Bottom;
    for (const RectI& r : sent) top = std::min(top, r.Top), bottom = std::max(bottom, r.Bottom);
    // Before the pixels go out: what is drawn outside the window's shape is lost, so an area that
    // has just become part of it must be added first.
    Reshape(top, bottom);
    for (const RectI& r : sent) Put(r.Left, r.Top, r.Right, r.Bottom);
    XFlush(x->dpy);
  }

  // Image and window share one coordinate system, so source and destination are the same corner.
  // Callers flush.
  void Put(int left, int top, int right, int bottom) {
    unsigned w = static_cast<unsigned>(right - left), h = static_cast<unsigned>(bottom - top);
    if (shmImage)
      XShmPutImage(x->dpy, visual, gc, image, left, top, left, top, w, h, False);
    else
      XPutImage(x->dpy, visual, gc, image, left, top, left, top, w, h);
  }

  // The window lost what it showed: the image has it all.
  void Repaint() {
    // Nothing is compared here, since the image is unchanged and it is the window that lost its
    // pixels.
    if (!visual || !image || !imageShown) return;
    Put(0, 0, image->width, image->height);
    XFlush(x->dpy);
  }

  // Replaces the input region of `w`. An empty list gives an empty region, and the pointer then
  // passes through the whole window.
  void SetInputShape(Window w, const std::vector<RectI>& rects) {
    if (!x->xfixes) return;
    std::vector<XRectangle> xr;
    for (const auto& r : rects) {
      // Shapes speak 16 bits; the window is never larger.
      auto clip = [](std::int64_t v) { return std::clamp<std::int64_t>(v, -32768, 32767); };
      // Left -5 and right 40000 become -5 and 32767, a width of 32772, which still fits the
      // unsigned 16 bits.
      std::int64_t l = clip(r.Left), t = clip(r.Top), rr = clip(r.Right), b = clip(r.Bottom);
      // A negative width would wrap to a huge one in the cast below.
      if (rr <= l || b <= t) continue;
      xr.push_back({static_cast<short>(l), static_cast<short>(t),
                    static_cast<unsigned short>(rr - l), static_cast<unsigned short>(b - t)});
    }
    XserverRegion region = XFixesCreateRegion(x->dpy, xr.data(), static_cast<int>(xr.size()));
    XFixesSetWindowShapeRegion(x->dpy, w, ShapeInput, 0, 0, region);
    // The server has copied the region into the window's shape by now.
    XFixesDestroyRegion(x->dpy, region);
  }
};

IslandWindow::IslandWindow(DisplayConnection& connection, common::DispatcherQueue& queue,
                           Events events)
    : connection_(connection),
      queue_(queue),
      events_(std::move(events)),
      native_(std::make_unique<Native>()) {
  native_->x = &connection.native();
}

IslandWindow::~IslandWindow() {
  Destroy();
}

// Does nothing when the windows already exist.
void IslandWindow::Create() {
  auto& n = *native_;
  auto& x = *n.x;
  if (n.visual) return;
  XVisualInfo info{};
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  // A window whose depth differs from its parent's needs its own border pixel and colormap; the
  // inherited ones make the server refuse it.
  attrs.border_pixel = 0;
  attrs.background_pixel = 0;
  attrs.event_mask = ExposureMask;
  unsigned long mask = CWOverrideRedirect | CWBorderPixel | CWBackPixel | CWEventMask;
  if (XMatchVisualInfo(x.dpy, x.screen, 32, TrueColor, &info)) {
    n.visualType = info.visual;
    n.depth = 32;
    n.colormap = XCreateColormap(x.dpy, x.root, info.visual, AllocNone);
    attrs.colormap = n.colormap;
    mask |= CWColormap;
  } else {
    // No alpha on this server: the island still draws, over black.
    n.visualType = DefaultVisual(x.dpy, x.screen);
    n.depth = DefaultDepth(x.dpy, x.screen);
    x.log("island: no 32-bit visual; the island draws without transparency");
  }
  // `XCreateWindow` returns an id even for a window the server refuses; the refusal comes as an X
  // error, which the trap catches.
  XErrorTrap trap(x.dpy);
  n.visual =
      XCreateWindow(x.dpy, x.root, 0, 0, 1, 1, 0, n.depth, InputOutput, n.visualType, mask, &attrs);
  XSetWindowAttributes inputAttrs{};
  inputAttrs.override_redirect = True;
  inputAttrs.event_mask =
      PointerMotionMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask;
  n.input = XCreateWindow(x.dpy, x.root, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &inputAttrs);
  if (trap.Failed() || !n.visual || !n.input)
    throw std::runtime_error("XCreateWindow OskelIsland: refused");
  n.gc = XCreateGC(x.dpy, n.visual, 0, nullptr);
  XStoreName(x.dpy, n.visual, "Oskel");
  XStoreName(x.dpy, n.input, "Oskel input");
  char name[] = "oskel";
  char visualClass[] = "OskelIsland";
  char inputClass[] = "OskelIslandInput";
  XClassHint hint{name, visualClass};
  XSetClassHint(x.dpy, n.visual, &hint);
  hint.res_class = inputClass;
  XSetClassHint(x.dpy, n.input, &hint);
  // Xlib reads 32-bit property data as an array of `long`, so the value must have that width.
  unsigned long pid = static_cast<unsigned long>(getpid());
  for (Window w : {n.visual, n.input}) {
    XChangeProperty(x.dpy, w, x.atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    x.own.insert(w);
  }
  // The visual window never takes input; the input window takes it only
  // inside the targets.
  n.SetInputShape(n.visual, {});
  n.SetInputShape(n.input, {});
  n.hand = XCreateFontCursor(x.dpy, XC_hand2);

  x.windows[n.visual] = [this](const XEvent& e) {
    // Exposures come in series; `count` is 0 on the last, so one full repaint serves them all.
    if (e.type == Expose && e.xexpose.count == 0) native_->Repaint();
    if (e.type == ClientMessage &&
        static_cast<Atom>(e.xclient.data.l[0]) == native_->x->atom("WM_DELETE_WINDOW") &&
        events_.CloseRequested)
      events_.CloseRequested();
  };
  x.windows[n.input] = [this](const XEvent& e) {
    // Events carry window pixels, while the tracker gets them divided by the scale: pixel 300 at
    // scale 1.5 becomes 200. `HitMath::Find` takes the pixels and the scale itself.
    double s = Scale();
    auto at = [&](int px, int py) { return HitMath::Find(targets_, px, py, s); };
    switch (e.type) {
      case MotionNotify:
      case EnterNotify: {
        int px = e.type == MotionNotify ? e.xmotion.x : e.xcrossing.x;
        int py = e.type == MotionNotify ? e.xmotion.y : e.xcrossing.y;
        auto target = at(px, py);
        bool hand = false;
        if (target)
          for (const auto& t : targets_)
            if (t.Id == *target) {
              hand = t.Hand;
              break;
            }
        // The cursor is touched only when it changes, not on every motion event.
        if (hand != native_->handShown) {
          if (hand)
            XDefineCursor(native_->x->dpy, native_->input, native_->hand);
          else
            XUndefineCursor(native_->x->dpy, native_->input);
          native_->handShown = hand;
        }
        Raise(tracker_.Move(target, px / s, py / s));
        break;
      }
      case ButtonPress:
        // A press only notes its target; what follows from it is raised at the release, through
        // `Up`.
        if (e.xbutton.button == Button1) tracker_.Pressed = at(e.xbutton.x, e.xbutton.y);
        // Buttons 6 and 7 are the horizontal wheel: left and right.
        else if (e.xbutton.button == 6 && events_.Swipe)
          events_.Swipe(-120);
        else if (e.xbutton.button == 7 && events_.Swipe)
          events_.Swipe(120);
        break;
      case ButtonRelease:
        if (e.xbutton.button == Button1)
          Raise(tracker_.Up(at(e.xbutton.x, e.xbutton.y), e.xbutton.x / s, e.xbutton.y / s));
        break;
      case LeaveNotify:
        // Another client's grab also sends a leave notice, though the pointer has not moved; such
        // modes are ignored.
        if (e.xcrossing.mode == NotifyNormal) Raise(tracker_.Leave());
        break;
      default:
        break;
    }
  };
  // A new Xft.dpi arrives as a change of the root's resources; a
  // compositing manager that starts or stops, as a new owner of its selection.
  x.addRootEvents(PropertyChangeMask);
  if (x.xfixes) {
    // On screen 0 the selection is named `_NET_WM_CM_S0`.
    n.compositorAtom = x.atom(("_NET_WM_CM_S" + std::to_string(x.screen)).c_str());
    XFixesSelectSelectionInput(x.dpy, x.root, n.compositorAtom,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }
  // Asked after the notices were selected, so a manager that starts in between is not missed. With
  // none running, the window is cut to nothing until a first frame comes.
  n.FollowCompositor();
  n.rootListener = x.listenRoot([this](const XEvent& e) {
    auto& n = *native_;
    if (e.type == PropertyNotify && e.xproperty.atom == n.x->atom("RESOURCE_MANAGER") &&
        !applying_ && events_.DpiChanged)
      events_.DpiChanged();
    if (n.x->xfixes && e.type == n.x->xfixesEvent + XFixesSelectionNotify &&
        reinterpret_cast<const XFixesSelectionNotifyEvent&>(e).selection == n.compositorAtom)
      n.FollowCompositor();
  });
  XFlush(x.dpy);
}

// Can be called again, as the destructor does: the timer is stopped each time, and the rest is
// skipped once the handles are zero.
void IslandWindow::Destroy() {
  auto& n = *native_;
  if (frameTimer_) frameTimer_->Stop();
  if (!n.visual) return;
  auto& x = *n.x;
  x.unlisten(n.rootListener);
  n.FreeImage();
  for (Window w : {n.input, n.visual}) {
    // The handlers capture `this`, so they are taken out before the window goes.
    x.windows.erase(w);
    x.own.erase(w);
    XDestroyWindow(x.dpy, w);
  }
  n.input = n.visual = 0;
  if (n.gc) XFreeGC(x.dpy, n.gc);
  if (n.colormap) XFreeColormap(x.dpy, n.colormap);
  if (n.hand) XFreeCursor(x.dpy, n.hand);
  n.gc = nullptr;
  n.colormap = 0;
  n.hand = 0;
  XFlush(x.dpy);
}

std::uint64_t IslandWindow::VisualHandle() const {
  return native_->visual;
}
std::uint64_t IslandWindow::InputHandle() const {
  return native_->input;
}

void IslandWindow::MoveWindows(const RectI& r) {
  auto& n = *native_;
  if (!n.visual) return;
  // X refuses a window of zero width or height. Both windows get the same rectangle, so a position
  // in one is the same position in the other.
  unsigned w = static_cast<unsigned>(std::max(1, r.Width())),
           h = static_cast<unsigned>(std::max(1, r.Height()));
  XMoveResizeWindow(n.x->dpy, n.visual, r.Left, r.Top, w, h);
  XMoveResizeWindow(n.x->dpy, n.input, r.Left, r.Top, w, h);
}

// Without a window the rate known so far is kept.
double IslandWindow::RefreshRateUnder(const RectI& bounds) {
  return native_->visual ? DesktopFacts::RefreshRate({native_->x->dpy}, bounds) : refresh_;
}

void IslandWindow::SetVisible(bool visible) {
  if (visible == visible_) return;
  auto& n = *native_;
  // Kept even before the windows exist, and set ahead of `UpdateInputVisibility`, which reads it.
  visible_ = visible;
  if (!n.visual) return;
  if (visible) {
    XMapRaised(n.x->dpy, n.visual);
    // After the visual window, because each is mapped at the top and the input window has to end
    // above it.
    UpdateInputVisibility();
    if (host_) Invalidate();
  } else {
    // The input window goes first, so no click lands on a picture already gone. The frame timer
    // stops, and the tracker is told that the pointer left.
    XUnmapWindow(n.x->dpy, n.input);
    n.inputMapped = false;
    XUnmapWindow(n.x->dpy, n.visual);
    if (frameTimer_) frameTimer_->Stop();
    Raise(tracker_.Leave());
  }
  XFlush(n.x->dpy);
}

// False when the window is hidden or the server refuses, for example because `under` no longer
// exists.
bool IslandWindow::RaiseToTop(std::optional<std::uint64_t> under) {
  auto& n = *native_;
  if (!visible_ || !n.visual) return false;
  XErrorTrap trap(n.x->dpy);
  auto place = [&](Window w) {
    if (under) {
      XWindowChanges changes{};
      changes.sibling = static_cast<Window>(*under);
      changes.stack_mode = Below;
      XConfigureWindow(n.x->dpy, w, CWSibling | CWStackMode, &changes);
    } else {
      XRaiseWindow(n.x->dpy, w);
    }
  };
  // The window placed last ends higher in both cases: raised, it is on top; put directly beneath
  // `under`, it pushes the visual window one place down. The input window therefore comes second.
  place(n.visual);
  if (n.inputMapped) place(n.input);
  return !trap.Failed();
}

void IslandWindow::UpdateRegion() {
  auto& n = *native_;
  if (!n.input) return;
  // The region is set before the window may be mapped, so it never appears with an outdated one.
  // `Recheck` comes last, because a target can move under a pointer that stays still, which brings
  // no motion event.
  n.SetInputShape(n.input, HitMath::Pixels(targets_, Scale()));
  UpdateInputVisibility();
  Recheck();
  XFlush(n.x->dpy);
}

bool IslandWindow::InputShown() const {
  return native_->inputMapped;
}

void IslandWindow::UpdateInputVisibility() {
  auto& n = *native_;
  // With no targets the input window is unmapped altogether, not just shaped to nothing.
  bool wanted = visible_ && !targets_.empty();
  if (wanted == n.inputMapped) return;
  // Set before `Raise`, so that a callback asking `InputShown` gets the new state.
  n.inputMapped = wanted;
  if (!wanted) {
    XUnmapWindow(n.x->dpy, n.input);
    Raise(tracker_.Leave());
  } else {
    XMapRaised(n.x->dpy, n.input);
  }
}

bool IslandWindow::Recheck() {
  auto& n = *native_;
  if (!visible_ || !n.inputMapped || !placement_) return false;
  Window rootBack = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned buttons = 0;
  // False when the pointer is on another screen.
  if (!XQueryPointer(n.x->dpy, n.x->root, &rootBack, &child, &rootX, &rootY, &winX, &winY,
                     &buttons))
    return false;
  std::optional<std::int32_t> target;
  double px = rootX, py = rootY;
  // `child` is the root's child under the pointer. Only when it is the input window are root
  // coordinates turned into window ones: root x 1000 with the window at 900 gives 100, or 50 at
  // scale 2. Otherwise there is no target.
  if (child == n.input) {
    px = rootX - placement_->Window.Left;
    py = rootY - placement_->Window.Top;
    target = HitMath::Find(targets_, static_cast<int>(px), static_cast<int>(py), Scale());
  }
  auto events = tracker_.Recheck(target, px / Scale(), py / Scale());
  Raise(events);
  return !events.empty();
}

void IslandWindow::Present(const rig::comp::Pixels& frame, rig::comp::RowSpan changed) {
  // Counts each frame given, even one that turns out to change no pixel and sends nothing.
  ++frames_;
  native_->Show(frame, changed, presentColumns_, presentBoxes_);
}

void IslandWindow::ShowPieces(const std::vector<Piece>& pieces) {
  native_->ShowPieces(pieces);
}

}  // namespace oskel::island
