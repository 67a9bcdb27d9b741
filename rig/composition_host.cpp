#include "rig/composition_host.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace oskel::rig {
namespace {

// What `LatestChange` gives for a tree whose changes it cannot count.
constexpr std::uint64_t kUnknownChange = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::optional<double> FramePacing::Next(const comp::RetainedCompositor::MotionReport& motion,
                                        double t, double displayRate,
                                        const std::function<double(double)>& nextPose) {
  if (motion.Animating) {
    double rate =
        std::clamp(std::isfinite(displayRate) ? displayRate : kMostPerSecond, 1.0, kMostPerSecond);
    double pose = nextPose ? nextPose(t) : std::numeric_limits<double>::infinity();
    // A pose that turns over within a display refresh is drawn a refresh
    // later; motion that follows no clock is drawn at the rate.
    if (std::isfinite(pose) && pose > t) {
      double next = pose + kAfterPose;
      if (motion.Free) next = std::min(next, t + 1 / rate);
      return std::max(next, t + 1 / std::max(1.0, displayRate));
    }
    return t + 1 / rate;
  }
  if (std::isfinite(motion.NextChange)) return std::max(motion.NextChange, t + 0.001);
  return std::nullopt;
}

bool FramePacing::Covers(double due, double now) {
  return due - now <= 1 / kMostPerSecond + kAfterPose;
}

CompositionHost::CompositionHost(comp::Compositor& compositor, CompositionTarget& target,
                                 bool topmost)
    : target_(&target), topmost_(topmost) {
  root_ = compositor.Create(comp::ObjectKind::ContainerVisual);
  content_ = compositor.Create(comp::ObjectKind::ContainerVisual);
  root_->InsertAtTop(content_);
}

CompositionHost::~CompositionHost() {
  Dispose();
}

void CompositionHost::Resize(int width, int height, double scale) {
  if (!target_) return;
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  scale_ = scale;
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  root_->Set(comp::prop::Size,
             comp::Vector2{static_cast<float>(width_), static_cast<float>(height_)});
  content_->Set(comp::prop::Scale,
                comp::Vector3{static_cast<float>(scale), static_cast<float>(scale), 1});
  content_->Set(comp::prop::Size, comp::Vector2{static_cast<float>(width_ / scale),
                                                static_cast<float>(height_ / scale)});
}

bool CompositionHost::DigestDue() {
  if (differing_ < kDifferingBeforeSparse || ++sinceDigest_ >= kDigestEvery) {
    sinceDigest_ = 0;
    return true;
  }
  return false;
}

void CompositionHost::NoteDigest(const std::optional<std::uint64_t>& digest) {
  if (digest && digest == asked_)
    differing_ = 0;
  else if (digest)
    differing_ = std::min(differing_ + 1, kDifferingBeforeSparse);
}

void CompositionHost::DropAhead() {
  for (const Ahead& a : ahead_) {
    dropped_ = dropped_.Join(a.Rows);
    droppedColumns_ = droppedColumns_.Join(a.Columns);
  }
  ahead_.clear();
}

CompositionHost::Change CompositionHost::Render(double t) {
  ++drawn_;
  Change c{frames_.Render(*root_, t, width_, height_, 1), frames_.Columns(), frames_.Boxes()};
  overrun_ = gfx::LastFrameOverrun();
  if (!dropped_.Empty()) {
    c.Rows = c.Rows.Join(dropped_);
    c.Columns = c.Columns.Join(droppedColumns_);
    c.Boxes.clear();
    if (!c.Rows.Empty() && !c.Columns.Empty())
      c.Boxes.push_back(comp::PixelBox::Of(c.Rows, c.Columns));
  }
  dropped_ = {};
  droppedColumns_ = {};
  return c;
}

bool CompositionHost::DropCut(const Change& c) {
  const bool drop = overrun_.has_value() && !droppedCut_;
  droppedCut_ = drop;
  if (!drop) return false;
  dropped_ = dropped_.Join(c.Rows);
  droppedColumns_ = droppedColumns_.Join(c.Columns);
  return true;
}

void CompositionHost::Told() {
  auto overrun = std::move(overrun_);
  overrun_.reset();
  if (overrun && overran_) overran_(*overrun);
}

comp::RetainedCompositor::MotionReport CompositionHost::Draw(double t) {
  struct Tell {
    CompositionHost& host;
    ~Tell() { host.Told(); }
  } tell{*this};
  comp::RetainedCompositor::MotionReport report;
  drewAhead_ = false;
  if (!target_ || width_ <= 0 || height_ <= 0) return report;
  auto* r = comp::AsRetained(root_);
  if (!ahead_.empty() && r) {
    // Drawn ahead for about now, from the tree as it still is, while motion
    // goes on: it shows what drawing now would, and the next frame comes
    // all the same. The last frame of motion is drawn at its own time, so
    // that what stays on screen is what the tree shows at rest. The
    // allowance either side of its time is well under a frame.
    const Ahead& a = ahead_.front();
    bool good = a.Changed != kUnknownChange && a.Changed == r->Owner().LatestChange(*root_) &&
                a.Width == width_ && a.Height == height_ && t >= a.T - 0.002 &&
                t < a.T + 1 / (2 * FramePacing::kMostPerSecond);
    if (good) report = r->Owner().Motion(*root_, t);
    if (good && report.Animating) {
      if (a.InPicture)
        target_->PresentBoxes(frames_.Picture(), a.Rows, a.Columns, a.Boxes);
      else
        target_->PresentPieces(a.Pieces);
      shown_ = a.Digest;
      if (a.Digest) asked_ = a.Digest;
      ahead_.pop_front();
      drewAhead_ = true;
      return report;
    }
    report = {};
  }
  DropAhead();
  // A digest costs about as much as reading what the tree shows. While
  // frame after frame differs from the last, it is worked out only every
  // kDigestEvery-th frame: a frame drawn without one shows what it shows
  // all the same. A digest equal to the one worked out before means the
  // tree may stand still again, and the next frames ask again.
  std::optional<std::uint64_t> digest;
  if (r && DigestDue()) digest = r->Owner().Digest(*root_, t);
  bool sameSize = frames_.Picture().Width == width_ && frames_.Picture().Height == height_;
  bool cut = false;
  if (digest && digest == shown_ && sameSize) {
    ++unchanged_;
    differing_ = 0;
  } else {
    NoteDigest(digest);
    const Change c = Render(t);
    cut = DropCut(c);
    if (cut) {
      shown_.reset();
    } else {
      target_->PresentBoxes(frames_.Picture(), c.Rows, c.Columns, c.Boxes);
      shown_ = digest;
    }
  }
  if (digest) asked_ = digest;
  if (r) report = r->Owner().Motion(*root_, t);
  if (cut) {
    // The next frame comes soon, drawn whole.
    report.Animating = true;
    return report;
  }
  if (r && !report.Animating) {
    // Standing still, the next frame comes only when something is changed
    // or asked for, and it must be able to tell whether anything was: a
    // frame drawn without a digest gets one, and the digest is asked for
    // at every frame again.
    if (!shown_) shown_ = asked_ = r->Owner().Digest(*root_, t);
    differing_ = sinceDigest_ = 0;
  }
  return report;
}

bool CompositionHost::DrawAhead(double t) {
  auto* r = comp::AsRetained(root_);
  // One more after those waiting: drawn from the tree they were drawn
  // from, over the last of them, for a later time.
  const bool follows = !ahead_.empty() && target_ && target_->TakesPieces() && r &&
                       ahead_.back().InPicture && t > ahead_.back().T &&
                       ahead_.back().Width == width_ && ahead_.back().Height == height_ &&
                       ahead_.back().Changed == r->Owner().LatestChange(*root_);
  // A target that takes no pieces shows one frame drawn ahead at a time.
  if (!follows && !ahead_.empty() && target_ && !target_->TakesPieces()) return false;
  if (!follows) DropAhead();
  if (!target_ || width_ <= 0 || height_ <= 0) return false;
  // Only over a frame presented at this size: a new size is drawn whole at its time.
  if (!r || frames_.Picture().Width != width_ || frames_.Picture().Height != height_) return false;
  const std::optional<std::uint64_t> before = follows ? ahead_.back().Digest : shown_;
  std::optional<std::uint64_t> digest;
  if (DigestDue()) digest = r->Owner().Digest(*root_, t);
  if (digest && digest == before) {
    // The same as the frame before: the `Draw` at its time finds that out again.
    asked_ = digest;
    differing_ = 0;
    return false;
  }
  NoteDigest(digest);
  if (digest) asked_ = digest;
  if (follows) {
    // The last frame waiting leaves the picture: it keeps what it changed.
    Ahead& last = ahead_.back();
    std::vector<comp::PixelBox> boxes = last.Boxes;
    if (boxes.empty() && !last.Rows.Empty() && !last.Columns.Empty())
      boxes.push_back(comp::PixelBox::Of(last.Rows, last.Columns));
    const comp::Pixels& picture = frames_.Picture();
    for (comp::PixelBox b : boxes) {
      b.Left = std::max(b.Left, 0), b.Top = std::max(b.Top, 0);
      b.Right = std::min(b.Right, picture.Width), b.Bottom = std::min(b.Bottom, picture.Height);
      if (b.Empty()) continue;
      last.Pieces.push_back(
          {b, comp::Pixels::Crop(picture, b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top)});
    }
    last.InPicture = false;
  }
  Change c = Render(t);
  if (DropCut(c)) {
    // Not presented at its time: that `Draw` draws anew. Those waiting
    // before it keep their pieces and are presented all the same.
    shown_.reset();
    Told();
    return false;
  }
  ahead_.push_back(Ahead{t,
                         r->Owner().LatestChange(*root_),
                         width_,
                         height_,
                         c.Rows,
                         c.Columns,
                         std::move(c.Boxes),
                         digest,
                         true,
                         {}});
  Told();
  return true;
}

int CompositionHost::DrawRow(double at, int most,
                             const std::function<std::optional<double>(double)>& next,
                             const RowTimers& timers) {
  auto* r = comp::AsRetained(root_);
  double timer = timers.Next ? timers.Next() : std::numeric_limits<double>::infinity();
  for (int i = 0; i < most && r; ++i) {
    if (timer <= at) {
      if (!timers.RunBy) break;
      const bool allBefore =
          std::all_of(ahead_.begin(), ahead_.end(), [&](const Ahead& a) { return a.T < timer; });
      const std::uint64_t before = r->Owner().LatestChange(*root_);
      if (!allBefore || !timers.RunBy(at)) break;
      // What the timers changed shows from their times on: the frames that
      // wait were drawn for earlier times from the tree as it was.
      const std::uint64_t changed = r->Owner().LatestChange(*root_);
      for (Ahead& a : ahead_)
        if (a.Changed == before) a.Changed = changed;
      timer = timers.Next();
      if (timer <= at) break;
    }
    if (!DrawAhead(at)) break;
    auto after = next(at);
    if (!after) break;
    at = *after;
  }
  return AheadWaiting();
}

void CompositionHost::Dispose() {
  if (!target_) return;
  target_ = nullptr;
  root_->Dispose();
  content_.reset();
}

}  // namespace oskel::rig
