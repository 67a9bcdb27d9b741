#pragma once
// A UI queue served by one plain thread: what the settings program's logic
// runs on without a toolkit (tests, the windowless run). Work runs in order
// of priority, then of posting; timers tick on the same thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"

namespace oskel::settings {

class ThreadQueue final : public common::DispatcherQueue {
 public:
  ThreadQueue();
  // Stops taking work, runs what was queued, then joins the thread.
  ~ThreadQueue() override;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  bool TryEnqueue(std::function<void()> work) override;
  bool TryEnqueueWith(common::DispatchPriority priority, std::function<void()> work) override;
  std::shared_ptr<common::DispatcherQueueTimer> CreateTimer() override;
  double Now() const override;

  // From now on posts are refused; queued work still runs.
  void Shutdown();
  bool OnQueueThread() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace oskel::settings
