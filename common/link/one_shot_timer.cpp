/*
 * Runs timer callbacks one after another on a single detached thread. Arming files a key of due
 * time and id in an ordered map and wakes the thread, which sleeps until the first key is due,
 * removes it and calls back with the lock released. One mutex guards both maps, and a timer has a
 * key in due_ exactly while its entry holds a due time.
 */
#include "common/link/one_shot_timer.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/current_thread.h"
#include "base/never_destroyed.h"

namespace oskel::common {

namespace {

using TimerClock = std::chrono::steady_clock;

class WorkerTimers final : public TimerService {
 public:
  WorkerTimers() {
    // Members are initialised before this body runs, so the thread finds them ready. It uses this
    // object without end, so the object must not be destroyed.
    std::thread([this] { Loop(); }).detach();
  }

  std::unique_ptr<OneShotTimer> Create(std::function<void()> callback) override;

  void Arm(std::uint64_t id, std::chrono::milliseconds delay) {
    {
      std::lock_guard guard(lock_);
      auto entry = entries_.find(id);
      if (entry == entries_.end()) return;
      // The old key can only be found through the old due time, so it goes before that is
      // overwritten.
      if (entry->second.due) due_.erase({*entry->second.due, id});
      entry->second.due = TimerClock::now() + std::max(delay, std::chrono::milliseconds{0});
      due_.emplace(std::pair{*entry->second.due, id}, 0);
    }
    wake_.notify_one();
  }

  void Dispose(std::uint64_t id) {
    // Declared before the guard and so destroyed after it: freeing captured objects may call back
    // into this class, which would lock again.
    std::shared_ptr<std::function<void()>> dropped;  // freed outside the lock
    std::lock_guard guard(lock_);
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return;
    if (entry->second.due) due_.erase({*entry->second.due, id});
    dropped = std::move(entry->second.callback);
    entries_.erase(entry);
  }

 private:
  struct Entry {
    std::shared_ptr<std::function<void()>> callback;
    std::optional<TimerClock::time_point> due;
  };

  void Loop() {
    base::setCurrentThreadName("oskel.timers");
    std::unique_lock guard(lock_);
    for (;;) {
      if (due_.empty()) {
        wake_.wait(guard);
        continue;
      }
      // A copy of the key, since Arm or Dispose may erase it while the wait releases the lock.
      auto [when, id] = due_.begin()->first;
      if (TimerClock::now() < when) {
        wake_.wait_until(guard, when);
        continue;
      }
      due_.erase(due_.begin());
      // Found without a check, because Dispose removes the key and the entry together.
      auto entry = entries_.find(id);
      entry->second.due.reset();
      // A copy: the callback may dispose its own timer while it runs.
      auto callback = entry->second.callback;
      guard.unlock();
      (*callback)();
      // This may be the last reference, so it is released before locking again.
      callback.reset();
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Entry> entries_;
  // The id keeps timers due at the same instant apart.
  std::map<std::pair<TimerClock::time_point, std::uint64_t>, int> due_;

  friend class WorkerTimer;
};

class WorkerTimer final : public OneShotTimer {
 public:
  WorkerTimer(WorkerTimers& owner, std::uint64_t id) : owner_(owner), id_(id) {}
  ~WorkerTimer() override { Dispose(); }
  void Arm(std::chrono::milliseconds delay) override { owner_.Arm(id_, delay); }
  void Dispose() override { owner_.Dispose(id_); }

 private:
  WorkerTimers& owner_;
  std::uint64_t id_;
};

std::unique_ptr<OneShotTimer> WorkerTimers::Create(std::function<void()> callback) {
  std::lock_guard guard(lock_);
  std::uint64_t id = nextId_++;
  entries_.emplace(
      id, Entry{std::make_shared<std::function<void()>>(std::move(callback)), std::nullopt});
  return std::make_unique<WorkerTimer>(*this, id);
}

}  // namespace

TimerService& TimerService::System() {
  static base::NeverDestroyed<WorkerTimers> instance;
  return *instance;
}

}  // namespace oskel::common
