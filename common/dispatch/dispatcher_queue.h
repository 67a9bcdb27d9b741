#pragma once
// The UI thread's work queue and its timers. Work posted from any thread
// runs later on the thread that owns the queue; timers tick on it too. The
// windowed programs' message loop implements this; `ManualDispatcherQueue`
// below is a queue whose time moves only when a test moves it.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace oskel::common {

class DispatcherQueueTimer {
 public:
  virtual ~DispatcherQueueTimer() = default;
  virtual void SetInterval(double seconds) = 0;
  virtual void SetRepeating(bool repeating) = 0;
  // Replaces the tick handler (one at a time).
  virtual void SetTick(std::function<void()> tick) = 0;
  virtual void Start() = 0;  // (re)starts the interval from now
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
};

// Low-priority work runs once no normal or high work waits (long work cut
// into slices); high runs before normal.
enum class DispatchPriority { Low, Normal, High };

class DispatcherQueue {
 public:
  virtual ~DispatcherQueue() = default;
  // False when the queue no longer takes work (it is shutting down).
  virtual bool TryEnqueue(std::function<void()> work) = 0;
  // A queue without priorities runs every post in order.
  virtual bool TryEnqueueWith(DispatchPriority priority, std::function<void()> work) {
    (void)priority;
    return TryEnqueue(std::move(work));
  }
  virtual std::shared_ptr<DispatcherQueueTimer> CreateTimer() = 0;
  // Monotonic seconds: what the queue's timers count in.
  virtual double Now() const = 0;
  // Runs `work` at once as if at time `t`, one planned for then (a little
  // ahead, or just gone): meanwhile `Now` says `t`, and a timer started
  // counts from `t`, so what the work starts is what it would start then.
  // False where the queue cannot hold its time, and `work` is not run.
  virtual bool RunAsAt(double t, const std::function<void()>& work) {
    (void)t;
    (void)work;
    return false;
  }
};

// Time stands still until `Advance`; posted work runs in `RunPending` (and
// after each timer step of `Advance`).
class ManualDispatcherQueue final : public DispatcherQueue {
 public:
  bool TryEnqueue(std::function<void()> work) override {
    if (refusing) return false;
    std::lock_guard<std::mutex> g(lock_);
    pending_.push_back(std::move(work));
    return true;
  }

  std::shared_ptr<DispatcherQueueTimer> CreateTimer() override {
    auto t = std::make_shared<Timer>(*this);
    timers_.push_back(t);
    return t;
  }

  double Now() const override { return now_; }

  bool RunAsAt(double t, const std::function<void()>& work) override {
    struct Back {
      double& now;
      double was;
      ~Back() { now = was; }
    } back{now_, now_};
    now_ = t;
    work();
    return true;
  }

  // Runs posted work, including work that the work posts.
  void RunPending() {
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard<std::mutex> g(lock_);
        batch.swap(pending_);
      }
      if (batch.empty()) return;
      for (auto& w : batch) w();
    }
  }

  // Moves time forward, firing each timer tick in time order.
  void Advance(double seconds) {
    double end = now_ + seconds;
    for (;;) {
      RunPending();
      std::shared_ptr<Timer> next;
      for (auto& w : timers_)
        if (auto t = w.lock();
            t && t->running_ && t->due_ <= end && (!next || t->due_ < next->due_))
          next = t;
      if (!next) break;
      now_ = std::max(now_, next->due_);
      next->Fire();
    }
    now_ = end;
    RunPending();
  }

  std::size_t Pending() const {
    std::lock_guard<std::mutex> g(lock_);
    return pending_.size();
  }

  bool refusing = false;  // TryEnqueue answers false while set

 private:
  struct Timer final : public DispatcherQueueTimer {
    explicit Timer(ManualDispatcherQueue& q) : q_(q) {}
    void SetInterval(double seconds) override { interval_ = seconds; }
    void SetRepeating(bool repeating) override { repeating_ = repeating; }
    void SetTick(std::function<void()> tick) override { tick_ = std::move(tick); }
    void Start() override {
      running_ = true;
      due_ = q_.now_ + std::max(interval_, 1e-9);
    }
    void Stop() override { running_ = false; }
    bool Running() const override { return running_; }
    void Fire() {
      if (repeating_)
        due_ += std::max(interval_, 1e-9);
      else
        running_ = false;
      if (auto tick = tick_) tick();
    }

    ManualDispatcherQueue& q_;
    double interval_ = 0;
    bool repeating_ = true;
    bool running_ = false;
    double due_ = 0;
    std::function<void()> tick_;
  };

  double now_ = 0;
  mutable std::mutex lock_;
  std::vector<std::function<void()>> pending_;
  std::vector<std::weak_ptr<Timer>> timers_;
};

}  // namespace oskel::common
