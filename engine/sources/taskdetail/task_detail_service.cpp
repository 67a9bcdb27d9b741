/*
 * Moves details from slow collectors into panel rows through one cache guarded by `lock_`. A
 * refresh raises the generation, which makes idle lanes start or schedule a start; the lane's job
 * collects without the lock, and `finish` filters and stores the result, then offers the lane its
 * next start. Enriching only reads the cache. Methods ending in "Locked" expect the caller to hold
 * `lock_`, which is not recursive. Queued jobs hold the service weakly, so waiting work does not
 * keep it alive.
 */
#include "engine/sources/taskdetail/task_detail_service.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/process_table.h"
#include "engine/core/model/agent_kind.h"

namespace oskel::engine {

namespace {

constexpr double kMinimumRefreshInterval = 0.25;
constexpr double kCollectionSeconds = 0.4;

// The per-collection allowance: 0.4 s of wall time, 16 MiB, 96 files,
// 20,000 directory entries and 24,000 parses.
ExecutionBudget collectionBudget() {
  ExecutionBudget b;
  // The deadline is a point in time, so the budget has to be made right before collecting; made
  // earlier, it would run down while the job waits in the queue.
  b.deadline = base::now() + kCollectionSeconds;
  b.bytesLeft = 16'777'216;
  b.filesLeft = 96;
  b.entriesLeft = 20'000;
  b.parsesLeft = 24'000;
  return b;
}

// The targets a lane's collector is handed: those of its kind, in context order.
std::vector<TaskDetailTarget> targetsOf(const TaskDetailContext& context, AgentKind kind) {
  std::vector<TaskDetailTarget> out;
  for (const auto& t : context.targets)
    if (t.kind == kind) out.push_back(t);
  return out;
}

void merge(AgentRow& row, const AgentTaskDetails& details) {
  row.details = details;
  // A details path that differs from the row's replaces it, and the name follows. For the path "/"
  // the row keeps its old name, as there is no usable last component.
  if (details.workingPath && details.workingPath != row.projectPath) {
    row.projectPath = details.workingPath;
    const std::string name = lastPathComponent(*details.workingPath);
    if (!name.empty() && name != "/") row.projectName = name;
  }
}

}  // namespace

std::shared_ptr<TaskDetailService> TaskDetailService::create(Collectors collectors,
                                                             double refreshInterval) {
  Options options;
  // std::max would hand back a NaN given as its first argument, so that case is tested apart.
  options.refreshInterval = std::isnan(refreshInterval)
                                ? kMinimumRefreshInterval
                                : std::max(refreshInterval, kMinimumRefreshInterval);
  return create(std::move(collectors), std::move(options));
}

std::shared_ptr<TaskDetailService> TaskDetailService::create(Collectors collectors,
                                                             Options options) {
  // The constructor is private, which rules out std::make_shared. The shared pointer is needed,
  // since the lanes' jobs rely on `weak_from_this`.
  return std::shared_ptr<TaskDetailService>(
      new TaskDetailService(std::move(collectors), std::move(options)));
}

TaskDetailService::TaskDetailService(Collectors collectors, Options options)
    : collectors_(std::move(collectors)),
      refreshInterval_(options.refreshInterval),
      freshnessWindow_(
          options.freshnessWindow.value_or(options.refreshInterval * freshnessCadences)),
      retentionTTL_(options.retentionTTL),
      cacheCap_(options.cacheCap),
      clock_(options.clock ? std::move(options.clock) : base::systemClock()),
      identityForPID_(options.identityForPID ? std::move(options.identityForPID)
                                             : IdentityForPID([](std::int32_t pid) {
                                                 return WindowsProcessProbe::identity(pid);
                                               })),
      scheduleDelayed_(options.scheduleDelayed ? std::move(options.scheduleDelayed)
                                               : base::scheduleOnQueue()) {
  // The queue labels read `collectors_`, which is already filled here because members are
  // initialized before the body runs.
  for (std::size_t i = 0; i < collectors_.size(); ++i) {
    Lane lane;
    lane.collector = collectors_[i];
    lane.queue = base::WorkQueue::serial(laneLabel(i), base::ThreadPriority::utility);
    lanes_.push_back(std::move(lane));
  }
}

TaskDetailService::~TaskDetailService() = default;

std::string TaskDetailService::laneLabel(std::size_t i) const {
  return "oskel.taskdetails." + std::to_string(i) + "." +
         std::string(toString(collectors_[i]->kind()));
}

void TaskDetailService::setOnDetailsInstalled(std::function<void()> callback) {
  // `finish` copies the callback under the same lock and calls the copy later, so a replaced
  // callback may still run once more.
  std::lock_guard<std::mutex> g(lock_);
  onDetailsInstalled_ = std::move(callback);
}

PanelSnapshot TaskDetailService::enrich(const PanelSnapshot& snapshot) const {
  // Read before the lock is taken, so an entry installed in between can be newer than `now`; its
  // negative age passes the freshness test.
  const base::Instant now = clock_();
  PanelSnapshot out = snapshot;
  // Merged under the lock, entry by entry, rather than from a copy of the
  // whole cache: the frame loop enriches every frame, the lanes install
  // seldom and briefly.
  std::lock_guard<std::mutex> g(lock_);
  if (cache_.empty()) return out;
  const auto& cache = cache_;
  auto mergeLive = [&](AgentRow& row) {
    auto it = cache.find(AgentTaskBinding(row));
    if (it != cache.end() && now - it->second.receivedAt <= freshnessWindow_)
      merge(row, it->second.details);
  };
  for (auto& row : out.rows) mergeLive(row);
  if (out.needsYou) {
    for (auto& row : *out.needsYou) mergeLive(row);
  }
  if (out.finishedToday) {
    for (auto& task : *out.finishedToday) {
      // Finished tasks have no freshness test: their details are merged for as long as the cache
      // holds them.
      auto it = cache.find(AgentTaskBinding(task.row));
      if (it != cache.end()) merge(task.row, it->second.details);
    }
  }
  return out;
}

void TaskDetailService::refresh(TaskDetailContext context) {
  auto shared = std::make_shared<const TaskDetailContext>(std::move(context));
  std::unordered_map<AgentTaskBinding, bool> completed;
  completed.reserve(shared->targets.size());
  // With two targets of one binding, emplace keeps the first one's completed flag.
  for (const auto& t : shared->targets) completed.emplace(t.binding, t.completed);
  // The last context and its bindings go after the lock is released.
  std::lock_guard<std::mutex> g(lock_);
  latestContext_.swap(shared);
  latestCompleted_.swap(completed);
  ++generation_;
  const base::Instant now = clock_();
  // Sightings are stamped before evicting. After a pause in refreshes longer than the retention
  // time, entries that are targeted again would otherwise be dropped just now.
  for (const auto& target : latestContext_->targets) lastSeen_[target.binding] = now;
  evictStaleLocked(now);
  for (std::size_t i = 0; i < lanes_.size(); ++i) tryStartLocked(i, now);
}

std::unordered_map<AgentTaskBinding, AgentTaskDetails> TaskDetailService::latestDetails() const {
  std::lock_guard<std::mutex> g(lock_);
  std::unordered_map<AgentTaskBinding, AgentTaskDetails> out;
  for (const auto& [binding, cached] : cache_) out.emplace(binding, cached.details);
  return out;
}

void TaskDetailService::waitUntilIdle() {
  // Waits without holding `lock_`, which the running jobs need in order to finish.
  for (auto& lane : lanes_) lane.queue->waitUntilIdle();
}

void TaskDetailService::evictStaleLocked(base::Instant now) {
  std::erase_if(cache_, [&](const auto& entry) {
    auto seen = lastSeen_.find(entry.first);
    // An age that is not a number fails the test and goes too.
    return seen == lastSeen_.end() || !(now - seen->second <= retentionTTL_);
  });
  // The cap comes before the pruning, because pruning keeps a sighting outside the latest context
  // only while its cache entry exists.
  applyCapLocked();
  pruneLastSeenLocked(now);
}

void TaskDetailService::applyCapLocked() {
  // This return also guarantees that `keep` below is less than the size, so the partition point is
  // a valid element.
  if (cache_.size() <= cacheCap_) return;
  std::vector<std::pair<base::Instant, const AgentTaskBinding*>> byAge;
  byAge.reserve(cache_.size());
  for (const auto& [binding, cached] : cache_) byAge.emplace_back(cached.receivedAt, &binding);
  const auto keep = static_cast<std::ptrdiff_t>(cacheCap_);
  // A full sort is not needed: the newest `cacheCap_` entries only have to end up in front. With
  // 258 entries and a cap of 256, the two received longest ago are erased.
  std::nth_element(byAge.begin(), byAge.begin() + keep, byAge.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // The bindings are copied because `byAge` points at keys inside the map, and each erase destroys
  // the key it removes.
  std::vector<AgentTaskBinding> drop;
  for (auto it = byAge.begin() + keep; it != byAge.end(); ++it) drop.push_back(*it->second);
  for (const auto& binding : drop) cache_.erase(binding);
}

void TaskDetailService::pruneLastSeenLocked(base::Instant now) {
  std::erase_if(lastSeen_, [&](const auto& entry) {
    // A binding in the latest context keeps its sighting at any age and without a cache entry.
    if (latestCompleted_.count(entry.first)) return false;
    return !(cache_.count(entry.first) && now - entry.second <= retentionTTL_);
  });
}

void TaskDetailService::tryStartLocked(std::size_t i, base::Instant now) {
  Lane& lane = lanes_[i];
  // Both counters begin at 0, so no lane starts before the first refresh. An offer made while the
  // lane is busy is not lost: `finish` calls this again.
  if (lane.seenGeneration >= generation_ || lane.inFlight) return;
  // A lane that never started is due at once. With the last start at 100 s and an interval of 4 s,
  // an offer at 101.5 s is put off by 2.5 s.
  const double due = lane.lastStart ? lane.lastStart->sinceReference + refreshInterval_
                                    : -std::numeric_limits<double>::infinity();
  if (now.sinceReference >= due) {
    startLocked(i, now);
    return;
  }
  // One delayed start per lane is enough; without the flag, each frame until the due time would
  // schedule another.
  if (lane.kickScheduled) return;
  lane.kickScheduled = true;
  std::weak_ptr<TaskDetailService> weak = weak_from_this();
  scheduleDelayed_(due - now.sinceReference, *lane.queue, [weak, i] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> g(self->lock_);
    self->lanes_[i].kickScheduled = false;
    // Goes through all the tests again with a fresh time: the lane may have started meanwhile, and
    // a call that comes early schedules the rest of the wait.
    self->tryStartLocked(i, self->clock_());
  });
}

void TaskDetailService::startLocked(std::size_t i, base::Instant now) {
  Lane& lane = lanes_[i];
  // Set before the job is posted, so that a further attempt under the lock cannot queue a second
  // collection. The generation is the one at the start; a context arriving after it still earns
  // the lane another run.
  lane.inFlight = true;
  lane.lastStart = now;
  lane.seenGeneration = generation_;
  std::weak_ptr<TaskDetailService> weak = weak_from_this();
  lane.queue->post([weak, i] {
    std::shared_ptr<TaskDetailCollecting> collector;
    std::shared_ptr<const TaskDetailContext> context;
    {
      // The strong reference and the lock both end with this block, so a long collection neither
      // blocks the frame loop nor keeps the service alive.
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard<std::mutex> g(self->lock_);
      Lane& l = self->lanes_[i];
      if (!self->latestContext_) {
        l.inFlight = false;
        return;
      }
      collector = l.collector;
      context = self->latestContext_;  // the newest now, not the one that started us
    }
    const std::vector<TaskDetailTarget> targets = targetsOf(*context, collector->kind());
    ExecutionBudget budget = collectionBudget();
    // The collector is held here, so it outlives this call even if the
    // service goes meanwhile.
    TaskDetailCollecting::Results result = collector->collect(targets, *context, budget);
    // If the service is gone by now, the result is dropped.
    if (auto self = weak.lock()) self->finish(i, result);
  });
}

void TaskDetailService::prepareLocked(std::size_t i, base::Instant now) {
  Lane& lane = lanes_[i];
  // `finish` calls this after trying a new start, so a lane that has just started again is in
  // flight and gets no separate preparation.
  if (lane.inFlight || !lane.lastStart || !lane.collector->prepares()) return;
  // Halfway between this start and the next, the frame loop's other pass: a
  // collection that ran past that point leaves its successor to do all.
  const double delay = lane.lastStart->sinceReference + refreshInterval_ / 2 - now.sinceReference;
  // For a start at 100 s and an interval of 4 s the pass is due at 102 s: a collection ending at
  // 100.3 s leaves 1.7 s to wait, one ending at 102.5 s gets no pass.
  if (!(delay > 0)) return;
  std::weak_ptr<TaskDetailService> weak = weak_from_this();
  scheduleDelayed_(delay, *lane.queue, [weak, i] {
    std::shared_ptr<TaskDetailCollecting> collector;
    std::shared_ptr<const TaskDetailContext> context;
    {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard<std::mutex> g(self->lock_);
      // A lane collecting again does that work itself.
      if (self->lanes_[i].inFlight || !self->latestContext_) return;
      collector = self->lanes_[i].collector;
      context = self->latestContext_;
    }
    collector->prepare(targetsOf(*context, collector->kind()), *context);
  });
}

void TaskDetailService::finish(std::size_t i, const TaskDetailCollecting::Results& result) {
  const base::Instant now = clock_();
  std::function<void()> installed;
  {
    std::lock_guard<std::mutex> g(lock_);
    const auto& completedByBinding = latestCompleted_;
    const AgentKind kind = lanes_[i].collector->kind();
    for (const auto& [binding, details] : result) {
      auto target = completedByBinding.find(binding);
      if (target == completedByBinding.end()) continue;  // the row left the panel
      if (!target->second) {
        // A live row's process must still be the one the binding names.
        auto identity = identityForPID_(binding.process.pid);
        if (!identity || identity->pid != binding.process.pid ||
            identity->startTime != binding.process.startTime)
          continue;
      }
      AgentTaskDetails stored = details;
      // Published tokens only fill a gap; a count from the collector wins.
      if (latestContext_ && !stored.tokens) {
        if (auto tokens = latestContext_->publishedTokens(binding, kind)) stored.tokens = tokens;
      }
      // The age counts from the end of the collection, not its start.
      cache_[binding] = Cached{std::move(stored), now, target->second};
    }
    applyCapLocked();
    pruneLastSeenLocked(now);
    // Has to be cleared before the next attempt, which returns at once for a lane in flight.
    lanes_[i].inFlight = false;
    tryStartLocked(i, now);
    prepareLocked(i, now);
    installed = onDetailsInstalled_;
  }
  // With the lock released, the callback may itself call `latestDetails` or `enrich` without a
  // deadlock. It also runs when the collection stored nothing.
  if (installed) installed();
}

}  // namespace oskel::engine
