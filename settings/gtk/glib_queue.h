#pragma once
// The settings window's UI queue on GLib's main context: a post is an idle
// source at its priority (never run inline, even from the UI thread), a
// timer a timeout source. Work still queued when the queue goes is dropped
// with its closure.

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "common/dispatch/dispatcher_queue.h"

namespace oskel::settings::gtk {

class GlibQueue final : public common::DispatcherQueue {
 public:
  GlibQueue();
  ~GlibQueue() override;
  GlibQueue(const GlibQueue&) = delete;
  GlibQueue& operator=(const GlibQueue&) = delete;

  bool TryEnqueue(std::function<void()> work) override;
  bool TryEnqueueWith(common::DispatchPriority priority, std::function<void()> work) override;
  std::shared_ptr<common::DispatcherQueueTimer> CreateTimer() override;
  double Now() const override;

  // From now on posts are refused (the window has closed).
  void Shutdown() { refusing_ = true; }
  // Runs after every piece of posted work and every timer tick (on the UI
  // thread): what watches the composition tree looks for changes there.
  int AddAfterWork(std::function<void()> after);
  void RemoveAfterWork(int id);
  void AfterWork();
  // The GLib priority of a post.
  static int PriorityOf(common::DispatchPriority priority);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::atomic<bool> refusing_{false};
  std::map<int, std::function<void()>> after_;
  int nextAfter_ = 0;
};

}  // namespace oskel::settings::gtk
