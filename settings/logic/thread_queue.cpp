/*
 * Runs posted work and timer ticks on one thread. The queue and its thread share a Core, whose
 * lock guards the work lists, the timer list and the flags; each timer has a lock of its own. The
 * serving loop runs one piece of work at a time, turns to timers only when no work is left, and
 * sleeps when neither has anything due. Callbacks run without either lock, so they can post work
 * or change timers.
 */
#include "settings/logic/thread_queue.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>

namespace oskel::settings {

namespace {
using Clock = std::chrono::steady_clock;
struct TimerState;
}  // namespace

struct ThreadQueue::Core {
  // Taken before a timer's own lock when both are needed, as the serving loop does; code holding a
  // timer's lock must not take this one.
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> work[3];  // by priority: high, normal, low
  // Weak, so the caller's pointer keeps a timer going; once it is dropped, the loop removes the
  // entry.
  std::vector<std::weak_ptr<TimerState>> timers;
  bool accepting = true;
  bool stopping = false;
  std::thread::id thread;
  Clock::time_point origin = Clock::now();
};

namespace {

struct TimerState final : public common::DispatcherQueueTimer,
                          public std::enable_shared_from_this<TimerState> {
  explicit TimerState(std::weak_ptr<ThreadQueue::Core> core) : core_(std::move(core)) {}

  void SetInterval(double seconds) override {
    std::lock_guard g(lock_);
    interval_ = std::max(seconds, 0.0);
  }
  void SetRepeating(bool repeating) override {
    std::lock_guard g(lock_);
    repeating_ = repeating;
  }
  void SetTick(std::function<void()> tick) override {
    std::lock_guard g(lock_);
    tick_ = std::move(tick);
  }
  void Start() override {
    {
      std::lock_guard g(lock_);
      running_ = true;
      // The due time is fixed here: starting again begins the wait anew, while a new interval set
      // on a running timer counts only from its next tick or start.
      due_ = Clock::now() +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval_));
    }
    // The thread may be asleep until a later time, or with no time set, and has to work out its
    // wait again. A timer that outlives its queue finds no core and wakes nobody.
    if (auto core = core_.lock()) core->wake.notify_all();
  }
  // A tick the loop has already taken still runs.
  void Stop() override {
    std::lock_guard g(lock_);
    running_ = false;
  }
  bool Running() const override {
    std::lock_guard g(lock_);
    return running_;
  }

  // When running, the time it is due.
  std::optional<Clock::time_point> Due() const {
    std::lock_guard g(lock_);
    if (!running_) return std::nullopt;
    return due_;
  }
  // Takes the tick when due at `now` (and moves the timer on).
  std::function<void()> TakeDue(Clock::time_point now) {
    std::lock_guard g(lock_);
    if (!running_ || due_ > now) return nullptr;
    // The next time counts from `now`, not from the missed time, so late ticks are not made up:
    // with a 1 s interval, due at 10.0 and taken at 10.4, it is next due at 11.4. The 1 ms floor
    // keeps a zero interval from being due again at once.
    if (repeating_)
      due_ = now + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(std::max(interval_, 1e-3)));
    else
      running_ = false;
    return tick_;
  }

 private:
  std::weak_ptr<ThreadQueue::Core> core_;
  mutable std::mutex lock_;
  double interval_ = 0;
  bool repeating_ = true;
  bool running_ = false;
  Clock::time_point due_{};
  std::function<void()> tick_;
};

void serve(const std::shared_ptr<ThreadQueue::Core>& core) {
  std::unique_lock g(core->lock);
  for (;;) {
    std::function<void()> next;
    for (auto& level : core->work)
      if (!level.empty()) {
        next = std::move(level.front());
        level.pop_front();
        // One piece per round, so high priority work posted meanwhile goes ahead of normal work
        // already waiting.
        break;
      }
    if (next) {
      g.unlock();
      next();
      g.lock();
      continue;
    }
    // Timers: run the due ones, else sleep until the earliest.
    std::vector<std::shared_ptr<TimerState>> live;
    for (auto& w : core->timers)
      if (auto t = w.lock()) live.push_back(std::move(t));
    std::erase_if(core->timers, [](const auto& w) { return w.expired(); });
    std::optional<Clock::time_point> earliest;
    bool ran = false;
    auto now = Clock::now();
    for (auto& t : live) {
      if (auto tick = t->TakeDue(now)) {
        g.unlock();
        tick();
        g.lock();
        ran = true;
      } else if (auto due = t->Due()) {
        if (!earliest || *due < *earliest) earliest = due;
      }
    }
    // A tick may have posted work or started timers, so everything is looked at again before
    // stopping or sleeping.
    if (ran) continue;
    // Reached only with the work lists empty, which is how queued work gets run before the thread
    // ends.
    if (core->stopping) return;
    // Neither wait has a condition: a wake without cause only costs another round.
    if (earliest)
      core->wake.wait_until(g, *earliest);
    else
      core->wake.wait(g);
  }
}

}  // namespace

ThreadQueue::ThreadQueue() : core_(std::make_shared<Core>()) {
  std::promise<void> started;
  auto ready = started.get_future();
  thread_ = std::thread([core = core_, &started] {
    {
      std::lock_guard g(core->lock);
      core->thread = std::this_thread::get_id();
    }
    started.set_value();
    serve(core);
  });
  // Waits until the thread's id is recorded, so OnQueueThread is right from the first call.
  ready.wait();
}

ThreadQueue::~ThreadQueue() {
  {
    std::lock_guard g(core_->lock);
    core_->accepting = false;
    core_->stopping = true;
  }
  core_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ThreadQueue::TryEnqueue(std::function<void()> work) {
  return TryEnqueueWith(common::DispatchPriority::Normal, std::move(work));
}

bool ThreadQueue::TryEnqueueWith(common::DispatchPriority priority, std::function<void()> work) {
  {
    std::lock_guard g(core_->lock);
    if (!core_->accepting) return false;
    int level = priority == common::DispatchPriority::High     ? 0
                : priority == common::DispatchPriority::Normal ? 1
                                                               : 2;
    core_->work[level].push_back(std::move(work));
  }
  core_->wake.notify_all();
  return true;
}

std::shared_ptr<common::DispatcherQueueTimer> ThreadQueue::CreateTimer() {
  auto timer = std::make_shared<TimerState>(core_);
  std::lock_guard g(core_->lock);
  core_->timers.push_back(timer);
  return timer;
}

double ThreadQueue::Now() const {
  return std::chrono::duration<double>(Clock::now() - core_->origin).count();
}

// Ends neither the thread nor the timers, which tick on until the destructor.
void ThreadQueue::Shutdown() {
  std::lock_guard g(core_->lock);
  core_->accepting = false;
}

bool ThreadQueue::OnQueueThread() const {
  std::lock_guard g(core_->lock);
  return core_->thread == std::this_thread::get_id();
}

}  // namespace oskel::settings
