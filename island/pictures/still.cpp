/*
 * Renders a visual of the retained tree offscreen on demand and turns one such picture into PNG
 * files. A grab keeps its last picture together with the tree version, time and motion it was
 * drawn at, and draws again only when these no longer hold. Taking a still polls a grab from a
 * repeating timer until a picture arrives or the wait runs out, then saves and reports. The timer
 * and path helpers stand outside the still's own namespace so that other picture code can use
 * them.
 */
#include "island/pictures/still.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "base/file_io.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"

namespace oskel::island {

namespace comp = rig::comp;

// Only the last extension goes: "a.b.png" gives "a.b". Relative paths resolve against the current
// directory at the time of the call, and ".." is folded as text, without looking at links.
std::string PictureBase(const std::string& path) {
  std::filesystem::path full =
      std::filesystem::absolute(std::filesystem::path(path)).lexically_normal();
  std::filesystem::path folder = full.parent_path();
  if (auto made = base::createDirectories(folder.string()); !made)
    throw std::runtime_error(made.error().message);
  return (folder / full.stem()).string();
}

std::shared_ptr<common::DispatcherQueueTimer> StartTicking(common::DispatcherQueue& queue,
                                                           double seconds,
                                                           std::function<void()> tick) {
  std::shared_ptr<common::DispatcherQueueTimer> timer = queue.CreateTimer();
  if (!timer) throw std::runtime_error("no timer");
  timer->SetInterval(seconds);
  timer->SetRepeating(true);
  // The handler is in place before Start, so the first tick has something to call.
  timer->SetTick(std::move(tick));
  timer->Start();
  return timer;
}

void EndTimer(common::DispatcherQueueTimer& timer) {
  timer.Stop();
  // The queues call a copy of the handler, so clearing it here lets go of
  // what it holds once it returns.
  timer.SetTick(nullptr);
}

namespace Still {

namespace {

// The renderer's own limit.
constexpr int kMaxSide = 16384;

}  // namespace

// The checks read `visual_`, as the parameter has been moved from by then. A null object fails the
// first one.
Grab::Grab(comp::ObjectRef visual, std::function<double()> clock)
    : visual_(std::move(visual)), clock_(std::move(clock)) {
  const comp::RetainedObject* r = comp::AsRetained(visual_);
  if (!r || !comp::IsVisual(r->Kind()))
    throw std::invalid_argument("only a visual of our composition tree can be captured");
  if (r->Disposed()) throw std::invalid_argument("the visual is disposed");
}

// The handler runs after Draw has released the lock. The mutex is not recursive, so a handler
// calling back into the grab from inside Draw would deadlock.
std::optional<Pixels> Grab::Latest() {
  std::optional<rig::gfx::FrameOverrun> overrun;
  std::function<void(const rig::gfx::FrameOverrun&)> overran;
  auto latest = Draw(overrun, overran);
  if (overrun && overran) overran(*overrun);
  return latest;
}

std::optional<Pixels> Grab::Draw(std::optional<rig::gfx::FrameOverrun>& overrun,
                                 std::function<void(const rig::gfx::FrameOverrun&)>& overran) {
  std::lock_guard<std::mutex> g(lock_);
  // After Dispose the stored picture is returned before the clock or the tree is touched.
  if (!visual_) return latest_;
  const comp::RetainedObject* r = comp::AsRetained(visual_);
  if (!r || r->Disposed()) return latest_;
  const comp::RetainedCompositor& owner = r->Owner();
  double t = clock_ ? clock_() : owner.Now();
  // A picture cut at its budget is drawn again at the next ask, whole: one
  // slow frame may be the machine's, and the rig drops a drawing whose
  // frames overrun again.
  bool fresh = !latest_ || cut_ || owner.Version() != version_ ||
               (t != time_ && (animating_ || nextChange_ <= t));
  if (!fresh) return latest_;
  comp::Vector2 size = r->Vector2At(comp::prop::Size, t);
  // Rounding up keeps a partly covered last pixel: 2.5 becomes 3, and 0.2 becomes 1.
  double w = std::ceil(static_cast<double>(size.X)), h = std::ceil(static_cast<double>(size.Y));
  // Written as "not at least 1" so that NaN is refused as well. Nothing is recorded here, so the
  // next ask tries again.
  if (!(w >= 1) || !(h >= 1)) return latest_;
  // The limit is applied while still in double, because converting a value too large for int is
  // undefined.
  int width = static_cast<int>(std::min<double>(w, kMaxSide)),
      height = static_cast<int>(std::min<double>(h, kMaxSide));
  // The picture before goes first, where no one else holds it: two of a
  // board sheet at scale 4 (100 MB each) took the boards past 256 MB.
  latest_.reset();
  // If this throws, `latest_` is already empty, which makes the next ask draw again.
  latest_ = rig::gfx::CairoRenderer::Render(*visual_, t, width, height, 1);
  overrun = rig::gfx::LastFrameOverrun();
  cut_ = overrun.has_value();
  overran = overran_;
  // Motion is asked for the same `t` as the picture. With `nextChange_` 5 and nothing animating,
  // an ask at 3 reuses the picture and one at 5 draws anew.
  auto motion = owner.Motion(*visual_, t);
  version_ = owner.Version();
  time_ = t;
  animating_ = motion.Animating;
  nextChange_ = motion.NextChange;
  ++drawn_;
  return latest_;
}

void Grab::Dispose() {
  std::lock_guard<std::mutex> g(lock_);
  visual_.reset();
}

int Grab::Drawn() const {
  std::lock_guard<std::mutex> g(lock_);
  return drawn_;
}

bool Grab::Cut() const {
  std::lock_guard<std::mutex> g(lock_);
  return cut_;
}

// A Latest that has already copied the former handler still calls that one, possibly after this
// returns.
void Grab::OnOverrun(std::function<void(const rig::gfx::FrameOverrun&)> overran) {
  std::lock_guard<std::mutex> g(lock_);
  overran_ = std::move(overran);
}

// The log line comes last, so it appears only when the three files were written; a failure midway
// leaves the earlier ones in place.
void Save(const Pixels& picture, const std::string& path, const PictureLog& log) {
  std::string base = PictureBase(path);
  Picture::SavePng(Picture::Straight(picture), base + ".alpha.png");
  PixelBounds b = Picture::AlphaBounds(picture);
  // Content of 4 x 3 at 10,5 gives a crop from -2,-7 of 28 x 27. The origin may be negative, and
  // the ground colour fills what lies outside the picture.
  Pixels crop = Picture::Crop(Picture::Over(picture, kStillGround), b.X - 12, b.Y - 12,
                              b.Width + 24, b.Height + 24, kStillGround);
  Picture::SavePng(crop, base + ".png");
  Picture::SavePng(Picture::Nearest(crop, 3), base + "-x3.png");
  if (log)
    log("still: " + base + ".png (" + std::to_string(crop.Width) + " x " +
        std::to_string(crop.Height) + " px, drawn content " + std::to_string(b.Width) + " x " +
        std::to_string(b.Height) + " at " + std::to_string(b.X) + "," + std::to_string(b.Y) +
        " of the " + std::to_string(picture.Width) + " x " + std::to_string(picture.Height) +
        " window)");
}

namespace {

// The timer's handler owns the request and the request owns the timer. This cycle keeps both alive
// until the handler is cleared.
struct Request : std::enable_shared_from_this<Request> {
  std::unique_ptr<Grab> grab;
  std::shared_ptr<common::DispatcherQueueTimer> timer;
  int ticks = 0;
  PictureLog log;
  std::string path;
  std::function<void()> done;
  common::DispatcherQueue* queue = nullptr;

  void Say(const std::string& line) const {
    if (log) log(line);
  }

  void Tick() {
    ++ticks;
    // Ticks come every 0.25 s, so the fourth is at 1 s and the fortieth at 10 s.
    if (ticks < 4) return;
    std::optional<Pixels> picture = grab->Latest();
    if (!picture && ticks < 40) return;
    // The timer ends before the files are written, so no later tick can save again. The request
    // survives this through the handler copy now running.
    EndTimer(*timer);
    grab->Dispose();
    try {
      if (picture)
        Save(*picture, path, log);
      else
        Say("still: no frame arrived");
    } catch (const std::exception& e) {
      Say(std::string("still: ") + e.what());
    }
    // Reached after a failed save too. Moving `done` into a local releases what it captured once
    // it has run.
    if (auto d = std::move(done)) d();
  }
};

}  // namespace

void Take(comp::ObjectRef visual, common::DispatcherQueue& queue, std::string path, PictureLog log,
          std::function<void()> done) {
  auto request = std::make_shared<Request>();
  request->log = std::move(log);
  request->path = std::move(path);
  request->done = std::move(done);
  request->queue = &queue;
  try {
    // The grab must exist before the timer starts, since Tick uses it unchecked. When either step
    // throws, `done` runs before Take returns.
    request->grab = std::make_unique<Grab>(std::move(visual));
    // The timer's handler keeps the request alive until its last tick.
    request->timer = StartTicking(queue, 0.25, [request] { request->Tick(); });
  } catch (const std::exception& e) {
    request->Say(std::string("still: capture failed: ") + e.what());
    if (request->timer) request->timer->SetTick(nullptr);
    if (auto d = std::move(request->done)) d();
  }
}

}  // namespace Still

}  // namespace oskel::island
