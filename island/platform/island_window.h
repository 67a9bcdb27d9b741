#pragma once
// The island on the desktop: a click-through visual window that shows the
// composition tree, and above it an input window whose input region is only
// the union of the hit targets, so everything outside the characters stays
// click-through to the windows below. Platforms implement it (the X11 one
// uses an override-redirect ARGB window with an empty XFixes input shape and
// an InputOnly window shaped to the targets).
//
// Presenting: `Attach` a composition host, then `Invalidate` when the tree
// changed; the window draws at once (or with the frame already armed to come
// within a frame's time) and again while anything in the tree moves, at the
// display's refresh but no faster than `rig::FramePacing` allows, just after
// each new pose of the rig clock when one is given; it arms nothing at rest.
// While the tree moves, the frames of the next few poses are drawn just
// after the one before and presented each at its own time
// (`rig::CompositionHost::DrawRow`), with the work of a timer that changes
// the tree before then done first, as at its time (`SetTimers`).
//
// In use, on the UI thread:
//   auto x = DisplayConnection::Open(std::nullopt, log);       // the loop waits on x->Fd()
//   IslandWindow island(*x, queue, {.Pointer = ..., .Swipe = ...});
//   island.Create();
//   rig::CompositionHost host(compositor, island, true);
//   island.Attach(host);
//   island.Apply(*Placement::Place(displays, preference, size, edgeOf, width));
//   island.SetVisible(true);
//   island.SetHitTargets(targets);                       // after every stage tick
//   island.Invalidate();                                 // after the tree changed
// The connection outlives the window; `Destroy` (or the destructor) takes
// the input window down first, then the visual window.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "island/logic/hit_math.h"
#include "island/logic/placement.h"
#include "island/logic/pointer_tracker.h"
#include "island/platform/display_connection.h"
#include "rig/composition_host.h"

namespace oskel::island {

class IslandWindow final : public rig::CompositionTarget {
 public:
  struct Events {
    std::function<void()> ScaleChanged;
    std::function<void(const PointerEvent&)> Pointer;
    std::function<void(int delta)> Swipe;  // horizontal wheel: ±120 per notch, right positive
    std::function<void()> DpiChanged;
    std::function<void()> CloseRequested;
    // A frame the window drew on its own at the display's rate while the
    // tree moved (not one asked for by `Invalidate`): how long it took as
    // time passed and as processor time of the UI thread, in seconds.
    std::function<void(double seconds, double cpu)> Drew;
  };

  IslandWindow(DisplayConnection& connection, common::DispatcherQueue& queue, Events events);
  ~IslandWindow() override;

  // Both windows exist afterwards, hidden, 1 × 1 at the origin. Throws
  // std::runtime_error when a window cannot be made.
  void Create();
  void Apply(const PlacementDecision& decision);
  void SetVisible(bool visible);
  // Back to the top of the stack, or directly beneath `under`.
  bool RaiseToTop(std::optional<std::uint64_t> under);
  void SetHitTargets(std::vector<HitTarget> targets);
  double Scale() const;
  bool Visible() const { return visible_; }
  const std::vector<HitTarget>& HitTargets() const { return targets_; }
  const std::optional<PlacementDecision>& Current() const { return placement_; }
  // The target under the pointer, as the last pointer event left it.
  std::optional<std::int32_t> PointerOver() const { return tracker_.Current; }
  // Whether the input window is mapped (visible, with targets).
  bool InputShown() const;

  // Presenting. `clock` gives the tree's time in seconds (the queue's when
  // none). The host is resized with every placement.
  void Attach(rig::CompositionHost& host, std::function<double()> clock = {});
  // When the clocked poses next change after a time of that clock
  // (`rig::RigClock::NextFrame`); infinity when nothing follows a clock.
  void SetPoseClock(std::function<double(double)> nextPose) { nextPose_ = std::move(nextPose); }
  // The timers of the tree's owner that change the tree, on the same clock
  // (`rig::RigContext::NextTimer` and `RunTimersBy`). Frames drawn ahead
  // for a time after one come after its work, done first as at its time;
  // with no way to do it, none is drawn ahead of it: that frame would be
  // drawn anew all the same.
  void SetTimers(rig::CompositionHost::RowTimers timers) { timers_ = std::move(timers); }
  void Invalidate();
  // Frames drawn and shown so far; whether a next one is armed.
  int Frames() const { return frames_; }
  bool Presenting() const;
  double RefreshRate() const { return refresh_; }
  // The most frames a second the window draws while the tree moves.
  double DrawRate() const;

  std::uint64_t VisualHandle() const;
  std::uint64_t InputHandle() const;

  // CompositionTarget: shows one frame (premultiplied BGRA, the window's size),
  // sending only the changed rows.
  void Present(const rig::comp::Pixels& frame, rig::comp::RowSpan changed) override;
  // The same, looking for what changed only within `columns` of those rows.
  void PresentWithin(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                     rig::comp::ColumnSpan columns) override;
  // The same, looking only within `boxes`: on X11 each box's changed
  // pixels go to the server as a rectangle of their own, so that the
  // server and a compositing manager redraw the figures that moved and not
  // the still ones between them.
  void PresentBoxes(const rig::comp::Pixels& frame, rig::comp::RowSpan changed,
                    rig::comp::ColumnSpan columns,
                    const std::vector<rig::comp::PixelBox>& boxes) override;
  // A frame given as the pieces where it may differ from the one shown.
  bool TakesPieces() const override { return true; }
  void PresentPieces(const std::vector<Piece>& pieces) override;
  // Destroys the input window, then the visual window.
  void Destroy();

  // Copies the rows `changed` of `frame` into the picture the window holds
  // (`held`, rows `stride` bytes apart, the frame's size) and gives the box
  // of pixels that differed from it: all of `changed` when `whole`, an empty
  // box when no pixel did. Only that box goes on to the screen. Unless
  // `whole`, only the `columns` of those rows are read: outside them the
  // frame is known to hold what the window does.
  static RectI CopyChanged(std::uint8_t* held, std::ptrdiff_t stride,
                           const rig::comp::Pixels& frame, rig::comp::RowSpan changed, bool whole,
                           rig::comp::ColumnSpan columns = rig::comp::ColumnSpan::All());
  // `CopyChanged` for each of `boxes` (apart from each other, as the
  // renderer gives them) on its own: the boxes of pixels that differed,
  // one at most for each box, none for a box where none did.
  static std::vector<RectI> CopyChangedBoxes(std::uint8_t* held, std::ptrdiff_t stride,
                                             const rig::comp::Pixels& frame,
                                             const std::vector<rig::comp::PixelBox>& boxes);
  // The same for a piece of a frame of width × height: the box of its
  // pixels that differed. A piece that is not its box's size, or does not
  // lie within the frame, is left out.
  static RectI CopyChangedPiece(std::uint8_t* held, std::ptrdiff_t stride, int width, int height,
                                const Piece& piece);
  // `CopyChangedPiece` for each of `pieces` in order: the boxes of pixels
  // that differed, none for a piece where none did.
  static std::vector<RectI> CopyChangedPieces(std::uint8_t* held, std::ptrdiff_t stride, int width,
                                              int height, const std::vector<Piece>& pieces);
  // Frames drawn ahead of their time after the one drawn at it, a third of
  // a second at 30 poses: a frame drawn on the wait for its time costs
  // about three drawn just after another, while what drawing reads is
  // still in the processor's caches.
  static constexpr int kDrawnAhead = 9;

  struct Native;

 private:
  // Platform steps of `Apply`: both windows to the rectangle (only once
  // they exist), and the refresh rate of the display under it.
  void MoveWindows(const RectI& window);
  double RefreshRateUnder(const RectI& bounds);
  void UpdateRegion();
  void UpdateInputVisibility();
  // Looks where the pointer is and raises what changed; true when it raised
  // anything.
  bool Recheck();
  // Makes sure the system sends the leave notice while the pointer is
  // counted over a target (the Windows window; Linux needs none).
  void KeepTracking();
  void Raise(const PointerTracker::Events& events);
  void Draw();
  // The platform's step of `PresentPieces`.
  void ShowPieces(const std::vector<Piece>& pieces);

  DisplayConnection& connection_;
  common::DispatcherQueue& queue_;
  Events events_;
  std::unique_ptr<Native> native_;
  PointerTracker tracker_;
  std::vector<HitTarget> targets_;
  std::optional<PlacementDecision> placement_;
  bool applying_ = false;
  bool visible_ = false;
  rig::CompositionHost* host_ = nullptr;
  std::function<double()> clock_;
  std::function<double(double)> nextPose_;
  rig::CompositionHost::RowTimers timers_;
  std::shared_ptr<common::DispatcherQueueTimer> frameTimer_;
  double due_ = 0;  // when the armed frame comes
  // While a frame is presented: the columns outside which it holds what
  // the frame before did.
  rig::comp::ColumnSpan presentColumns_ = rig::comp::ColumnSpan::All();
  // and, when it says so, the boxes outside which it does.
  const std::vector<rig::comp::PixelBox>* presentBoxes_ = nullptr;
  double refresh_ = 60;
  int frames_ = 0;
};

}  // namespace oskel::island
