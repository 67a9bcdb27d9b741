#include "island/platform/island_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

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

}  // namespace

RectI IslandWindow::CopyChanged(std::uint8_t* held, std::ptrdiff_t stride,
                                const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                                bool whole, rig::comp::ColumnSpan columns) {
  int left = whole ? 0 : frame.Width, right = whole ? frame.Width : 0;
  int top = whole ? changed.Top : changed.Bottom, bottom = whole ? changed.Bottom : changed.Top;
  const int from = std::clamp(columns.Left, 0, frame.Width),
            to = std::clamp(columns.Right, from, frame.Width);
  for (int y = changed.Top; y < changed.Bottom; ++y) {
    auto* shown = reinterpret_cast<std::uint32_t*>(held + static_cast<std::ptrdiff_t>(y) * stride);
    const auto* next = reinterpret_cast<const std::uint32_t*>(frame.Row(y));
    if (!whole) {
      int first = from;
      while (first + kBlock <= to && Alike(shown + first, next + first)) first += kBlock;
      while (first < to && shown[first] == next[first]) ++first;
      if (first == to) continue;
      int last = to - 1;
      while (last + 1 - kBlock > first &&
             Alike(shown + last + 1 - kBlock, next + last + 1 - kBlock))
        last -= kBlock;
      while (last > first && shown[last] == next[last]) --last;
      left = std::min(left, first), right = std::max(right, last + 1);
      top = std::min(top, y), bottom = y + 1;
      // The pixels either side of the differing run are the same already.
      std::memcpy(shown + first, next + first, static_cast<std::size_t>(last + 1 - first) * 4);
      continue;
    }
    std::memcpy(shown, next, static_cast<std::size_t>(frame.Width) * 4);
  }
  if (bottom <= top) return {};
  return {left, top, right, bottom};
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
  // Every other frame of a moving tree is drawn now, just after this one,
  // and only presented at its time: waking to draw costs the processor far
  // more than drawing again while its caches still hold the tree. A timer
  // that changes the tree before then would make that frame be drawn twice.
  if (report.Animating && !host_->DrewAhead() && rig::FramePacing::Covers(due_, clock_()) &&
      !(nextTimer_ && nextTimer_() <= due_))
    host_->DrawAhead(due_);
}

}  // namespace oskel::island
