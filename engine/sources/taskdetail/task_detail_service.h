#pragma once
// Keeps the latest details of every task shown in the panel and merges them
// into each panel snapshot. Collection is slow, so it never runs on the frame
// loop: each collector has a lane of its own (a serial work queue) on which
// its collections run one at a time, started at most once per refresh
// interval and only after the frame loop offered a newer context. Details
// therefore reach the frame after the one whose refresh started them.
//
// The frame loop calls, once per frame and from one thread: `enrich` on the
// fresh snapshot (building the frame from the result), then `refresh` with
// a context made from the same snapshot as it was before enriching. Both
// return at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/work_queue.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/process.h"
#include "engine/core/sources_api/task_detail_collecting.h"
#include "engine/core/sources_api/task_detail_context.h"

namespace oskel::engine {

class TaskDetailService : public std::enable_shared_from_this<TaskDetailService> {
 public:
  using Collectors = std::vector<std::shared_ptr<TaskDetailCollecting>>;
  using IdentityForPID = std::function<std::optional<ProcessIdentity>(std::int32_t pid)>;

  // Details of a live row are merged while they are at most this many
  // refresh intervals old.
  static constexpr double freshnessCadences = 3.0;

  struct Options {
    double refreshInterval = 4.0;  // least time between two starts of one lane
    base::Clock clock = base::systemClock();
    std::optional<double> freshnessWindow;  // default: refreshInterval × freshnessCadences
    double retentionTTL = 300;  // details and sightings outlive their last targeting by this much
    std::size_t cacheCap = 256;
    IdentityForPID identityForPID;  // default: the live process table
    base::ScheduleDelayed scheduleDelayed = base::scheduleOnQueue();
  };

  // Every collector of the engine library (TaskDetailCollectors::makeDefault)
  // with a refresh interval of 4 s, for hosts that wire no list of their own.
  static std::shared_ptr<TaskDetailService> create();
  // The form the engine uses: an interval below 0.25 s (or not a number)
  // becomes 0.25 s, and every other choice is the default.
  static std::shared_ptr<TaskDetailService> create(Collectors collectors, double refreshInterval);
  // Every choice as given (the interval is not raised).
  static std::shared_ptr<TaskDetailService> create(Collectors collectors, Options options);

  ~TaskDetailService();
  TaskDetailService(const TaskDetailService&) = delete;
  TaskDetailService& operator=(const TaskDetailService&) = delete;

  // The snapshot with installed details merged into its rows.
  PanelSnapshot enrich(const PanelSnapshot& snapshot) const;
  // Records the context and starts the lanes that are due.
  void refresh(TaskDetailContext context);
  // Every installed entry, whatever its age.
  std::unordered_map<AgentTaskBinding, AgentTaskDetails> latestDetails() const;

  // Called after each collection has been installed, outside the lock.
  void setOnDetailsInstalled(std::function<void()> callback);

  double refreshInterval() const { return refreshInterval_; }
  double freshnessWindow() const { return freshnessWindow_; }
  const Collectors& collectors() const { return collectors_; }
  // The label of lane `i`'s queue ("oskel.taskdetails.<i>.<kind>").
  std::string laneLabel(std::size_t i) const;
  // Blocks until no collection is queued or running on any lane; for tests
  // and orderly shutdown, never from a lane.
  void waitUntilIdle();

 private:
  struct Lane {
    std::shared_ptr<TaskDetailCollecting> collector;
    std::unique_ptr<base::WorkQueue> queue;
    bool inFlight = false;
    bool kickScheduled = false;
    std::optional<base::Instant> lastStart;
    std::int64_t seenGeneration = 0;
  };
  struct Cached {
    AgentTaskDetails details;
    base::Instant receivedAt;
    bool completed = false;
  };

  TaskDetailService(Collectors collectors, Options options);

  void evictStaleLocked(base::Instant now);
  void applyCapLocked();
  void pruneLastSeenLocked(base::Instant now);
  void tryStartLocked(std::size_t lane, base::Instant now);
  void startLocked(std::size_t lane, base::Instant now);
  void collect(std::size_t lane);
  void prepareLocked(std::size_t lane, base::Instant now);
  void finish(std::size_t lane, const TaskDetailCollecting::Results& result);

  Collectors collectors_;
  double refreshInterval_;
  double freshnessWindow_;
  double retentionTTL_;
  std::size_t cacheCap_;
  base::Clock clock_;
  IdentityForPID identityForPID_;
  base::ScheduleDelayed scheduleDelayed_;

  mutable std::mutex lock_;
  std::vector<Lane> lanes_;
  std::unordered_map<AgentTaskBinding, Cached> cache_;
  std::unordered_map<AgentTaskBinding, base::Instant> lastSeen_;
  // The newest refresh's context, shared with the collections that take it
  // (a thousand targets are not copied for each), and its targets' bindings
  // with whether each is a finished task (the first target of a binding).
  std::shared_ptr<const TaskDetailContext> latestContext_;
  std::unordered_map<AgentTaskBinding, bool> latestCompleted_;
  std::int64_t generation_ = 0;
  std::function<void()> onDetailsInstalled_;
};

}  // namespace oskel::engine
