#pragma once
// One-shot timers that call back on a worker thread. Arming again replaces
// the pending time; a disposed timer never calls again. `Dispose` does not
// wait for a callback that is already running, so it may be called from that
// callback or under a lock the callback takes; an owner that must outlive
// its callbacks keeps its own count of the running ones.

#include <chrono>
#include <functional>
#include <memory>

namespace oskel::common {

class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;  // disposes
  // Calls back once, `delay` from now, unless armed again or disposed first.
  virtual void Arm(std::chrono::milliseconds delay) = 0;
  virtual void Dispose() = 0;
};

class TimerService {
 public:
  virtual ~TimerService() = default;
  virtual std::unique_ptr<OneShotTimer> Create(std::function<void()> callback) = 0;

  // The program's timers: one worker thread, started on first use, that
  // lives as long as the program.
  static TimerService& System();
};

}  // namespace oskel::common
