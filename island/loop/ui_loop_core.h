#pragma once
// What the UI loop's two platforms share: the posted work, the counts, the
// end of `Run` and the session's callbacks (ui_loop.cpp), and the bookkeeping
// of a timer. Each platform's `UiLoop::Core` extends `UiLoopCore` with its
// wait, and its timer extends `UiLoopTimerBase` with how it is armed.
// Private to island/loop.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "island/loop/ui_loop.h"

namespace oskel::island {

struct UiLoopCore {
  std::function<void()> resumed;
  std::atomic<bool> endAsked{false};

  mutable std::mutex lock;  // guards the fields below: posts come from any thread
  std::vector<std::function<void()>> pending;
  bool wakePosted = false;  // a wake-up is on its way (where the platform coalesces them)
  bool refusing = false;
  UiLoop::Counts counts;

  bool quit = false;
  int exitCode = 0;
  std::function<void()> ending;
  std::function<void()> afterWork;

  // False once the loop refuses work; the caller then wakes the loop.
  bool Enqueue(std::function<void()> work) {
    std::lock_guard<std::mutex> g(lock);
    if (refusing) return false;
    pending.push_back(std::move(work));
    return true;
  }

  // Runs what was posted up to now, in order.
  void RunPosted() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> g(lock);
      wakePosted = false;
      batch.swap(pending);
      counts.Posted += batch.size();
    }
    for (auto& work : batch) work();
  }

  void Count(std::uint64_t UiLoop::Counts::*field) {
    std::lock_guard<std::mutex> g(lock);
    ++(counts.*field);
  }

  // `ready` counted as a watched source's wake-up.
  std::function<void()> CountingWatched(std::function<void()> ready) {
    return [this, ready = std::move(ready)] {
      Count(&UiLoop::Counts::Watched);
      ready();
    };
  }

  // The session ends: the program's handler decides, else the loop ends.
  void EndSession() {
    endAsked = true;
    if (ending)
      ending();
    else
      quit = true;
  }

  void AfterTurn() {
    if (afterWork && !quit) afterWork();
  }
};

// How far ahead of the clock `UiLoop::RunAsAt` holds the loop's time on
// this thread (behind: below 0); 0 while it holds none.
double UiLoopHeldAhead(const UiLoopCore& loop);

class UiLoopTimerBase : public common::DispatcherQueueTimer {
 public:
  void SetInterval(double seconds) override {
    interval_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  }
  void SetRepeating(bool repeating) override { repeating_ = repeating; }
  void SetTick(std::function<void()> tick) override { tick_ = std::move(tick); }
  // Started while the time is held, the interval counts from the held time.
  void Start() override {
    running_ = true;
    Arm(std::max(0.0, interval_ + UiLoopHeldAhead(loop_)));
  }
  bool Running() const override { return running_; }

 protected:
  explicit UiLoopTimerBase(UiLoopCore& loop) : loop_(loop) {}

  // The next tick `seconds` from now (zero: at once).
  virtual void Arm(double seconds) = 0;

  // A due tick: counted, armed again when repeating, then the tick's work.
  void Tick() {
    if (!running_) return;
    loop_.Count(&UiLoop::Counts::TimerTicks);
    if (repeating_)
      Arm(interval_);
    else
      running_ = false;
    if (auto tick = tick_) tick();
  }

  bool running_ = false;

 private:
  UiLoopCore& loop_;
  double interval_ = 0;
  bool repeating_ = true;
  std::function<void()> tick_;
};

}  // namespace oskel::island
