/*
 * Turns one shared running time into the progress of many animation controllers. A registration
 * starts the clock if it is not running and removing the last one stops it, so time begins again
 * at 0 after the list has been empty. In Compositor mode Attach gives each controller an
 * expression over the property set's T; in Timer mode OnTick applies the same formula through
 * Progress. A registration is owned by the list and by its caller, and holds only a weak reference
 * back to the clock.
 */
#include "rig/rig_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/json_writer.h"

namespace oskel::rig {

namespace {

double Mod(double x, double y) {
  return std::fmod(x, y);
}  // the sign of x, as a truncating division

}  // namespace

const char* ToString(ClockMode mode) {
  switch (mode) {
    case ClockMode::Compositor:
      return "Compositor";
    case ClockMode::Timer:
      return "Timer";
    case ClockMode::Free:
      return "Free";
  }
  return "Compositor";
}

RigClock::RigClock(comp::Compositor& compositor, common::DispatcherQueue& queue, ClockMode mode,
                   double frameRate)
    : compositor_(compositor),
      queue_(queue),
      mode_(mode),
      frameRate_(frameRate > 0 && std::isfinite(frameRate) ? frameRate : 30) {
  properties_ = compositor_.Create(comp::ObjectKind::PropertySet);
  properties_->Set("T", 0.0);
}

// Start and Attach hand out weak_from_this, which is empty unless a shared_ptr owns the clock;
// otherwise timer ticks would find no clock to run.
std::shared_ptr<RigClock> RigClock::Create(comp::Compositor& compositor,
                                           common::DispatcherQueue& queue, ClockMode mode,
                                           double frameRate) {
  return std::make_shared<RigClock>(compositor, queue, mode, frameRate);
}

double RigClock::Now() const {
  return started_ ? queue_.Now() - origin_ : 0;
}

double RigClock::NextFrame(double queueTime) const {
  if (!started_ || mode_ == ClockMode::Free) return std::numeric_limits<double>::infinity();
  // The + 1 moves on to the next frame even when queueTime lies on a frame's edge. At 30 frames a
  // second and origin 10, a queueTime of 10.05 gives floor(1.5) + 1 = 2, so 10 + 2/30.
  double frames = std::floor((queueTime - origin_) * frameRate_) + 1;
  return origin_ + frames / frameRate_;
}

void RigClock::Start() {
  started_ = true;
  origin_ = queue_.Now();
  switch (mode_) {
    case ClockMode::Compositor: {
      auto t = comp::Animation::KeyFrames(comp::ValueKind::Scalar);
      t->Insert(0, 0.0, comp::Easing::Linear());
      // The end value equals the duration, so T rises by one a second.
      t->Insert(1, kTimeSpan, comp::Easing::Linear());
      t->Duration = kTimeSpan;
      t->Iteration = comp::IterationBehavior::Forever;
      properties_->StartAnimation("T", t);
      break;
    }
    case ClockMode::Timer:
      if (!timer_) timer_ = queue_.CreateTimer();
      timer_->SetInterval(1.0 / frameRate_);
      timer_->SetRepeating(true);
      // The clock owns the timer, so a strong reference held by the tick would keep both alive for
      // ever.
      timer_->SetTick([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->OnTick();
      });
      timer_->Start();
      break;
    case ClockMode::Free:
      break;
  }
}

void RigClock::Stop() {
  started_ = false;
  if (mode_ == ClockMode::Compositor) properties_->StopAnimation("T");
  if (timer_) timer_->Stop();
}

std::shared_ptr<traced::ClockRegistration> RigClock::Register(double length, bool once,
                                                              double offset, double speed) {
  return RegisterClip(length, once, offset, speed);
}

std::shared_ptr<RigClock::Registration> RigClock::RegisterClip(double length, bool once,
                                                               double offset, double speed) {
  // NaN, infinite, zero and negative speeds all play at 1. length is not corrected and has to be
  // above 0, since progress divides by it.
  if (!std::isfinite(speed) || !(speed > 0)) speed = 1;
  if (mode_ == ClockMode::Free) return nullptr;
  if (!started_) Start();
  return Attach(compositor_.Create(comp::ObjectKind::AnimationController), length, once, offset,
                speed);
}

// The caller must own held as well: Remove drops the clock's own reference while held is still
// read below. Removing the last registration also stops the clock, hence the second check of
// started_.
std::shared_ptr<RigClock::Registration> RigClock::Renew(Registration& held) {
  if (mode_ == ClockMode::Free || held.disposed_) return nullptr;
  comp::ObjectRef controller = held.controller_;
  // The old one lets go of the controller untouched: its new registration drives it.
  Remove(&held);
  // Set directly instead of through held.Dispose(), so that disposing the old one later returns
  // early and cannot stop the animation the new one runs on the same controller.
  held.disposed_ = true;
  controller->StopAnimation(comp::prop::Progress);
  if (!started_) Start();
  return Attach(std::move(controller), held.Length, held.Once, held.Offset, held.Speed);
}

std::shared_ptr<RigClock::Registration> RigClock::Attach(comp::ObjectRef controller, double length,
                                                         bool once, double offset, double speed) {
  controller->Set(comp::prop::IsPaused, true);
  controller->Set(comp::prop::Progress, 0.0);
  auto r = std::make_shared<Registration>(weak_from_this(), controller, length, offset, speed,
                                          Now(), once);
  registrations_.push_back(r);
  if (mode_ == ClockMode::Timer) {
    r->Tick(Now());
    return r;
  }
  std::string f = base::formatShortestDouble(frameRate_);
  std::string s = speed != 1 ? " * s" : "";
  std::shared_ptr<comp::Animation> e;
  if (!once) {
    e = comp::Animation::ExpressionOf("Mod(Floor(c.T * " + f + ") / " + f + s + " + k, L) / L");
    // Folds offset and start into one constant from 0 up to length, so the expression's Mod meets
    // no negative number. With length 4, offset 1, speed 1 and start 10, -9 becomes -1, then 3; at
    // T = 10 the expression gives 13 mod 4 = 1, progress 0.25, which is the offset.
    e->Parameters["k"] = Mod(Mod(offset - speed * r->Start, length) + length, length);
  } else {
    // offset plays no part in a clip that runs once. The clamp covers a frame that began before
    // t0, where the difference is negative, and holds 1 after the end.
    e = comp::Animation::ExpressionOf("Clamp((Floor(c.T * " + f + ") / " + f + " - t0)" + s +
                                      " / L, 0, 1)");
    e->Parameters["t0"] = r->Start;
  }
  e->Parameters["L"] = length;
  if (speed != 1) e->Parameters["s"] = speed;
  e->Parameters["c"] = properties_;
  controller->StartAnimation(comp::prop::Progress, e);
  return r;
}

void RigClock::OnTick() {
  double t = std::floor(Now() * frameRate_) / frameRate_;
  auto snapshot = registrations_;
  for (auto& r : snapshot) r->Tick(t);
}

void RigClock::Remove(const Registration* registration) {
  registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                      [&](const auto& r) { return r.get() == registration; }),
                       registrations_.end());
  if (registrations_.empty() && started_) Stop();
}

void RigClock::Dispose() {
  // Each Dispose erases from registrations_ through Remove, so the loop walks a copy, which also
  // keeps a registration alive until its controller is stopped.
  auto snapshot = registrations_;
  for (auto& r : snapshot) r->Dispose();
  if (timer_) timer_->Stop();
  if (started_ && mode_ == ClockMode::Compositor) properties_->StopAnimation("T");
  started_ = false;
}

double RigClock::Registration::Progress(double t) const {
  double a = (t - Start) * Speed;
  if (Once) return std::clamp(a / Length, 0.0, 1.0);
  // A frame time can lie before Start, and fmod keeps the minus sign: with length 4 and offset 0,
  // a = -1 stays -1, then becomes 3, progress 0.75.
  return Mod(Mod(a + Offset, Length) + Length, Length) / Length;
}

void RigClock::Registration::Tick(double t) {
  controller_->Set(comp::prop::Progress, static_cast<double>(static_cast<float>(Progress(t))));
}

void RigClock::Registration::Hold() {
  auto clock = clock_.lock();
  if (disposed_ || !clock) return;
  bool listed = false;
  for (auto& r : clock->registrations_) listed = listed || r.get() == this;
  if (!listed) return;
  // Leaves the list first, so no later tick moves the progress; the animation stops before 1 is
  // set, so the expression does not go on driving it.
  clock->Remove(this);
  controller_->StopAnimation(comp::prop::Progress);
  controller_->Set(comp::prop::Progress, 1.0);
}

void RigClock::Registration::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (auto clock = clock_.lock()) clock->Remove(this);
  controller_->StopAnimation(comp::prop::Progress);
}

}  // namespace oskel::rig
