#pragma once
// Test support for the engine supervisor and link: timers that fire only
// when a test says so and a recorder of log lines and statuses that tests
// wait on (fake engines come from engine_process_test_support.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/link/one_shot_timer.h"
#include "common/supervision/engine_options.h"
#include "common/supervision/engine_process_test_support.h"

namespace oskel::common::testing {

class FakeTimers final : public TimerService {
 public:
  struct State {
    std::shared_ptr<std::function<void()>> callback;
    std::optional<Millis> armed;
  };

  std::unique_ptr<OneShotTimer> Create(std::function<void()> callback) override {
    std::lock_guard guard(lock_);
    auto state = std::make_shared<State>();
    state->callback = std::make_shared<std::function<void()>>(std::move(callback));
    timers_.push_back(state);
    return std::make_unique<Timer>(*this, state);
  }

  // The delays of the timers armed now, in the order they were made.
  std::vector<Millis> Armed() {
    std::lock_guard guard(lock_);
    std::vector<Millis> delays;
    for (auto& t : timers_) {
      if (t->armed) delays.push_back(*t->armed);
    }
    return delays;
  }

  // Fires the armed timer of this delay on the calling thread; false when
  // there is none.
  bool Fire(Millis delay) {
    std::shared_ptr<std::function<void()>> callback;
    {
      std::lock_guard guard(lock_);
      for (auto& t : timers_) {
        if (t->armed == delay) {
          t->armed.reset();
          callback = t->callback;
          break;
        }
      }
    }
    if (!callback) return false;
    (*callback)();
    return true;
  }

 private:
  class Timer final : public OneShotTimer {
   public:
    Timer(FakeTimers& owner, std::shared_ptr<State> state)
        : owner_(owner), state_(std::move(state)) {}
    ~Timer() override { Dispose(); }
    void Arm(Millis delay) override {
      std::lock_guard guard(owner_.lock_);
      if (state_->callback) state_->armed = delay;
    }
    void Dispose() override {
      std::lock_guard guard(owner_.lock_);
      state_->armed.reset();
      std::erase(owner_.timers_, state_);
    }

   private:
    FakeTimers& owner_;
    std::shared_ptr<State> state_;
  };

  std::mutex lock_;
  std::vector<std::shared_ptr<State>> timers_;
};

// Log lines and statuses as they come, from any thread.
class Recorder {
 public:
  void Attach(EngineOptions& options) {
    options.LogLine = [this](const std::string& line) { Add(line); };
  }
  void Add(const std::string& line) {
    std::lock_guard guard(lock_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  void AddStatus(const EngineStatus& status) {
    std::lock_guard guard(lock_);
    statuses_.push_back(status);
    changed_.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<EngineStatus> Statuses() {
    std::lock_guard guard(lock_);
    return statuses_;
  }
  bool Has(const std::string& line) {
    std::lock_guard guard(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  std::size_t Count(const std::string& prefix) {
    std::lock_guard guard(lock_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  }
  // Waits until a line equal to `line` has been logged.
  bool WaitFor(const std::string& line) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kCeiling, [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }
  bool WaitForState(EngineState state) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kCeiling, [&] {
      return std::any_of(statuses_.begin(), statuses_.end(),
                         [&](const EngineStatus& s) { return s.State == state; });
    });
  }
  // Waits until `count` statuses of `state` have been raised.
  bool WaitForStates(EngineState state, std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kCeiling, [&] {
      return static_cast<std::size_t>(
                 std::count_if(statuses_.begin(), statuses_.end(),
                               [&](const EngineStatus& s) { return s.State == state; })) >= count;
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<EngineStatus> statuses_;
};

}  // namespace oskel::common::testing
