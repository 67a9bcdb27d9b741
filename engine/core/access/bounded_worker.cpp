#include "engine/core/access/bounded_worker.h"

#include <thread>

#include "engine/core/access/current_process.h"

namespace oskel::engine {

struct BoundedWorker::State {
  mutable std::mutex lock;
  std::condition_variable condition;
  std::function<void()> job;
  bool busy = false;
  bool started = false;
  bool stopping = false;
  std::int64_t timeouts = 0;
};

BoundedWorker::BoundedWorker(std::string name)
    : name_(std::move(name)), state_(std::make_shared<State>()) {}

BoundedWorker::~BoundedWorker() {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->stopping = true;
  state_->condition.notify_all();
}

bool BoundedWorker::post(std::function<void(const std::function<void()>&)> job) {
  std::unique_lock<std::mutex> g(state_->lock);
  if (state_->busy) {
    ++state_->timeouts;
    return false;
  }
  state_->busy = true;
  std::weak_ptr<State> weak = state_;
  state_->job = [weak, job = std::move(job)] {
    job([weak] {
      if (auto s = weak.lock()) {
        std::lock_guard<std::mutex> g(s->lock);
        s->busy = false;
      }
    });
  };
  if (!state_->started) {
    state_->started = true;
    // The thread keeps the state alive while it runs and ends once the
    // worker is gone and its job, if any, is done.
    std::thread([s = state_, name = name_] {
      setCurrentThreadName(name);
      for (;;) {
        std::function<void()> next;
        {
          std::unique_lock<std::mutex> g(s->lock);
          s->condition.wait(g, [&] { return s->job != nullptr || s->stopping; });
          if (!s->job) return;
          next = std::move(s->job);
          s->job = nullptr;
        }
        next();
      }
    }).detach();
  }
  state_->condition.notify_all();
  return true;
}

void BoundedWorker::countTimeout() {
  std::lock_guard<std::mutex> g(state_->lock);
  ++state_->timeouts;
}

bool BoundedWorker::isBusy() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->busy;
}

std::int64_t BoundedWorker::timeouts() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->timeouts;
}

}  // namespace oskel::engine
