#pragma once
// One named worker thread that runs a job at a time and lets its caller wait
// only so long. A job that overruns keeps running; until it ends, later runs
// are refused at once, so a stalled system call costs the caller one
// time-out and then nothing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/semaphore.h"

namespace oskel::engine {

class BoundedWorker {
 public:
  explicit BoundedWorker(std::string name);
  // The thread ends after its current job; a job still stuck is not waited for.
  ~BoundedWorker();
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // The body's value, or absent when the worker was busy or `timeout`
  // seconds passed.
  template <class T>
  std::optional<T> run(double timeout, std::function<T()> body) {
    struct Box {
      std::optional<T> value;
      base::Semaphore done;
    };
    auto box = std::make_shared<Box>();
    auto job = [box, body = std::move(body)] { box->value = body(); };
    if (!post([box, job = std::move(job)](const std::function<void()>& finished) {
          job();
          finished();
          box->done.release();
        }))
      return std::nullopt;
    if (!box->done.tryAcquireFor(timeout)) {
      countTimeout();
      return std::nullopt;
    }
    return std::move(box->value);
  }

  bool isBusy() const;
  std::int64_t timeouts() const;
  const std::string& name() const { return name_; }

 private:
  struct State;
  // Posts `job` unless busy (then the refusal is counted). The job gets a
  // function that clears `busy`, to call before it signals its caller.
  bool post(std::function<void(const std::function<void()>&)> job);
  void countTimeout();

  std::string name_;
  std::shared_ptr<State> state_;
};

}  // namespace oskel::engine
