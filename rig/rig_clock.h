#pragma once
// The one clock that keeps every character's animations in step. Each
// animated scene registers a timeline (a loop, or a clip that plays once);
// its key-frame animations follow the registration's controller, whose
// progress the clock drives, cut to whole frames of the frame rate.
//
// Compositor mode: a property set's "T" runs with the compositor's time and
// one expression per registration turns it into progress; the UI thread
// does nothing per frame. Timer mode: a queue timer at the frame rate sets
// each progress. Free mode: nothing registers; animations run on their own.
//
// Clock time is never wrapped: after an hour a loop goes on where it was.

#include <memory>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "rig/comp/composition.h"
#include "rig/traced/scene_records.h"

namespace oskel::rig {

enum class ClockMode { Compositor = 0, Timer = 1, Free = 2 };
const char* ToString(ClockMode mode);

class RigClock final : public traced::SceneClock, public std::enable_shared_from_this<RigClock> {
 public:
  class Registration final : public traced::ClockRegistration {
   public:
    Registration(std::weak_ptr<RigClock> clock, comp::ObjectRef controller, double length,
                 double offset, double speed, double start, bool once)
        : clock_(std::move(clock)),
          controller_(std::move(controller)),
          Length(length),
          Offset(offset),
          Speed(speed),
          Start(start),
          Once(once) {}

    comp::ObjectRef Controller() const override { return controller_; }
    // Sets the controller's progress for clock time t.
    void Tick(double t);
    // Stops following the clock and holds the end.
    void Hold();
    void Dispose() override;
    bool Disposed() const { return disposed_; }
    double Progress(double t) const;

   private:
    friend class RigClock;
    std::weak_ptr<RigClock> clock_;
    comp::ObjectRef controller_;
    bool disposed_ = false;

   public:
    const double Length, Offset, Speed, Start;
    const bool Once;
  };

  // The queue gives the clock's stopwatch (its `Now`) and, in timer mode, its timer.
  static std::shared_ptr<RigClock> Create(comp::Compositor& compositor,
                                          common::DispatcherQueue& queue, ClockMode mode,
                                          double frameRate);

  // Seconds since the clock last started; 0 while stopped.
  double Now() const;
  // The first time after `queueTime` (the queue's clock) at which the
  // animations that follow this clock show their next frame: they change
  // nowhere in between. Infinity while stopped or free.
  double NextFrame(double queueTime) const;
  std::shared_ptr<traced::ClockRegistration> Register(double length, bool once, double offset,
                                                      double speed) override;
  std::shared_ptr<Registration> RegisterClip(double length, bool once, double offset, double speed);
  // `held`'s timeline registered again from now, on its controller, as a
  // new registration of the same length, phase and speed would be: what
  // follows the controller (a kept scene shown again) shows what a scene
  // built now shows. `held` follows the clock no more; none in Free mode.
  std::shared_ptr<Registration> Renew(Registration& held);
  void Start();
  void Stop();
  void OnTick();
  void Remove(const Registration* registration);
  void Dispose();

  ClockMode Mode() const { return mode_; }
  double FrameRate() const { return frameRate_; }
  bool Started() const { return started_; }
  const comp::ObjectRef& Properties() const { return properties_; }
  std::size_t Registrations() const { return registrations_.size(); }

  // How long the "T" animation runs before it starts again (a long way off).
  static constexpr double kTimeSpan = 1.0e7;

  RigClock(comp::Compositor& compositor, common::DispatcherQueue& queue, ClockMode mode,
           double frameRate);

 private:
  std::shared_ptr<Registration> Attach(comp::ObjectRef controller, double length, bool once,
                                       double offset, double speed);
  comp::Compositor& compositor_;
  common::DispatcherQueue& queue_;
  ClockMode mode_;
  double frameRate_;
  comp::ObjectRef properties_;
  std::vector<std::shared_ptr<Registration>> registrations_;
  std::shared_ptr<common::DispatcherQueueTimer> timer_;
  double origin_ = 0;
  bool started_ = false;
};

}  // namespace oskel::rig
