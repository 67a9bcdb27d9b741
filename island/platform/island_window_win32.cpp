#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/under_wine.h"
#include "island/desktop/desktop_facts.h"
#include "island/platform/island_window.h"
#include "island/platform/win_native_win32.h"

namespace oskel::island {
namespace {

constexpr const wchar_t* kVisualClass = L"OskelIsland";
constexpr const wchar_t* kInputClass = L"OskelIslandInput";

// Layered, click-through, topmost, never activated, not on the taskbar. The
// picture comes with UpdateLayeredWindow, so the window keeps its
// redirection bitmap and has no constant alpha of its own.
constexpr DWORD kVisualStyle =
    WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE;
constexpr DWORD kInputStyle =
    WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOREDIRECTIONBITMAP | WS_EX_NOACTIVATE;
// Where a window without a redirection bitmap still draws (Wine paints it
// black, hiding whatever lies beneath), the input window is layered
// instead, practically invisible at alpha 1 yet hit-testable.
constexpr DWORD kLayeredInputStyle =
    WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE;
constexpr UINT kMoveFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
constexpr UINT kStackFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE;

// The system decides: an installed copy clears the developer variables, so
// the variable only lets a development build try the layered window on
// Windows.
bool layeredInput() {
  static const bool layered = [] {
    if (base::runningUnderWine()) return true;
    const char* v = std::getenv("OSKEL_INPUT_WINDOW");
    return v != nullptr && std::strcmp(v, "layered") == 0;
  }();
  return layered;
}

// The layered window's edges fall on multiples of this many pixels.
constexpr int kGrain = 32;

// Rows of premultiplied BGRA pixels, most of them transparent: blocks of
// pixels are looked at together, which the compiler does in a few wide steps.
constexpr int kBlock = 16;

bool Clear(const std::uint32_t* p) {
  std::uint32_t any = 0;
  for (int i = 0; i < kBlock; ++i) any |= p[i];
  return (any >> 24) == 0;
}

// The first pixel of the columns [from, to) of a row that is not fully
// transparent; `to` when none is.
int FirstVisible(const std::uint32_t* row, int from, int to) {
  while (from + kBlock <= to && Clear(row + from)) from += kBlock;
  while (from < to && (row[from] >> 24) == 0) ++from;
  return from;
}

// One past the last pixel of the columns [from, to) of a row that is not
// fully transparent; `from` when none is.
int EndVisible(const std::uint32_t* row, int from, int to) {
  while (to - kBlock >= from && Clear(row + to - kBlock)) to -= kBlock;
  while (to > from && (row[to - 1] >> 24) == 0) --to;
  return to;
}

// The columns [first, end) of a row from its first to its last pixel that
// is not fully transparent; {0, 0} when none is.
std::pair<int, int> VisibleColumns(const std::uint32_t* row, int width) {
  int first = FirstVisible(row, 0, width);
  if (first == width) return {0, 0};
  return {first, EndVisible(row, first, width)};
}

// The same for a row that had the visible columns `was` and has changed
// since only in the columns [left, right): only they are read, and what lies
// between them and a visible pixel on either side that did not change.
std::pair<int, int> VisibleColumnsAfter(const std::uint32_t* row, std::pair<int, int> was, int left,
                                        int right) {
  auto [f, e] = was;
  bool any = f < e;
  int first;
  if (any && f < left) {
    first = f;  // a visible pixel left of the change, nothing before it
  } else {
    // Nothing left of the change shows: the first visible pixel is in it, or
    // the first that showed right of it, if any did.
    first = FirstVisible(row, left, right);
    if (first == right) {
      if (any && f >= right)
        first = f;
      else if (any && e > right)
        first = FirstVisible(row, right, e);
      else
        return {0, 0};
    }
  }
  int end;
  if (any && e > right) {
    end = e;
  } else {
    end = EndVisible(row, std::max(left, first), right);
    if (end == std::max(left, first)) {
      if (any && e <= left)
        end = e;
      else
        end = EndVisible(row, first, left);
    }
  }
  return {first, end};
}
int lowSigned(LPARAM v) {
  return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(v)));
}
int highSigned(LPARAM v) {
  return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(v)));
}

}  // namespace

struct IslandWindow::Native {
  HWND visual = nullptr, input = nullptr;
  win::Handler visualHandler, inputHandler;
  // Looks for the pointer again while the system sends no leave notice for
  // a pointer counted over a target.
  std::shared_ptr<common::DispatcherQueueTimer> untracked;

  // Whether the system now sends a leave notice when the pointer leaves the
  // input window, asking for one if not. It is asked for the truth each
  // time: it grants a request only while it sees the pointer over the
  // window, and one it did not grant still succeeds. (Windows then sends
  // the leave at once; Wine sends nothing, and under Wine the system's view
  // of the pointer can trail the move that reached the window by a second.)
  bool Track() {
    if (!input) return false;
    auto tracked = [&] {
      TRACKMOUSEEVENT query{};
      query.cbSize = sizeof query;
      query.dwFlags = TME_QUERY;
      return ::TrackMouseEvent(&query) && (query.dwFlags & TME_LEAVE) && query.hwndTrack == input;
    };
    if (tracked()) return true;
    TRACKMOUSEEVENT tme{};
    tme.cbSize = sizeof tme;
    tme.dwFlags = TME_LEAVE;
    tme.hwndTrack = input;
    tme.dwHoverTime = 0;
    return ::TrackMouseEvent(&tme) && tracked();
  }

  // The picture the window shows: a top-down 32-bit DIB section in a memory
  // DC, premultiplied BGRA as the renderer writes it.
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ previous = nullptr;
  std::uint8_t* bits = nullptr;
  int width = 0, height = 0;
  bool shown = false;  // the window holds the picture

  // The layered window covers only the part of the island that the picture
  // shows (`placed`, in the island's pixels), not the island's whole
  // rectangle (`island`, on the screen): the system's work for every update
  // grows with the layered window's size, and under Wine by far the most
  // (it copies the whole window's pixels twice, reads every pixel to cut the
  // window's shape and has the compositing manager draw the whole window
  // again). `visible` holds the columns of each row that are not fully
  // transparent.
  RectI island{0, 0, 1, 1};
  RectI placed;
  std::vector<std::pair<int, int>> visible;

  void FreePicture() {
    if (dc && previous) ::SelectObject(dc, previous);
    if (dib) ::DeleteObject(dib);
    if (dc) ::DeleteDC(dc);
    dc = nullptr, dib = nullptr, previous = nullptr, bits = nullptr;
    width = height = 0;
    shown = false;
    visible.clear();
  }

  bool MakePicture(int w, int h) {
    if (dib && w == width && h == height) return true;
    FreePicture();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down, as the renderer's rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = ::CreateCompatibleDC(nullptr);
    void* at = nullptr;
    dib = dc ? ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &at, nullptr, 0) : nullptr;
    if (!dib || !at) {
      FreePicture();
      return false;
    }
    previous = ::SelectObject(dc, dib);
    bits = static_cast<std::uint8_t*>(at);
    width = w, height = h;
    visible.assign(static_cast<std::size_t>(h), {0, 0});
    return true;
  }

  const std::uint32_t* Row(int y) const {
    return reinterpret_cast<const std::uint32_t*>(bits +
                                                  static_cast<std::ptrdiff_t>(y) * width * 4);
  }

  // The visible columns of the rows [top, bottom) of the picture, read anew.
  void Measure(int top, int bottom) {
    for (int y = top; y < bottom; ++y)
      visible[static_cast<std::size_t>(y)] = VisibleColumns(Row(y), width);
  }

  // The same after only the pixels of `box` changed since they were read.
  void MeasureWithin(const RectI& box) {
    for (int y = box.Top; y < box.Bottom; ++y) {
      auto& v = visible[static_cast<std::size_t>(y)];
      v = VisibleColumnsAfter(Row(y), v, box.Left, box.Right);
    }
  }

  // The box of the picture the window covers: every visible pixel, rounded
  // out to a grain so that small motions keep the window's size (a new size
  // costs a new surface); one pixel at the corner when nothing shows.
  RectI Covered() const {
    int left = width, top = height, right = 0, bottom = 0;
    for (int y = 0; y < height; ++y) {
      auto [first, end] = visible[static_cast<std::size_t>(y)];
      if (first >= end) continue;
      left = std::min(left, first), right = std::max(right, end);
      top = std::min(top, y), bottom = y + 1;
    }
    if (right <= left) return {0, 0, 1, 1};
    auto down = [](int v) { return v / kGrain * kGrain; };
    auto up = [](int v, int most) { return std::min(most, (v + kGrain - 1) / kGrain * kGrain); };
    return {down(left), down(top), up(right, width), up(bottom, height)};
  }

  // Puts the changed rows into the picture and hands the window the box of
  // pixels that differ from what it shows, moving and sizing it to what the
  // picture covers when that changed.
  // Only `columns` of the changed rows are looked at, or with `boxes` only
  // they: the window is given the box that holds every pixel that differed.
  void Show(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
            rig::comp::ColumnSpan columns, const std::vector<rig::comp::PixelBox>* boxes) {
    if (!visual || frame.Width <= 0 || frame.Height <= 0 || !frame.Bgra) return;
    if (!MakePicture(frame.Width, frame.Height)) return;
    bool whole = !shown;
    if (whole) changed = {0, frame.Height};
    changed.Top = std::max(changed.Top, 0);
    changed.Bottom = std::min(changed.Bottom, frame.Height);
    if (changed.Empty()) return;
    auto stride = static_cast<std::ptrdiff_t>(frame.Width) * 4;
    ::GdiFlush();  // the DIB's memory is ours again
    RectI box;
    auto take = [&](const RectI& r) { Take(r, box); };
    if (whole) {
      box = CopyChanged(bits, stride, frame, changed, true);
      Measure(changed.Top, changed.Bottom);
    } else if (!boxes) {
      take(CopyChanged(bits, stride, frame, changed, false, columns));
    } else {
      for (const rig::comp::PixelBox& b : *boxes) {
        rig::comp::RowSpan rows{std::max({b.Top, changed.Top, 0}),
                                std::min({b.Bottom, changed.Bottom, frame.Height})};
        if (rows.Empty() || b.Empty()) continue;
        take(CopyChanged(bits, stride, frame, rows, false, b.Columns()));
      }
    }
    Update(box, whole);
  }

  // The pieces of a frame that follows the one shown, at its size.
  void ShowPieces(const std::vector<rig::CompositionTarget::Piece>& pieces) {
    if (!visual || !bits || !shown) return;
    ::GdiFlush();  // the DIB's memory is ours again
    RectI box;
    for (const auto& piece : pieces)
      Take(CopyChangedPiece(bits, static_cast<std::ptrdiff_t>(width) * 4, width, height, piece),
           box);
    Update(box, false);
  }

  // The box `r` of the picture was just copied: it is measured, while the
  // rest of its rows still holds what was measured before, and joins `box`.
  void Take(const RectI& r, RectI& box) {
    if (r.Bottom <= r.Top) return;
    MeasureWithin(r);
    box = box.Bottom <= box.Top
              ? r
              : RectI{std::min(box.Left, r.Left), std::min(box.Top, r.Top),
                      std::max(box.Right, r.Right), std::max(box.Bottom, r.Bottom)};
  }

  // The window shows the picture again, where `box` of it changed.
  void Update(const RectI& box, bool whole) {
    if (box.Bottom <= box.Top) return;
    RectI cover = Covered();
    bool moved = whole || !(cover == placed);
    // A changed pixel outside an unmoved cover was transparent and still is.
    RECT dirty{std::max(box.Left, cover.Left) - cover.Left,
               std::max(box.Top, cover.Top) - cover.Top,
               std::min(box.Right, cover.Right) - cover.Left,
               std::min(box.Bottom, cover.Bottom) - cover.Top};
    if (!moved && (dirty.right <= dirty.left || dirty.bottom <= dirty.top)) return;
    POINT at{island.Left + cover.Left, island.Top + cover.Top};
    SIZE size{cover.Width(), cover.Height()};
    POINT source{cover.Left, cover.Top};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UPDATELAYEREDWINDOWINFO info{};
    info.cbSize = sizeof info;
    info.pptDst = &at;
    info.psize = &size;
    info.hdcSrc = dc;
    info.pptSrc = &source;
    info.pblend = &blend;
    info.dwFlags = ULW_ALPHA;
    info.prcDirty = moved ? nullptr : &dirty;
    bool ok = ::UpdateLayeredWindowIndirect(visual, &info) != FALSE;
    if (!ok && info.prcDirty) {
      info.prcDirty = nullptr;  // some systems take only the whole picture
      ok = ::UpdateLayeredWindowIndirect(visual, &info) != FALSE;
    }
    shown = ok;
    if (ok) placed = cover;
  }
};

IslandWindow::IslandWindow(DisplayConnection& connection, common::DispatcherQueue& queue,
                           Events events)
    : connection_(connection),
      queue_(queue),
      events_(std::move(events)),
      native_(std::make_unique<Native>()) {}

IslandWindow::~IslandWindow() {
  Destroy();
}

void IslandWindow::Create() {
  auto& n = *native_;
  if (n.visual) return;
  win::RegisterClassOnce(kVisualClass);
  win::RegisterClassOnce(kInputClass, win::SystemCursor(IDC_ARROW));

  n.visualHandler = [this](UINT message, WPARAM, LPARAM, LRESULT& result) {
    switch (message) {
      case WM_CLOSE:  // the owner decides; the window stays
        if (events_.CloseRequested) events_.CloseRequested();
        result = 0;
        return true;
      case WM_MOUSEACTIVATE:
        result = MA_NOACTIVATE;
        return true;
      case WM_NCHITTEST:
        result = HTTRANSPARENT;
        return true;
      case WM_DPICHANGED:  // placement decides the rectangle, not the system
        if (!applying_ && events_.DpiChanged) events_.DpiChanged();
        result = 0;
        return true;
      default:
        return false;
    }
  };
  n.inputHandler = [this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    auto& n = *native_;
    double s = Scale();
    int x = lowSigned(lParam), y = highSigned(lParam);
    auto target = [&] { return HitMath::Find(targets_, x, y, s); };
    switch (message) {
      case WM_ERASEBKGND:
        result = 1;
        return true;
      case WM_SETCURSOR: {
        POINT at{};
        if (!::GetCursorPos(&at) || !::ScreenToClient(n.input, &at)) return false;
        auto hit = HitMath::Find(targets_, at.x, at.y, s);
        if (!hit) return false;
        auto first = std::find_if(targets_.begin(), targets_.end(),
                                  [&](const HitTarget& t) { return t.Id == *hit; });
        if (first == targets_.end() || !first->Hand) return false;
        ::SetCursor(win::SystemCursor(IDC_HAND));
        result = TRUE;
        return true;
      }
      case WM_MOUSEACTIVATE:
        result = MA_NOACTIVATE;
        return true;
      case WM_MOUSEMOVE:
        Raise(tracker_.Move(target(), x / s, y / s));
        KeepTracking();
        result = 0;
        return true;
      case WM_LBUTTONDOWN:  // not captured: a release elsewhere never comes
        tracker_.Pressed = target();
        result = 0;
        return true;
      case WM_LBUTTONUP:
        Raise(tracker_.Up(target(), x / s, y / s));
        result = 0;
        return true;
      case WM_MOUSEHWHEEL:
        if (events_.Swipe) events_.Swipe(static_cast<short>(HIWORD(wParam)));
        result = 0;
        return true;
      case WM_MOUSELEAVE:
        Raise(tracker_.Leave());
        result = 0;
        return true;
      default:
        return false;
    }
  };
  n.visual = win::Create(kVisualStyle, kVisualClass, L"Oskel", WS_POPUP, 0, 0, 1, 1, nullptr,
                         &n.visualHandler);
  bool layered = layeredInput();
  try {
    n.input = win::Create(layered ? kLayeredInputStyle : kInputStyle, kInputClass, L"Oskel input",
                          WS_POPUP, 0, 0, 1, 1, n.visual, &n.inputHandler);
  } catch (...) {
    ::DestroyWindow(n.visual);
    n.visual = nullptr;
    throw;
  }
  if (layered) ::SetLayeredWindowAttributes(n.input, 0, 1, LWA_ALPHA);
}

void IslandWindow::Destroy() {
  auto& n = *native_;
  if (frameTimer_) frameTimer_->Stop();
  if (n.untracked) n.untracked->Stop();
  if (n.input) ::DestroyWindow(n.input);
  if (n.visual) ::DestroyWindow(n.visual);
  n.input = n.visual = nullptr;
  n.FreePicture();
}

std::uint64_t IslandWindow::VisualHandle() const {
  return win::HandleOf(native_->visual);
}
std::uint64_t IslandWindow::InputHandle() const {
  return win::HandleOf(native_->input);
}

void IslandWindow::MoveWindows(const RectI& r) {
  auto& n = *native_;
  if (!n.visual) return;
  n.island = r;
  // A shown picture of the island's size keeps its cover, which moves with
  // the island (a still tree draws no new frame to move it); else the
  // window takes the whole rectangle until a picture comes.
  if (n.shown && r.Width() == n.width && r.Height() == n.height)
    ::SetWindowPos(n.visual, nullptr, r.Left + n.placed.Left, r.Top + n.placed.Top,
                   n.placed.Width(), n.placed.Height(), kMoveFlags);
  else
    ::SetWindowPos(n.visual, nullptr, r.Left, r.Top, r.Width(), r.Height(), kMoveFlags);
  ::SetWindowPos(n.input, nullptr, r.Left, r.Top, r.Width(), r.Height(), kMoveFlags);
}

double IslandWindow::RefreshRateUnder(const RectI& bounds) {
  return native_->visual ? DesktopFacts::RefreshRate({}, bounds) : refresh_;
}

void IslandWindow::SetVisible(bool visible) {
  if (visible == visible_) return;
  auto& n = *native_;
  visible_ = visible;
  if (!n.visual) return;
  if (visible) {
    ::ShowWindow(n.visual, SW_SHOWNOACTIVATE);
    ::SetWindowPos(n.visual, HWND_TOPMOST, 0, 0, 0, 0, kStackFlags);
    UpdateInputVisibility();
    if (host_) Invalidate();
  } else {
    ::ShowWindow(n.input, SW_HIDE);
    ::ShowWindow(n.visual, SW_HIDE);
    if (frameTimer_) frameTimer_->Stop();
    Raise(tracker_.Leave());
  }
}

bool IslandWindow::RaiseToTop(std::optional<std::uint64_t> under) {
  auto& n = *native_;
  if (!visible_ || !n.visual) return false;
  HWND after = under ? win::WindowOf(*under) : HWND_TOPMOST;
  bool ok = ::SetWindowPos(n.visual, after, 0, 0, 0, 0, kStackFlags) != FALSE;
  if (!::IsWindowVisible(n.input)) return ok;
  bool inputOk = ::SetWindowPos(n.input, after, 0, 0, 0, 0, kStackFlags) != FALSE;
  return ok && inputOk;
}

void IslandWindow::UpdateRegion() {
  auto& n = *native_;
  if (!n.input) return;
  HRGN total = ::CreateRectRgn(0, 0, 0, 0);
  for (const auto& r : HitMath::Pixels(targets_, Scale())) {
    HRGN one = ::CreateRectRgn(r.Left, r.Top, r.Right, r.Bottom);
    ::CombineRgn(total, total, one, RGN_OR);
    ::DeleteObject(one);
  }
  // The system owns a region it took; a refused one stays ours.
  if (!::SetWindowRgn(n.input, total, FALSE)) ::DeleteObject(total);
  UpdateInputVisibility();
  Recheck();
}

bool IslandWindow::InputShown() const {
  return native_->input && ::IsWindowVisible(native_->input);
}

void IslandWindow::UpdateInputVisibility() {
  auto& n = *native_;
  bool wanted = visible_ && !targets_.empty();
  if (wanted == (::IsWindowVisible(n.input) != FALSE)) return;
  if (!wanted) {
    ::ShowWindow(n.input, SW_HIDE);
    Raise(tracker_.Leave());
  } else {
    ::SetWindowPos(n.input, HWND_TOPMOST, 0, 0, 0, 0, kStackFlags | SWP_SHOWWINDOW);
  }
}

bool IslandWindow::Recheck() {
  auto& n = *native_;
  if (!visible_ || !n.input || !::IsWindowVisible(n.input)) return false;
  POINT at{};
  if (!::GetCursorPos(&at)) return false;
  std::optional<std::int32_t> target;
  POINT client = at;
  bool converted = false;
  if (::WindowFromPoint(at) == n.input && ::ScreenToClient(n.input, &client)) {
    converted = true;
    target = HitMath::Find(targets_, client.x, client.y, Scale());
  }
  POINT p = converted ? client : at;
  auto events = tracker_.Recheck(target, p.x / Scale(), p.y / Scale());
  Raise(events);
  if (events.empty()) return false;
  KeepTracking();
  return true;
}

void IslandWindow::KeepTracking() {
  auto& n = *native_;
  if (!tracker_.Current || n.Track()) {
    if (n.untracked) n.untracked->Stop();
    return;
  }
  // Counted over a target with no leave notice to come: the pointer is
  // looked for until the notice is granted or the pointer is seen gone.
  if (!n.untracked) {
    n.untracked = queue_.CreateTimer();
    n.untracked->SetInterval(0.25);
    n.untracked->SetRepeating(true);
    n.untracked->SetTick([this] {
      auto& n = *native_;
      if (!tracker_.Current || !InputShown()) {
        n.untracked->Stop();
        return;
      }
      // A recheck that raised anything has asked for the notice already.
      if (!Recheck()) KeepTracking();
    });
  }
  if (!n.untracked->Running()) n.untracked->Start();
}

void IslandWindow::Present(const rig::comp::Pixels& frame, rig::comp::RowSpan changed) {
  ++frames_;
  native_->Show(frame, changed, presentColumns_, presentBoxes_);
}

void IslandWindow::ShowPieces(const std::vector<Piece>& pieces) {
  native_->ShowPieces(pieces);
}

}  // namespace oskel::island
