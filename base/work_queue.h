#pragma once
// Work queues on threads of their own. A serial queue runs its work one item
// at a time in the order the items became due; a pool runs up to a fixed
// number of items at once. Work is posted to run now or after a delay; the
// queue's threads start on first need, so an unused queue costs no thread.
//
// Services that run collectors or sources in "lanes" give each lane a serial
// queue and ask for delayed starts through a `ScheduleDelayed` function, so
// that tests can replace time and delays (see base/manual_scheduler.h).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/time.h"

namespace oskel::base {

enum class ThreadPriority {
  normal,
  utility,  // background work the user does not wait for
};

class WorkQueue {
 public:
  using Work = std::function<void()>;

  // One item at a time, in order.
  static std::unique_ptr<WorkQueue> serial(std::string label,
                                           ThreadPriority priority = ThreadPriority::utility);
  // Up to `workers` items at once (at least one).
  static std::unique_ptr<WorkQueue> pool(std::string label, int workers,
                                         ThreadPriority priority = ThreadPriority::utility);

  WorkQueue(std::string label, int workers, ThreadPriority priority);
  // Work that has not begun is dropped (delayed work too); work that is
  // running is waited for, unless the queue is destroyed from its own work,
  // in which case that thread finishes its item and ends on its own.
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void post(Work work);
  // Runs `work` once `seconds` have passed on the steady clock; a negative
  // or not-a-number delay counts as 0.
  void postAfter(double seconds, Work work);

  // Blocks until no work that is due is queued or running. Delayed work that
  // is not yet due is not waited for. Must not be called from the queue's own
  // work.
  void waitUntilIdle();

  // True on a thread of this queue.
  bool isCurrent() const;
  const std::string& label() const { return label_; }
  int workers() const { return workers_; }

 private:
  struct State;
  std::string label_;
  int workers_;
  std::shared_ptr<State> state_;
};

// The current wall-clock time, or a test's.
using Clock = std::function<Instant()>;

// Runs `work` on `queue` once `seconds` have passed.
using ScheduleDelayed = std::function<void(double seconds, WorkQueue& queue, WorkQueue::Work work)>;

// The real clock and the real delay: `base::now` and `WorkQueue::postAfter`.
Clock systemClock();
ScheduleDelayed scheduleOnQueue();

}  // namespace oskel::base
