/*
 * Holds what the characters of one rig share: the graphics devices, the clock, the scale and the
 * record of what could not be drawn. A lost device, met while painting, checking or rebuilding,
 * goes to DeviceLost, which plans Recover on the queue; that makes new graphics, rebuilds the
 * characters and tells the handlers. Queued tasks check alive_ first, since the rig may be gone
 * when they run. Loops that rebuild or dispose characters walk a copy of the list, which may
 * change under them.
 */
#include "rig/rig_context.h"

#include <cairo.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <typeinfo>

#include "base/json_writer.h"
#include "base/lowercase.h"
#include "rig/pack.h"

namespace oskel::rig {

namespace {

constexpr double kRecoveryPause = 2.0;
// Bounds missedKeys_, overruns_ and overrunAt_ alike, so none of them grows without end.
constexpr std::size_t kMissedLimit = 256;

std::string Hex8(std::int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<std::uint32_t>(v));
  return buf;
}

// The short name of an error's type, for log lines.
std::string TypeName(const std::exception& e) {
  if (dynamic_cast<const gfx::DeviceLostException*>(&e)) return "DeviceLostException";
  if (dynamic_cast<const RigError*>(&e)) return "RigError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ArgumentException";
  return "Exception";
}

}  // namespace

std::string RigOptions::toString() const {
  return std::string("RigOptions { Clock = ") + rig::ToString(Clock) +
         ", FrameRate = " + base::formatShortestDouble(FrameRate) +
         ", LinearLightFilters = " + (LinearLightFilters ? "True" : "False") +
         ", BoilLevels = " + std::to_string(BoilLevels) +
         ", BodyLight = " + (BodyLight ? "True" : "False") + " }";
}

// A value it does not know leaves the default and says nothing. The clock's word is taken in upper
// or lower case, while "srgb" must match exactly.
RigOptions RigOptionsFromEnvironment(const common::EnvironmentLookup& environment) {
  RigOptions o;
  if (!environment) return o;
  if (auto clock = environment("OSKEL_RIG_CLOCK")) {
    std::string word = base::asciiLowercased(*clock);
    if (word == "timer")
      o.Clock = ClockMode::Timer;
    else if (word == "free")
      o.Clock = ClockMode::Free;
  }
  if (auto light = environment("OSKEL_RIG_LIGHT"); light && *light == "srgb")
    o.LinearLightFilters = false;
  // Fewer poses a second, for measuring what a lower rate saves: whole
  // numbers from 1 to the 30 the presenter draws at most.
  if (auto rate = environment("OSKEL_RIG_FRAME_RATE")) {
    int n = 0;
    auto [end, error] = std::from_chars(rate->data(), rate->data() + rate->size(), n);
    // from_chars stops at the first character that does not belong to a whole number, so comparing
    // end refuses "12.5" and "30fps".
    if (error == std::errc() && end == rate->data() + rate->size() && n >= 1 && n <= 30)
      o.FrameRate = n;
  }
  return o;
}

RigContext::RigContext(comp::Compositor& compositor, common::DispatcherQueue& queue,
                       RigOptions options, GraphicsMaker makeGraphics)
    : compositor_(compositor),
      queue_(queue),
      options_(options),
      makeGraphics_(std::move(makeGraphics)) {
  // The maker is kept as a member because Recover calls it again for each new set of devices.
  if (!makeGraphics_)
    makeGraphics_ = [](comp::Compositor& c) { return std::make_unique<gfx::Graphics>(c); };
  graphics_ = makeGraphics_(compositor_);
  clock_ = RigClock::Create(compositor_, queue_, options_.Clock, options_.FrameRate);
}

std::unique_ptr<RigContext> RigContext::Create(comp::Compositor& compositor,
                                               common::DispatcherQueue& queue,
                                               std::optional<RigOptions> options,
                                               GraphicsMaker makeGraphics) {
  return std::make_unique<RigContext>(compositor, queue, options.value_or(RigOptions{}),
                                      std::move(makeGraphics));
}

// alive_ turns false before anything is torn down; tasks still in the queue test it before they
// touch the rig.
RigContext::~RigContext() {
  *alive_ = false;
  Dispose();
}

void RigContext::SetScale(double scale) {
  // Written as !(scale > 0) so that NaN is refused along with 0 and negatives.
  if (std::fabs(scale - scale_) < 0.000001 || !(scale > 0)) return;
  scale_ = scale;
  auto snapshot = characters_;
  for (auto* c : snapshot) {
    try {
      c->Rebuild(false);
    } catch (const gfx::DeviceLostException&) {
      return;  // the character reported it; recovery rebuilds everyone
    }
  }
}

comp::ObjectRef RigContext::Paint(double width, double height,
                                  const std::function<void(gfx::Canvas&)>& draw) {
  // Rounds up so that part of a pixel gets a whole one: scale 1.5 and width 33 give 49.5, so 50. A
  // zero, negative or non-finite size becomes 1.
  auto pixels = [&](double v) {
    double p = std::ceil(scale_ * v);
    return static_cast<int>(
        std::clamp(std::isfinite(p) ? p : 1.0, 1.0, static_cast<double>(INT_MAX)));
  };
  try {
    comp::ObjectRef surface = graphics_->Surface(pixels(width), pixels(height));
    graphics_->Draw(surface, [&](cairo_t* cr) {
      cairo_scale(cr, scale_, scale_);
      gfx::Canvas canvas(cr);
      try {
        draw(canvas);
      } catch (...) {
        canvas.Release();
        throw;
      }
      canvas.Release();
    });
    return surface;
  } catch (const gfx::DeviceLostException& e) {
    // Plans the recovery, which runs later, and still throws, so the caller learns that it has no
    // surface.
    DeviceLost(e, "paint");
    throw;
  }
}

std::vector<LightColour> RigContext::Palette(const Pack& pack, int index) const {
  if (Palettes)
    if (auto p = Palettes(pack, index); p && p->size() >= 3) return *p;
  return WorkingLight::DefaultPalette();
}

void RigContext::ColoursChanged() {
  auto snapshot = characters_;
  for (auto* c : snapshot) c->RefreshLight();
}

// Inside a Trial a miss is only tallied in trialMissed_. Otherwise missedCount_ counts every miss,
// while the log gets one line for each pack, index and what; saidAs, when given, replaces what in
// that key, so several misses can share one line. Once 256 keys are kept nothing new is logged,
// but the counting goes on.
void RigContext::Missed(const RigCharacter& character, const std::string& what,
                        const std::exception& error, const std::string& saidAs) {
  if (trials_ > 0) {
    ++trialMissed_;
    return;
  }
  ++missedCount_;
  if (missedKeys_.size() >= kMissedLimit) return;
  std::string key = character.PackId() + "|" + std::to_string(character.Index()) + "|" +
                    (saidAs.empty() ? what : saidAs);
  if (!missedKeys_.insert(key).second) return;
  Write(character.PackId() + " #" + std::to_string(character.Index()) + ": " + what +
        " not drawn (" + TypeName(error) + ": " + error.what() + "); it shows what it can");
}

// The key has nothing between the bars, where Missed puts an index, so a file is reported once for
// the pack however many characters draw it. missedCount_ is left alone.
void RigContext::DrawnAsRest(const std::string& packId, const std::string& file,
                             const std::string& reason) {
  if (missedKeys_.size() >= kMissedLimit) return;
  if (!missedKeys_.insert(packId + "||" + file).second) return;
  Write(packId + ": " + file + " cannot be drawn (" + reason +
        "); its character draws its rest drawing in its place");
}

void RigContext::StoodIn(const RigCharacter& character, const std::string& what,
                         const std::exception& error) {
  ++missedCount_;
  if (missedKeys_.size() >= kMissedLimit) return;
  // Once a character, whichever of its drawings finds no room.
  std::string key = character.PackId() + "|" + std::to_string(character.Index()) + "|stands in";
  if (!missedKeys_.insert(key).second) return;
  Write(character.PackId() + " #" + std::to_string(character.Index()) + ": " + what +
        " has no room beside the figures shown, even as a picture (" + error.what() +
        "); the default pack's drawing stands in until room frees");
}

// Trials can nest, as trials_ is a count and not a flag. before_ keeps the tally found on entry,
// so the misses since then are the difference from it.
RigContext::Trial::Trial(RigContext& rig) : rig_(rig), before_(rig.trialMissed_) {
  ++rig_.trials_;
}

RigContext::Trial::~Trial() {
  --rig_.trials_;
}

// True only when this call found a loss and passed it on. A negative code marks a lost device;
// while a recovery is already under way the answer is false.
bool RigContext::CheckDevice(const std::string& reason) {
  if (disposed_ || recovering_) return false;
  std::int32_t hr = graphics_->RemovedReason();
  if (hr >= 0) return false;
  DeviceLost(gfx::DeviceLostException(hr), "a check (" + reason + ")");
  return true;
}

void RigContext::DeviceLost(const std::exception& error, const std::string& where) {
  // Several reports of one loss lead to a single recovery, because recovering_ stays set until
  // Recover clears it.
  if (recovering_ || disposed_) return;
  recovering_ = true;
  // Measured from the start of the last recovery: with one begun at 100, a loss at 101.5 waits
  // until 103.5, while one at 102 is handled at once. The wait keeps a device that is lost again
  // on each rebuild from filling the queue with recoveries.
  bool recent = recoveryBegan_ && queue_.Now() - *recoveryBegan_ < kRecoveryPause;
  std::int32_t hr = gfx::DeviceLostException::kDeviceRemoved;
  if (auto* lost = dynamic_cast<const gfx::DeviceLostException*>(&error)) hr = lost->HResult();
  Write("GPU device lost in " + where + " (0x" + Hex8(hr) + "); making new devices" +
        (recent ? " in " + std::to_string(static_cast<int>(kRecoveryPause)) + " s" : ""));
  std::weak_ptr<bool> alive = alive_;
  if (!recent) {
    // Queued and not called directly, because the caller may be in the middle of drawing with the
    // graphics_ that Recover replaces. If the queue refuses the task, recovering_ is cleared so
    // that a later report can try again.
    if (!queue_.TryEnqueue([this, alive] {
          if (auto a = alive.lock(); a && *a) Recover();
        }))
      recovering_ = false;
    return;
  }
  if (!recoveryTimer_) {
    recoveryTimer_ = queue_.CreateTimer();
    recoveryTimer_->SetRepeating(false);
    recoveryTimer_->SetTick([this, alive] {
      if (auto a = alive.lock(); a && *a) {
        recoveryTimer_->Stop();
        Recover();
      }
    });
  }
  recoveryTimer_->SetInterval(kRecoveryPause);
  recoveryTimer_->Start();
}

void RigContext::Recover() {
  if (disposed_) return;
  recoveryBegan_ = queue_.Now();
  try {
    // New graphics are made before the old are let go, so if the maker throws, graphics_ still
    // holds the old ones; clearing recovering_ then lets the next report try again.
    auto fresh = makeGraphics_(compositor_);
    std::swap(graphics_, fresh);
    if (fresh) fresh->Dispose();
  } catch (const std::exception& e) {
    recovering_ = false;
    Write("GPU devices not made again: " + TypeName(e) + ": " + e.what());
    return;
  }
  ++generation_;
  // Cleared before the rebuilds, so that a device lost during one is accepted by DeviceLost and
  // plans another recovery. The remaining characters are still tried.
  recovering_ = false;
  int failures = 0;
  auto snapshot = characters_;
  for (auto* c : snapshot) {
    try {
      c->Rebuild(false);
    } catch (const gfx::DeviceLostException& e) {
      ++failures;
      DeviceLost(e, "rebuilding after a device loss");
    } catch (const std::exception& e) {
      ++failures;
      Write(c->PackId() + " #" + std::to_string(c->Index()) +
            ": not drawn again after a device loss: " + TypeName(e) + ": " + e.what());
    }
  }
  std::size_t total = characters_.size();
  Write("new GPU devices (generation " + std::to_string(generation_) + "); " +
        std::to_string(static_cast<int>(total) - failures) + " of " + std::to_string(total) +
        " characters drawn again");
  auto handlers = devicesReplaced_;
  for (auto& h : handlers) h();
}

bool RigContext::EndFades() {
  bool ended = false;
  // EndFade comes before ended in the ||; the other way round, the first true would skip every
  // character after it. LetGoKept keeps the same order.
  for (RigCharacter* c : std::vector<RigCharacter*>(characters_)) ended = c->EndFade() || ended;
  return ended;
}

bool RigContext::LetGoKept() {
  bool any = false;
  for (RigCharacter* c : std::vector<RigCharacter*>(characters_)) any = c->LetGoKept() || any;
  return any;
}

RigCharacter* RigContext::SoonestTimer(double& at) const {
  RigCharacter* soonest = nullptr;
  at = std::numeric_limits<double>::infinity();
  for (RigCharacter* c : characters_)
    if (auto due = c->NextTimer(); due && *due < at) at = *due, soonest = c;
  return soonest;
}

double RigContext::NextTimer() const {
  double at = 0;
  (void)SoonestTimer(at);
  return at;
}

bool RigContext::RunTimersBy(double until) {
  bool any = false;
  // A timer whose work starts it again at once would come round for ever.
  for (int i = 0; i < kMostTimersRunAhead; ++i) {
    // Looked up afresh each round, since the work just run may have started, stopped or moved
    // timers, even to a time that still falls within until.
    double at = 0;
    RigCharacter* soonest = SoonestTimer(at);
    if (!soonest || !(at <= until)) break;
    bool ran = false;
    if (!queue_.RunAsAt(at, [&] { ran = soonest->RunNextTimer(); }) || !ran) break;
    any = true;
  }
  return any;
}

// The list holds raw pointers, so a character has to be taken off before it is destroyed, or later
// loops would reach a dead object.
void RigContext::Forget(RigCharacter* character) {
  characters_.erase(std::remove(characters_.begin(), characters_.end(), character),
                    characters_.end());
}

std::optional<std::string> RigContext::Overran(const std::string& key) const {
  auto it = overruns_.find(key);
  if (it == overruns_.end()) return std::nullopt;
  return it->second;
}

void RigContext::KeepOverrun(const std::string& key, const std::string& reason) {
  // A handful at most in a pack; the bound keeps a hostile shelf from growing it.
  if (overruns_.size() < kMissedLimit) overruns_[key] = reason;
}

// A known key's time moves forward on each call, so the gap is measured from the latest overrun
// and not from the first.
bool RigContext::OverrunRepeats(const std::string& key) {
  const double now = queue_.Now();
  auto it = overrunAt_.find(key);
  const bool repeats = it != overrunAt_.end() && now - it->second <= kOverrunRepeats;
  // A handful at most in a pack; the bound keeps a hostile shelf from growing it.
  if (it != overrunAt_.end())
    it->second = now;
  else if (overrunAt_.size() < kMissedLimit)
    overrunAt_[key] = now;
  return repeats;
}

void RigContext::FrameOverran(const gfx::FrameOverrun& overrun) {
  if (disposed_) return;
  RigCharacter* owner = nullptr;
  if (overrun.Visual)
    for (auto* c : characters_)
      if (c->Holds(*overrun.Visual)) {
        owner = c;
        break;
      }
  if (!owner) {
    if (overrunUnowned_) return;
    overrunUnowned_ = true;
    Write("a frame took " + base::formatShortestDouble(std::round(overrun.Seconds * 1000) / 1000) +
          " s of processor time, more than its budget, in what no character draws; it shows what "
          "was drawn by then");
    return;
  }
  // Dropped between frames, as the rig's timers change the tree: the host
  // that tells is still presenting the frame. Told twice before then (a
  // frame drawn ahead, then one drawn), the scene is dropped once.
  std::weak_ptr<bool> alive = alive_;
  (void)queue_.TryEnqueue([this, alive, owner, visual = overrun.Visual] {
    if (auto a = alive.lock(); !a || !*a || disposed_) return;
    // The owner may be gone when this runs, so its address is looked for in the list before it is
    // used; only then is it asked whether it still holds the visual.
    if (std::find(characters_.begin(), characters_.end(), owner) == characters_.end() ||
        !owner->Holds(*visual))
      return;
    try {
      owner->FrameOverran(*visual);
    } catch (const std::exception& e) {
      // A lost device while it rebuilds: the recovery has begun.
      Write(owner->PackId() + " #" + std::to_string(owner->Index()) +
            ": not rebuilt after a frame over its budget (" + TypeName(e) + ": " + e.what() + ")");
    }
  });
}

void RigContext::Dispose() {
  if (disposed_) return;
  // Set first, so that a loss or an overrun reported while the characters are torn down is
  // ignored.
  disposed_ = true;
  if (recoveryTimer_) {
    recoveryTimer_->Stop();
    recoveryTimer_->SetTick({});
    recoveryTimer_.reset();
  }
  if (!characters_.empty())
    Write("rig disposed with " + std::to_string(characters_.size()) +
          " characters still alive; disposing them");
  // Characters go before the clock and the graphics they share.
  auto snapshot = characters_;
  for (auto* c : snapshot) c->Dispose();
  clock_->Dispose();
  graphics_->Dispose();
}

}  // namespace oskel::rig
