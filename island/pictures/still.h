#pragma once
// Pictures of the island's own composition tree, never of the screen: a
// capture of a visual that renders it offscreen whenever it is asked for a
// picture and the tree changed or moves, and the `--still` mode's still.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/dispatch/dispatcher_queue.h"
#include "island/pictures/picture.h"
#include "rig/comp/composition.h"
#include "rig/gfx/cairo_renderer.h"

namespace oskel::island {

using PictureLog = std::function<void(const std::string&)>;

namespace Still {

// Captures one visual of our retained tree (sized in physical pixels) at
// the time its compositor shows. Pictures are premultiplied BGRA of the
// visual's size, rounded up. A picture is drawn only when something of the
// compositor changed or moves since the last one; otherwise `Latest` hands
// back that same picture (the same bytes), so callers can tell repeats by
// identity.
class Grab {
 public:
  // Throws std::invalid_argument when the object is not a visual of our tree.
  // `clock` (none: the compositor's own time) is the time a picture shows:
  // a grab of a live window draws at the window's time, as the window does.
  explicit Grab(rig::comp::ObjectRef visual, std::function<double()> clock = {});
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

  // The latest picture; none while the visual has no size. After `Dispose`
  // no picture is drawn any more and the last one stays readable.
  std::optional<Pixels> Latest();
  void Dispose();
  // Pictures drawn so far.
  int Drawn() const;
  // Whether the latest picture ran out of its processor budget, and so
  // shows only what was drawn by then; `overran` (when given) is told each
  // time one does, as `Latest` ends, to drop what it was drawing when that
  // repeats. Such a picture is drawn again at the next `Latest`.
  bool Cut() const;
  void OnOverrun(std::function<void(const rig::gfx::FrameOverrun&)> overran);

 private:
  // `Latest` under the lock; the handler is called outside it.
  std::optional<Pixels> Draw(std::optional<rig::gfx::FrameOverrun>& overrun,
                             std::function<void(const rig::gfx::FrameOverrun&)>& overran);
  mutable std::mutex lock_;
  rig::comp::ObjectRef visual_;
  std::function<double()> clock_;
  std::optional<Pixels> latest_;
  std::uint64_t version_ = 0;
  double time_ = 0;
  bool animating_ = false;
  double nextChange_ = 0;
  int drawn_ = 0;
  bool cut_ = false;
  std::function<void(const rig::gfx::FrameOverrun&)> overran_;
};

// Writes base.alpha.png (straight alpha, the whole window), base.png (the
// drawn content with 12 px of light grey around it) and base-x3.png, and
// logs one line. Throws std::runtime_error when a file cannot be written.
void Save(const Pixels& picture, const std::string& path, const PictureLog& log);

// Takes one still of the visual on later ticks of a 0.25 s timer (no sooner
// than the fourth, waiting up to the fortieth for a picture), saves it and
// calls `done` exactly once, whatever happened.
void Take(rig::comp::ObjectRef visual, common::DispatcherQueue& queue, std::string path,
          PictureLog log, std::function<void()> done);

}  // namespace Still

// A started, repeating timer of the queue ticking `tick` every `seconds`;
// the handler may own the work it drives (see `EndTimer`). Throws
// std::runtime_error when the queue gives no timer.
std::shared_ptr<common::DispatcherQueueTimer> StartTicking(common::DispatcherQueue& queue,
                                                           double seconds,
                                                           std::function<void()> tick);
// Ends a timer whose tick handler owns the work it drives: stops it and
// lets go of the handler. Safe inside the timer's own tick.
void EndTimer(common::DispatcherQueueTimer& timer);

// "/a/b/name.ext" → "/a/b/name", the path made absolute; its folder is created.
std::string PictureBase(const std::string& path);

}  // namespace oskel::island
