#pragma once
// Connects a composition tree to what shows it: a root sized in physical
// pixels with one content visual laid out in DIPs, drawn at a time into a
// target. Targets implement `CompositionTarget`: a picture in memory here,
// the island's window later.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rig/comp/composition.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"

namespace oskel::rig {

class CompositionTarget {
 public:
  virtual ~CompositionTarget() = default;
  // A new frame of the whole target, in physical pixels (premultiplied BGRA).
  // Rows outside `changed` are the same as in the frame presented before
  // (`changed` holds every row when the size changed or nothing came before).
  virtual void Present(const comp::Pixels& frame, comp::RowSpan changed) = 0;
  // The same, where also the columns outside `columns` are the same as
  // before in every row: a target that looks for what changed need look
  // only there. One that has no use for it shows the rows.
  virtual void PresentWithin(const comp::Pixels& frame, comp::RowSpan changed,
                             comp::ColumnSpan columns) {
    (void)columns;
    Present(frame, changed);
  }
  // The same, where also every pixel outside `boxes` (apart from each
  // other, within `changed` and `columns`) is the same as before: a target
  // that looks for what changed need look only in them. One that has no use
  // for them shows the rows and columns.
  virtual void PresentBoxes(const comp::Pixels& frame, comp::RowSpan changed,
                            comp::ColumnSpan columns, const std::vector<comp::PixelBox>& boxes) {
    (void)boxes;
    PresentWithin(frame, changed, columns);
  }
  // A box of a frame and its pixels: a picture of the box's size.
  struct Piece {
    comp::PixelBox Box;
    comp::Pixels Picture;
  };
  // Whether the target takes frames given as pieces (`PresentPieces`).
  virtual bool TakesPieces() const { return false; }
  // A new frame given as the pieces where it may differ from the frame
  // presented before (every other pixel is the same as then), in order: a
  // later piece lies over an earlier one where they meet. Only called on
  // a target that `TakesPieces`.
  virtual void PresentPieces(const std::vector<Piece>& pieces) { (void)pieces; }
};

// Keeps the last frame presented.
class PixelsTarget final : public CompositionTarget {
 public:
  void Present(const comp::Pixels& frame, comp::RowSpan changed) override {
    PresentWithin(frame, changed, comp::ColumnSpan::All());
  }
  void PresentWithin(const comp::Pixels& frame, comp::RowSpan changed,
                     comp::ColumnSpan columns) override {
    PresentBoxes(frame, changed, columns, {comp::PixelBox::Of(changed, columns)});
  }
  void PresentBoxes(const comp::Pixels& frame, comp::RowSpan changed, comp::ColumnSpan columns,
                    const std::vector<comp::PixelBox>& boxes) override {
    Last = frame;
    Changed = changed;
    Columns = columns;
    Boxes = boxes;
    ++Frames;
  }
  comp::Pixels Last;
  comp::RowSpan Changed;
  comp::ColumnSpan Columns;
  std::vector<comp::PixelBox> Boxes;
  int Frames = 0;
};

// When a presenter draws a tree again. The software compositor draws no
// faster than kMostPerSecond: the stage samples at that rate while it moves,
// and the rig clock cuts every character's motion to whole frames of it, so
// a faster presenter would draw most poses twice. With the rig clock's next
// frame at hand, frames are drawn just after a pose changes.
struct FramePacing {
  static constexpr double kMostPerSecond = 30;
  // How long after a frame of a clocked pose the next frame is drawn, so
  // that the pose has surely turned over.
  static constexpr double kAfterPose = 0.001;
  // The first time after t (seconds of the presenter's clock) that a tree
  // drawn at t is drawn again, given its motion report and the display's
  // rate; none at rest. `nextPose` (may be empty) says when the clocked
  // poses next change after a time, infinity when nothing follows a clock;
  // while only clocked poses move, frames wait for them.
  static std::optional<double> Next(const comp::RetainedCompositor::MotionReport& motion, double t,
                                    double displayRate,
                                    const std::function<double(double)>& nextPose);
  // Whether a frame armed for `due` shows a change made at `now` soon enough
  // that no frame need be drawn for it at once.
  static bool Covers(double due, double now);
};

class CompositionHost {
 public:
  // `topmost` asks a window target to stay above other windows; a picture ignores it.
  CompositionHost(comp::Compositor& compositor, CompositionTarget& target, bool topmost);
  ~CompositionHost();
  CompositionHost(const CompositionHost&) = delete;
  CompositionHost& operator=(const CompositionHost&) = delete;

  const comp::ObjectRef& Root() const { return root_; }
  // The host's visuals go here, in DIPs.
  const comp::ObjectRef& Content() const { return content_; }
  double Scale() const { return scale_; }
  bool Topmost() const { return topmost_; }

  // The target is width × height physical pixels at `scale` pixels per DIP.
  void Resize(int width, int height, double scale);
  // Draws the tree as it shows at time t into the target; says whether
  // anything moves and when the next change is due. A tree that shows what
  // it showed at the frame before is not drawn again: nothing is presented.
  // After a run of frames that all differed, that is checked only now and
  // then, until a check finds the tree standing still.
  comp::RetainedCompositor::MotionReport Draw(double t);
  // Draws what the tree shows at `t` and presents nothing yet: the `Draw`
  // that comes at about `t` presents it instead of drawing, as long as
  // neither the tree nor the size changed meanwhile and motion still runs
  // then; else that `Draw` draws anew. A frame drawn just after the one
  // before, while what drawing reads is still in the processor's caches,
  // costs a fraction of one drawn after the wait for its time. Nothing is
  // drawn when the tree shows what was presented last.
  // Called again while frames drawn ahead wait, for a later `t`, it draws
  // one more to follow them, when the target takes pieces: each frame but
  // the last keeps the pieces of the picture it changed, and the `Draw`s at
  // their times present them one after the other. True when a frame was
  // drawn and waits. On a target that takes none, it draws nothing while
  // one waits. Any other frame waiting (for a time not before `t`, or from
  // a tree or size since changed) is dropped, and `t` is drawn anew.
  bool DrawAhead(double t);
  // The timers of the tree's owner that change the tree at times of their
  // own (a character's clip that ends), as a row of frames sees them.
  struct RowTimers {
    // When the first is due, on the clock frames are drawn for; infinity
    // when none runs.
    std::function<double()> Next;
    // Does now the work of those due by a time, each as at its own time
    // (`RigContext::RunTimersBy`); true when any ran. Unset, a row stops
    // before the first timer.
    std::function<bool(double)> RunBy;
  };
  // Draws ahead (`DrawAhead`) the frame for `at`, then one for each time
  // `next` gives after the one before, `most` at most. A timer due by a
  // frame's time has its work done first, as at its own time: the frames
  // that wait, all for times before it, keep what they show, and those
  // after it are drawn from the tree it changed. Without a runner, or when
  // the timers due cannot run, the row ends before them. Gives the frames
  // that wait.
  int DrawRow(double at, int most, const std::function<std::optional<double>(double)>& next,
              const RowTimers& timers);
  // Whether the last `Draw` presented a frame drawn ahead.
  bool DrewAhead() const { return drewAhead_; }
  // Frames drawn ahead that wait for their time.
  int AheadWaiting() const { return static_cast<int>(ahead_.size()); }
  // Frames not drawn because they showed what the one before did.
  int Unchanged() const { return unchanged_; }
  // Frames drawn, at their time or ahead of it: those not presented were
  // drawn in vain (or cut short by their budget).
  int Drawn() const { return drawn_; }
  // Called once a frame drawn by `Draw` or `DrawAhead` has run out of its
  // processor budget, as that call ends: whoever owns what it was drawing
  // then is told (the rig: `RigContext::FrameOverran`, which drops it when
  // it overruns again), or the next frame pays the same again. Such a frame
  // shows only what was drawn by then: it is not presented, and `Draw` says
  // that something moves, so that the next frame comes soon and presents
  // all of it; a cut frame that follows one is presented as it is.
  void OnOverrun(std::function<void(const gfx::FrameOverrun&)> handler) {
    overran_ = std::move(handler);
  }
  void Dispose();

 private:
  CompositionTarget* target_;
  gfx::FrameRenderer frames_;
  comp::ObjectRef root_, content_;
  double scale_ = 1;
  int width_ = 0, height_ = 0;
  // Frames in a row that differed from the one before, up to the count after
  // which the digest is asked for only every kDigestEvery-th frame.
  static constexpr int kDifferingBeforeSparse = 8, kDigestEvery = 8;
  std::optional<std::uint64_t> shown_;  // the digest of the last frame presented, when known
  std::optional<std::uint64_t> asked_;  // the last digest worked out
  int differing_ = 0, sinceDigest_ = 0;
  int unchanged_ = 0;
  int drawn_ = 0;
  bool topmost_;
  // A frame drawn ahead, waiting in the renderer's picture for its time.
  struct Ahead {
    double T = 0;
    std::uint64_t Changed = 0;  // the tree's `LatestChange` when it was drawn
    int Width = 0, Height = 0;
    comp::RowSpan Rows;  // that differ from the frame presented last
    comp::ColumnSpan Columns;
    std::vector<comp::PixelBox> Boxes;
    std::optional<std::uint64_t> Digest;
    // Whether the renderer's picture holds it; else what it changed, as
    // drawn, is kept in its pieces.
    bool InPicture = true;
    std::vector<CompositionTarget::Piece> Pieces;
  };
  // In the order of their times; the last is in the renderer's picture, unless
  // a frame cut short at its budget took its place there.
  std::deque<Ahead> ahead_;
  // The box that dropped frames drawn ahead left in the renderer's picture:
  // the next frame presented differs there too from the one presented last.
  comp::RowSpan dropped_;
  comp::ColumnSpan droppedColumns_;
  bool drewAhead_ = false;
  std::function<void(const gfx::FrameOverrun&)> overran_;
  // What a frame just drawn changed in the renderer's picture since the
  // frame presented last, with what a dropped frame drawn ahead left there
  // joined in (one box then holds both).
  struct Change {
    comp::RowSpan Rows;
    comp::ColumnSpan Columns;
    std::vector<comp::PixelBox> Boxes;
  };
  // Renders the tree into the renderer's picture and takes what a dropped
  // frame left; keeps an overrun for `Told`.
  Change Render(double t);
  // Whether the frame just rendered, `c`, is not presented: it was cut at
  // its budget and the one before was not. What it changed is presented
  // with the next.
  bool DropCut(const Change& c);
  bool droppedCut_ = false;
  // Hands an overrun of the frame just drawn to the handler.
  void Told();
  std::optional<gfx::FrameOverrun> overrun_;
  // Whether the sparse digest is due now; counts the frame when it is not.
  bool DigestDue();
  // Keeps the digest count of a frame about to be drawn with `digest`.
  void NoteDigest(const std::optional<std::uint64_t>& digest);
  void DropAhead();
};

}  // namespace oskel::rig
