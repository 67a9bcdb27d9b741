#include "island/platform/island_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/current_thread.h"

// What both systems' island windows do alike: the hit targets and the
// pointer events they give, and the pacing of the frames they present.
namespace oskel::island {

void IslandWindow::Apply(const PlacementDecision& decision) {
  bool scaleChanged = !placement_ || std::abs(placement_->Scale - decision.Scale) > 1e-6;
  bool moved = !placement_ || placement_->Window != decision.Window;
  placement_ = decision;
  const RectI& r = decision.Window;
  if (moved) {
    // A DPI notice that the move itself brings is not a change to follow.
    struct Applying {
      bool& flag;
      explicit Applying(bool& f) : flag(f) { flag = true; }
      ~Applying() { flag = false; }
    } applying(applying_);
    MoveWindows(r);
  }
  refresh_ = RefreshRateUnder(decision.Display.Bounds);
  if (host_) host_->Resize(r.Width(), r.Height(), decision.Scale);
  UpdateRegion();
  if (scaleChanged && events_.ScaleChanged) events_.ScaleChanged();
  if (host_) Invalidate();
}

namespace {

// Most of a changed row is alike on either side of what moved: it is
// compared a block of pixels at a time, which the compiler does in a few
// wide steps, before the pixels of the block that differs one by one.
constexpr int kBlock = 16;

bool Alike(const std::uint32_t* a, const std::uint32_t* b) {
  std::uint32_t differ = 0;
  for (int i = 0; i < kBlock; ++i) differ |= a[i] ^ b[i];
  return differ == 0;
}

// The rows and columns of `box` in `held` take the pixels of `source`,
// whose rows are `sourceStride` bytes apart and whose first pixel is the
// box's top left; gives the box of those that differed.
RectI CopyDiffering(std::uint8_t* held, std::ptrdiff_t stride, const std::uint8_t* source,
                    std::ptrdiff_t sourceStride, const rig::comp::PixelBox& box) {
  int left = box.Right, right = box.Left, top = box.Bottom, bottom = box.Top;
  const int from = box.Left, to = box.Right;
  for (int y = box.Top; y < box.Bottom; ++y) {
    // `next` is the row's pixel at `from`, `shown` the held row's.
    auto* shown =
        reinterpret_cast<std::uint32_t*>(held + static_cast<std::ptrdiff_t>(y) * stride) + from;
    const auto* next = reinterpret_cast<const std::uint32_t*>(
        source + static_cast<std::ptrdiff_t>(y - box.Top) * sourceStride);
    const int n = to - from;
    int first = 0;
    while (first + kBlock <= n && Alike(shown + first, next + first)) first += kBlock;
    while (first < n && shown[first] == next[first]) ++first;
    if (first == n) continue;
    int last = n - 1;
    while (last + 1 - kBlock > first && Alike(shown + last + 1 - kBlock, next + last + 1 - kBlock))
      last -= kBlock;
    while (last > first && shown[last] == next[last]) --last;
    left = std::min(left, from + first), right = std::max(right, from + last + 1);
    top = std::min(top, y), bottom = y + 1;
    // The pixels either side of the differing run are the same already.
    std::memcpy(shown + first, next + first, static_cast<std::size_t>(last + 1 - first) * 4);
  }
  if (bottom <= top) return {};
  return {left, top, right, bottom};
}

}  // namespace

RectI IslandWindow::CopyChanged(std::uint8_t* held, std::ptrdiff_t stride,
                                const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                                bool whole, rig::comp::ColumnSpan columns) {
  if (whole) {
    for (int y = changed.Top; y < changed.Bottom; ++y)
      std::memcpy(held + static_cast<std::ptrdiff_t>(y) * stride, frame.Row(y),
                  static_cast<std::size_t>(frame.Width) * 4);
    if (changed.Empty()) return {};
    return {0, changed.Top, frame.Width, changed.Bottom};
  }
  const int from = std::clamp(columns.Left, 0, frame.Width),
            to = std::clamp(columns.Right, from, frame.Width);
  const rig::comp::PixelBox box{from, changed.Top, to, changed.Bottom};
  if (box.Empty()) return {};
  return CopyDiffering(held, stride, frame.Row(changed.Top) + static_cast<std::ptrdiff_t>(from) * 4,
                       static_cast<std::ptrdiff_t>(frame.Width) * 4, box);
}

RectI IslandWindow::CopyChangedPiece(std::uint8_t* held, std::ptrdiff_t stride, int width,
                                     int height, const Piece& piece) {
  const rig::comp::PixelBox& b = piece.Box;
  if (b.Empty() || b.Left < 0 || b.Top < 0 || b.Right > width || b.Bottom > height ||
      piece.Picture.Width != b.Right - b.Left || piece.Picture.Height != b.Bottom - b.Top ||
      !piece.Picture.Bgra)
    return {};
  return CopyDiffering(held, stride, piece.Picture.Row(0),
                       static_cast<std::ptrdiff_t>(piece.Picture.Width) * 4, b);
}

std::vector<RectI> IslandWindow::CopyChangedBoxes(std::uint8_t* held, std::ptrdiff_t stride,
                                                  const rig::comp::Pixels& frame,
                                                  const std::vector<rig::comp::PixelBox>& boxes) {
  std::vector<RectI> differed;
  for (const rig::comp::PixelBox& b : boxes) {
    rig::comp::RowSpan rows{std::max(b.Top, 0), std::min(b.Bottom, frame.Height)};
    if (rows.Empty() || b.Empty()) continue;
    RectI box = CopyChanged(held, stride, frame, rows, false, b.Columns());
    if (box.Bottom > box.Top) differed.push_back(box);
  }
  return differed;
}

double IslandWindow::Scale() const {
  return placement_ ? placement_->Scale : 1.0;
}
void IslandWindow::SetHitTargets(std::vector<HitTarget> targets) {
  targets_ = std::move(targets);
  UpdateRegion();
  Raise(tracker_.Retarget(targets_));
}

void IslandWindow::Raise(const PointerTracker::Events& events) {
  if (!events_.Pointer) return;
  for (const auto& e : events) events_.Pointer(e);
}

void IslandWindow::PresentWithin(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                                 rig::comp::ColumnSpan columns) {
  presentColumns_ = columns;
  Present(frame, changed);
  presentColumns_ = rig::comp::ColumnSpan::All();
}

std::vector<RectI> IslandWindow::CopyChangedPieces(std::uint8_t* held, std::ptrdiff_t stride,
                                                   int width, int height,
                                                   const std::vector<Piece>& pieces) {
  std::vector<RectI> sent;
  for (const Piece& piece : pieces) {
    RectI box = CopyChangedPiece(held, stride, width, height, piece);
    if (box.Bottom > box.Top) sent.push_back(box);
  }
  return sent;
}

void IslandWindow::PresentPieces(const std::vector<Piece>& pieces) {
  ++frames_;
  ShowPieces(pieces);
}

void IslandWindow::PresentBoxes(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                                rig::comp::ColumnSpan columns,
                                const std::vector<rig::comp::PixelBox>& boxes) {
  presentBoxes_ = &boxes;
  PresentWithin(frame, changed, columns);
  presentBoxes_ = nullptr;
}

void IslandWindow::Attach(rig::CompositionHost& host, std::function<double()> clock) {
  host_ = &host;
  clock_ = clock ? std::move(clock) : [this] { return queue_.Now(); };
  if (!frameTimer_) {
    frameTimer_ = queue_.CreateTimer();
    frameTimer_->SetRepeating(false);
    frameTimer_->SetTick([this] {
      double cpu0 = base::currentThreadCpuSeconds();
      auto t0 = std::chrono::steady_clock::now();
      int before = frames_;
      Draw();
      // A frame that showed what the one before did was not drawn.
      if (events_.Drew && frames_ != before)
        events_.Drew(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                     base::currentThreadCpuSeconds() - cpu0);
    });
  }
  if (placement_)
    host.Resize(placement_->Window.Width(), placement_->Window.Height(), placement_->Scale);
}

void IslandWindow::Invalidate() {
  // A moving tree's next frame, armed to come within a frame's time, shows
  // the change as well as one drawn now would.
  if (host_ && visible_ && Presenting() && rig::FramePacing::Covers(due_, clock_())) return;
  Draw();
}

bool IslandWindow::Presenting() const {
  return frameTimer_ && frameTimer_->Running();
}

double IslandWindow::DrawRate() const {
  return std::min(std::max(1.0, refresh_), rig::FramePacing::kMostPerSecond);
}

void IslandWindow::Draw() {
  if (!host_) return;
  frameTimer_->Stop();
  double t = clock_();
  auto report = host_->Draw(t);
  // Nothing is armed at rest or while hidden; a moving tree is drawn again
  // at the pacing's rate, a still one when its next change is due. The
  // period counts from when this frame began, so the time spent drawing
  // does not hold the rate down.
  if (!visible_) return;
  auto next = rig::FramePacing::Next(report, t, refresh_, nextPose_);
  if (!next) return;
  due_ = *next;
  frameTimer_->SetInterval(std::max(0.0, *next - clock_()));
  frameTimer_->Start();
  // After a frame drawn at its time, the frames of the next few poses of a
  // moving tree are drawn now, each just after the one before, and each
  // presented only at its time: waking to draw costs the processor far
  // more than drawing again while its caches still hold the tree. A timer
  // that changes the tree in between has its work done first, as at its
  // time, so that the frames after it need not be drawn twice.
  if (!report.Animating || host_->DrewAhead() || !rig::FramePacing::Covers(due_, clock_())) return;
  host_->DrawRow(
      due_, kDrawnAhead,
      [&](double at) { return rig::FramePacing::Next(report, at, refresh_, nextPose_); }, timers_);
}

}  // namespace oskel::island
