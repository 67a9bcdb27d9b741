/*
 * Runs closures and timers on GLib's default main context. A post becomes a heap record handed to
 * a GLib source: Run executes it and Drop frees it, whether it ran or was removed unrun. Records
 * and timers reach the queue through a shared Core, whose back pointer the queue's destructor
 * clears, so a callback that destroys the queue finds null afterwards instead of a dead object.
 */
#include "settings/gtk/glib_queue.h"

#include <glib.h>

#include <mutex>
#include <set>
#include <vector>

#include "settings/gtk/ui_guard.h"

namespace oskel::settings::gtk {

struct GlibQueue::Core {
  struct Pending {
    std::function<void()> work;
    std::shared_ptr<Core> core;
    guint id = 0;
  };
  std::mutex lock;
  // Not owning: a record holds the Core, and the set only lets the queue's destructor find the
  // source ids.
  std::set<Pending*> pending;
  GlibQueue* queue = nullptr;

  static gboolean Run(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    // Posted work carries its own guard (UiQueue::Run); this one only keeps
    // anything else from crossing into GLib.
    UiGuard::Call("queued work", p->work);
    if (p->core->queue) p->core->queue->AfterWork();
    return G_SOURCE_REMOVE;
  }
  static void Drop(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    // The record may hold the last reference to the Core, so it is moved out to keep the mutex
    // alive. The closure is destroyed outside the lock, as its destructor may run code that posts
    // again.
    auto core = std::move(p->core);
    {
      std::lock_guard g(core->lock);
      core->pending.erase(p);
    }
    delete p;
  }
};

GlibQueue::GlibQueue() : core_(std::make_shared<Core>()) {
  core_->queue = this;
}

GlibQueue::~GlibQueue() {
  refusing_ = true;
  core_->queue = nullptr;
  // The ids are copied first because g_source_remove leads to Drop, which takes the same lock and
  // edits the set.
  std::vector<guint> ids;
  {
    std::lock_guard g(core_->lock);
    for (auto* p : core_->pending) ids.push_back(p->id);
  }
  for (guint id : ids) g_source_remove(id);
}

int GlibQueue::PriorityOf(common::DispatchPriority priority) {
  switch (priority) {
    case common::DispatchPriority::High:
      return G_PRIORITY_HIGH;
    case common::DispatchPriority::Normal:
      return G_PRIORITY_DEFAULT;
    case common::DispatchPriority::Low:
      break;
  }
  // After GTK's layout and drawing (G_PRIORITY_HIGH_IDLE + 10 and + 20).
  return G_PRIORITY_DEFAULT_IDLE;
}

bool GlibQueue::TryEnqueue(std::function<void()> work) {
  return TryEnqueueWith(common::DispatchPriority::Normal, std::move(work));
}

bool GlibQueue::TryEnqueueWith(common::DispatchPriority priority, std::function<void()> work) {
  if (refusing_) return false;
  auto* p = new Core::Pending{std::move(work), core_};
  std::lock_guard g(core_->lock);
  core_->pending.insert(p);
  // Under the lock: the source may run on the UI thread before the id is
  // stored, and Drop takes the lock.
  p->id = g_idle_add_full(PriorityOf(priority), &Core::Run, p, &Core::Drop);
  return true;
}

namespace {

class GlibTimer final : public common::DispatcherQueueTimer {
 public:
  explicit GlibTimer(std::weak_ptr<GlibQueue::Core> core) : core_(std::move(core)) {}
  // The source holds a bare pointer to the timer, so it must be removed before the timer goes.
  ~GlibTimer() override { Stop(); }
  void SetInterval(double seconds) override { interval_ = seconds; }
  void SetRepeating(bool repeating) override { repeating_ = repeating; }
  void SetTick(std::function<void()> tick) override { tick_ = std::move(tick); }
  void Start() override {
    Stop();
    // Rounds to whole milliseconds: 0.0166 s gives 17. Zero or less gives 0, due at the next loop
    // iteration.
    auto ms = static_cast<guint>(interval_ > 0 ? interval_ * 1000 + 0.5 : 0);
    id_ = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &GlibTimer::Tick, this, nullptr);
  }
  void Stop() override {
    if (id_) g_source_remove(id_);
    id_ = 0;
  }
  bool Running() const override { return id_ != 0; }

 private:
  static gboolean Tick(gpointer data) {
    auto* self = static_cast<GlibTimer*>(data);
    bool again = self->repeating_;
    // Cleared before the tick, so that a one-shot tick can call Start and keep the new id. After
    // the tick self is not touched again, since the handler may destroy the timer.
    if (!again) self->id_ = 0;
    // A copy: the tick may replace or drop its own handler.
    auto tick = self->tick_;
    auto core = self->core_.lock();
    if (tick) UiGuard::Call("timer", tick);
    if (core && core->queue) core->queue->AfterWork();
    return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  double interval_ = 0;
  bool repeating_ = true;
  guint id_ = 0;
  std::function<void()> tick_;
  std::weak_ptr<GlibQueue::Core> core_;
};

}  // namespace

std::shared_ptr<common::DispatcherQueueTimer> GlibQueue::CreateTimer() {
  return std::make_shared<GlibTimer>(core_);
}

int GlibQueue::AddAfterWork(std::function<void()> after) {
  after_[++nextAfter_] = std::move(after);
  return nextAfter_;
}

void GlibQueue::RemoveAfterWork(int id) {
  after_.erase(id);
}

void GlibQueue::AfterWork() {
  // A copy: a watcher may go while the others run.
  auto watchers = after_;
  // A watcher removed by an earlier one in this round is skipped; one added meanwhile waits for
  // the next round.
  for (auto& [id, after] : watchers)
    if (after_.count(id)) UiGuard::Call("after queued work", after);
}

double GlibQueue::Now() const {
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

}  // namespace oskel::settings::gtk
