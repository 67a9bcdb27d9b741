#include "base/work_queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/current_thread.h"

namespace oskel::base {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Delayed {
  SteadyTime due;
  std::uint64_t sequence = 0;  // keeps equal deadlines in posting order
  WorkQueue::Work work;
};

struct LaterFirst {
  bool operator()(const Delayed& a, const Delayed& b) const {
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
  }
};

}  // namespace

struct WorkQueue::State {
  std::string label;
  int maxWorkers = 1;
  ThreadPriority priority = ThreadPriority::utility;

  std::mutex lock;
  std::condition_variable wake;  // workers wait here
  std::condition_variable idle;  // waitUntilIdle waits here
  std::deque<Work> ready;
  std::priority_queue<Delayed, std::vector<Delayed>, LaterFirst> delayed;
  std::uint64_t nextSequence = 0;
  std::vector<std::thread> threads;
  std::vector<std::thread::id> threadIDs;
  int waiting = 0;  // workers blocked on `wake`
  int running = 0;  // items being run
  bool stopping = false;

  // Moves every delayed item that is due into `ready`, in due order.
  void promoteDue(SteadyTime now) {
    while (!delayed.empty() && delayed.top().due <= now) {
      // priority_queue::top is const; the item is popped right after.
      ready.push_back(std::move(const_cast<Delayed&>(delayed.top()).work));
      delayed.pop();
    }
  }

  bool dueWorkPending(SteadyTime now) const {
    return !ready.empty() || (!delayed.empty() && delayed.top().due <= now);
  }

  void startWorkerLocked(const std::shared_ptr<State>& self) {
    threads.emplace_back([self] { self->workerLoop(self); });
    threadIDs.push_back(threads.back().get_id());
  }

  // Delayed items fall due on whichever worker's wait ends first; the others
  // (and, up to the limit, new ones) are called to share what became ready.
  void shareReadyLocked(const std::shared_ptr<State>& self) {
    if (ready.size() < 2) return;
    const std::size_t helpers = ready.size() - 1;
    if (static_cast<std::size_t>(waiting) < helpers &&
        static_cast<int>(threads.size()) < maxWorkers)
      startWorkerLocked(self);
    wake.notify_all();
  }

  void workerLoop(const std::shared_ptr<State>& self) {
    setCurrentThreadName(label);
    if (priority == ThreadPriority::utility) lowerCurrentThreadPriority();
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      if (stopping) return;
      promoteDue(std::chrono::steady_clock::now());
      shareReadyLocked(self);
      if (!ready.empty()) {
        Work work = std::move(ready.front());
        ready.pop_front();
        ++running;
        // While this item runs, someone must wait for the next delayed one
        // to fall due: with no worker waiting, one more starts (up to the
        // limit), or a pool whose workers are all busy would leave it late.
        if (waiting == 0 && !delayed.empty() && static_cast<int>(threads.size()) < maxWorkers)
          startWorkerLocked(self);
        g.unlock();
        try {
          work();
        } catch (...) {
          // A failing item must not end the queue's thread; the item's owner
          // answers for its own failures.
        }
        work = nullptr;  // its captures go before the lock is taken again
        g.lock();
        --running;
        if (running == 0 && !dueWorkPending(std::chrono::steady_clock::now())) idle.notify_all();
        continue;
      }
      ++waiting;
      if (delayed.empty()) {
        wake.wait(g);
      } else {
        // A copy: while this worker waits, a post may grow the heap and
        // move the item the wait would otherwise still read its time from.
        const SteadyTime due = delayed.top().due;
        wake.wait_until(g, due);
      }
      --waiting;
    }
  }
};

WorkQueue::WorkQueue(std::string label, int workers, ThreadPriority priority)
    : label_(std::move(label)), workers_(std::max(1, workers)), state_(std::make_shared<State>()) {
  state_->label = label_;
  state_->maxWorkers = workers_;
  state_->priority = priority;
}

std::unique_ptr<WorkQueue> WorkQueue::serial(std::string label, ThreadPriority priority) {
  return std::make_unique<WorkQueue>(std::move(label), 1, priority);
}

std::unique_ptr<WorkQueue> WorkQueue::pool(std::string label, int workers,
                                           ThreadPriority priority) {
  return std::make_unique<WorkQueue>(std::move(label), workers, priority);
}

WorkQueue::~WorkQueue() {
  std::deque<Work> dropped;
  std::vector<Delayed> droppedDelayed;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->stopping = true;
    dropped.swap(state_->ready);
    while (!state_->delayed.empty()) {
      droppedDelayed.push_back(std::move(const_cast<Delayed&>(state_->delayed.top())));
      state_->delayed.pop();
    }
    threads.swap(state_->threads);
  }
  state_->wake.notify_all();
  state_->idle.notify_all();
  // Dropped work may own anything; it is released outside the lock.
  dropped.clear();
  droppedDelayed.clear();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // the thread holds the state and ends after this item
    else
      t.join();
  }
}

void WorkQueue::post(Work work) {
  if (!work) return;
  std::lock_guard<std::mutex> g(state_->lock);
  if (state_->stopping) return;
  state_->ready.push_back(std::move(work));
  if (static_cast<int>(state_->ready.size()) > state_->waiting &&
      static_cast<int>(state_->threads.size()) < state_->maxWorkers)
    state_->startWorkerLocked(state_);
  else
    state_->wake.notify_one();
}

void WorkQueue::postAfter(double seconds, Work work) {
  if (!work) return;
  if (!(seconds > 0)) seconds = 0;  // also catches not-a-number
  // A delay beyond any sensible wait is capped so that the time point stays
  // representable; a century is as good as never for a running program.
  seconds = std::min(seconds, 3.0e9);
  const auto due = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  std::lock_guard<std::mutex> g(state_->lock);
  if (state_->stopping) return;
  state_->delayed.push(Delayed{due, state_->nextSequence++, std::move(work)});
  if (state_->waiting == 0 && static_cast<int>(state_->threads.size()) < state_->maxWorkers)
    state_->startWorkerLocked(state_);
  else
    state_->wake.notify_all();  // a waiting worker may need an earlier wake-up
}

void WorkQueue::waitUntilIdle() {
  std::unique_lock<std::mutex> g(state_->lock);
  state_->idle.wait(g, [&] {
    return state_->stopping ||
           (state_->running == 0 && !state_->dueWorkPending(std::chrono::steady_clock::now()));
  });
}

bool WorkQueue::isCurrent() const {
  std::lock_guard<std::mutex> g(state_->lock);
  const auto me = std::this_thread::get_id();
  return std::find(state_->threadIDs.begin(), state_->threadIDs.end(), me) !=
         state_->threadIDs.end();
}

Clock systemClock() {
  return [] { return now(); };
}

ScheduleDelayed scheduleOnQueue() {
  return [](double seconds, WorkQueue& queue, WorkQueue::Work work) {
    if (std::isnan(seconds)) seconds = 0;
    queue.postAfter(seconds, std::move(work));
  };
}

}  // namespace oskel::base
