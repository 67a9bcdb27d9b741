#pragma once
// A clock and a delayed-work scheduler that move only when a test moves them,
// for services that take a `Clock` and a `ScheduleDelayed` (base/work_queue.h).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "base/work_queue.h"

namespace oskel::base::testing {

class ManualClock {
 public:
  explicit ManualClock(Instant start = Instant{}) : seconds_(start.sinceReference) {}
  Instant now() const { return Instant{seconds_.load()}; }
  void set(Instant t) { seconds_.store(t.sinceReference); }
  void advance(double seconds) { set(now() + seconds); }
  // Safe to call from any thread; the clock must outlive the function.
  Clock clock() {
    return [this] { return now(); };
  }

 private:
  std::atomic<double> seconds_;
};

class ManualScheduler {
 public:
  struct Request {
    double delay = 0;   // as asked
    Instant due;        // the clock's time when asked, plus the delay
    std::string queue;  // the label of the queue it was meant for
  };

  explicit ManualScheduler(ManualClock& clock) : clock_(clock) {}

  // Records each request; nothing runs until `runDue`.
  ScheduleDelayed schedule() {
    return [this](double seconds, WorkQueue& queue, WorkQueue::Work work) {
      std::lock_guard<std::mutex> g(lock_);
      Request r{seconds, clock_.now() + (seconds > 0 ? seconds : 0), queue.label()};
      requests_.push_back(r);
      pending_.push_back(Pending{r, sequence_++, std::move(work)});
    };
  }

  // Every request made so far, in order.
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  std::size_t pendingCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return pending_.size();
  }

  // Runs, on the calling thread and in order of due time, every pending item
  // due at or before the clock's time; returns how many ran. Items that the
  // run schedules anew wait for the next call.
  int runDue() {
    std::vector<Pending> due;
    {
      std::lock_guard<std::mutex> g(lock_);
      const Instant now = clock_.now();
      auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                         [&](const Pending& p) { return p.request.due > now; });
      due.assign(std::make_move_iterator(split), std::make_move_iterator(pending_.end()));
      pending_.erase(split, pending_.end());
    }
    std::stable_sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
      return a.request.due != b.request.due ? a.request.due < b.request.due
                                            : a.sequence < b.sequence;
    });
    for (auto& p : due) p.work();
    return static_cast<int>(due.size());
  }

 private:
  struct Pending {
    Request request;
    std::size_t sequence = 0;
    WorkQueue::Work work;
  };

  ManualClock& clock_;
  mutable std::mutex lock_;
  std::vector<Request> requests_;
  std::vector<Pending> pending_;
  std::size_t sequence_ = 0;
};

}  // namespace oskel::base::testing
