// The token record service's cache flush: every source that keeps caches
// writes them on its own lane, bounded by a deadline.

#include <cmath>
#include <memory>
#include <mutex>

#include "engine/core/tokens/token_record_service.h"

namespace oskel::engine {

base::WorkQueue& tokenGatheringQueue();

namespace {

// Collects what the lanes report and hands it to the completion once: when the last lane finishes
// or when the deadline calls resolve(), whichever comes first. Lanes and deadline may run on
// different threads, so lock_ guards the count, the results and the completion.
class TokenCacheFlushBatch {
 public:
  using Completion = std::function<void(std::vector<TokenRecordSnapshot>)>;

  TokenCacheFlushBatch(TokenRecordService::SteadyTime deadline, std::int64_t remaining,
                       std::map<std::size_t, TokenRecordSnapshot> results, Completion completion)
      : deadline_(deadline),
        remaining_(remaining),
        results_(std::move(results)),
        completion_(std::move(completion)) {}

  // Whether a flush may still begin.
  bool open(TokenRecordService::SteadyTime now) {
    std::lock_guard guard(lock_);
    return completion_ && now < deadline_;
  }

  void finish(std::size_t index, std::optional<TokenRecordSnapshot> snapshot) {
    bool last = false;
    {
      std::lock_guard guard(lock_);
      if (snapshot) results_[index] = std::move(*snapshot);
      // Counted under the lock, so a single lane sees zero. resolve() takes the same non-recursive
      // mutex and must wait until this guard is gone.
      last = --remaining_ == 0;
    }
    if (last) resolve();
  }

  void resolve() {
    Completion completion;
    std::vector<TokenRecordSnapshot> list;
    {
      std::lock_guard guard(lock_);
      if (!completion_) return;
      // The first caller takes the completion away and later ones find it empty. It is called
      // after the lock is released, so it cannot block the lanes or deadlock on this batch.
      completion = std::move(completion_);
      completion_ = nullptr;
      for (const auto& [index, snapshot] : results_) list.push_back(snapshot);
    }
    completion(std::move(list));
  }

 private:
  std::mutex lock_;
  TokenRecordService::SteadyTime deadline_;
  std::int64_t remaining_;
  std::map<std::size_t, TokenRecordSnapshot> results_;
  Completion completion_;
};

}  // namespace

TokenRecordService::SteadyTime TokenRecordService::steadyNow() {
  return std::chrono::steady_clock::now();
}

TokenRecordService::ScheduleDeadline TokenRecordService::utilityDeadline() {
  return [](SteadyTime at, std::function<void()> work) {
    const double seconds = std::chrono::duration<double>(at - steadyNow()).count();
    tokenGatheringQueue().postAfter(seconds, std::move(work));
  };
}

TokenRecordService::FlushPlan TokenRecordService::prepareCacheFlush() {
  std::lock_guard guard(lock_);
  stopping_ = true;
  FlushPlan plan;
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    if (dynamic_cast<TokenLogCacheFlushing*>(lanes_[i].source.get()))
      plan.lanes.emplace_back(i, lanes_[i].source, lanes_[i].queue.get());
  }
  // Lanes without a cache to flush are included too, and a lane that is late still has its earlier
  // snapshot in the list.
  for (const auto& [index, cached] : snapshots_) plan.snapshots[index] = cached.snapshot;
  return plan;
}

std::optional<TokenRecordSnapshot> TokenRecordService::cacheFlushSnapshot(
    std::size_t index, std::optional<TokenHourlyOutput> hourly) {
  std::lock_guard guard(lock_);
  auto it = snapshots_.find(index);
  if (it == snapshots_.end()) return std::nullopt;
  TokenRecordSnapshot copy = it->second.snapshot;
  if (hourly) copy.hourlyOutput = std::move(hourly);
  return copy;
}

void TokenRecordService::flushCaches(
    double timeout, const ScheduleDeadline& scheduleDeadline,
    const std::function<SteadyTime()>& deadlineOrigin,
    std::function<void(std::vector<TokenRecordSnapshot>)> completion) {
  FlushPlan plan = prepareCacheFlush();
  // NaN, infinite and negative timeouts become 0. The deadline is then reached before a lane asks
  // open(), so no flush begins.
  const double seconds = std::isfinite(timeout) && timeout > 0 ? timeout : 0;
  const SteadyTime deadline =
      deadlineOrigin() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
  auto batch =
      std::make_shared<TokenCacheFlushBatch>(deadline, static_cast<std::int64_t>(plan.lanes.size()),
                                             std::move(plan.snapshots), std::move(completion));
  scheduleDeadline(deadline, [batch] { batch->resolve(); });
  if (plan.lanes.empty()) {
    // Without lanes nobody would call finish(); the deadline call later finds the completion gone.
    batch->resolve();
    return;
  }
  // A waiting flush must not keep the service alive. If the service is gone, the snapshot from the
  // plan stands.
  std::weak_ptr<TokenRecordService> weak = weak_from_this();
  for (auto& [index, source, queue] : plan.lanes) {
    queue->post([batch, weak, index = index, source = source, deadlineOrigin] {
      // Leaving without finish() keeps the count above zero, so the deadline call delivers the
      // list. A flush already begun is not cut short.
      if (!batch->open(deadlineOrigin())) return;
      auto* flushing = dynamic_cast<TokenLogCacheFlushing*>(source.get());
      std::optional<TokenHourlyOutput> hourly = flushing->flushTokenCache();
      std::optional<TokenRecordSnapshot> snapshot;
      if (auto self = weak.lock()) snapshot = self->cacheFlushSnapshot(index, std::move(hourly));
      batch->finish(index, std::move(snapshot));
    });
  }
}

}  // namespace oskel::engine
