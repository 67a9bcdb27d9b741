/*
 * Decides when each lane's source is scanned, runs the scan and installs the result for readers.
 * `refresh` stores the context and raises a generation number; `maybeStartLocked` compares it with
 * the one the lane has seen and starts a scan, plans a delayed kick or does nothing. `runScan`
 * asks again when it ends, which picks up a refresh that came meanwhile. Methods ending in Locked
 * expect the service lock to be held. Queued scans and kicks hold the service weakly, so they do
 * nothing once it is gone.
 */
#include "engine/core/tokens/token_record_service.h"

#include <algorithm>
#include <cmath>

#include "base/hash.h"

namespace oskel::engine {
namespace {

std::string laneLabel(std::size_t index, AgentKind kind) {
  return "ormlet.tokenrecords." + std::to_string(index) + "." + std::string(toString(kind));
}

}  // namespace

std::shared_ptr<TokenRecordService> TokenRecordService::make(
    std::vector<std::shared_ptr<TokenRecordSource>> sources, Options options) {
  // The constructor is private, which rules out make_shared, and the object must be owned by a
  // shared_ptr: otherwise weak_from_this yields an empty pointer and no scan would run.
  return std::shared_ptr<TokenRecordService>(
      new TokenRecordService(std::move(sources), std::move(options)));
}

TokenRecordService::TokenRecordService(std::vector<std::shared_ptr<TokenRecordSource>> sources,
                                       Options options)
    : watcher_(std::move(options.watcher)),
      clock_(options.clock ? std::move(options.clock) : base::systemClock()),
      calendar_(options.calendar ? *options.calendar : TokenCalendar::current()),
      scheduleDelayed_(options.scheduleDelayed ? std::move(options.scheduleDelayed)
                                               : base::scheduleOnQueue()) {
  // Infinity counts as 0 as well; with 0 a lane is due again at once.
  refreshInterval_ = std::isfinite(options.refreshInterval) && options.refreshInterval > 0
                         ? options.refreshInterval
                         : 0;
  freshnessWindow_ =
      options.freshnessWindow ? *options.freshnessWindow : refreshInterval_ * kFreshnessCadences;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Lane lane;
    lane.queue = base::WorkQueue::serial(laneLabel(i, sources[i]->kind()));
    lane.source = std::move(sources[i]);
    lanes_.push_back(std::move(lane));
  }
}

TokenRecordService::~TokenRecordService() {
  // Scans already running finish on their queues; their results find the
  // service gone. The queues wait for running work as they go.
  for (auto& lane : lanes_) lane.queue.reset();
}

Instant TokenRecordService::dayStartOf(Instant t) const {
  return calendar_.startOfDay(t).value_or(t);
}

std::int64_t TokenRecordService::rowsKey(const std::vector<AgentRow>& rows) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows) texts.push_back(row.id + "|" + row.process.key());
  std::sort(texts.begin(), texts.end());
  std::uint64_t h = base::kFnv1a64Offset;
  for (const auto& text : texts) {
    h = base::fnv1a64(text, h);
    h = base::fnv1a64(std::string_view("\0", 1), h);  // keeps "ab","c" apart from "a","bc"
  }
  return static_cast<std::int64_t>(h);
}

void TokenRecordService::refresh(const TokenRecordScanContext& context) {
  std::lock_guard guard(lock_);
  if (stopping_) return;
  latestContext_ = context;
  ++generation_;
  const Instant now = clock_();
  for (std::size_t i = 0; i < lanes_.size(); ++i) maybeStartLocked(i, now);
}

void TokenRecordService::setAnalyticsEnabled(bool enabled) {
  std::lock_guard guard(lock_);
  const bool was = analyticsEnabled_;
  analyticsEnabled_ = enabled;
  // Counts real switches, so `runScan` can tell that analytics went off and on again while it was
  // projecting, although the flag looks the same.
  if (was != enabled) ++analyticsEpoch_;
  if (!was && enabled && latestContext_) {
    ++generation_;
    const Instant now = clock_();
    for (std::size_t i = 0; i < lanes_.size(); ++i) maybeStartLocked(i, now);
  }
}

void TokenRecordService::maybeStartLocked(std::size_t index, Instant now) {
  if (stopping_) return;
  Lane& lane = lanes_[index];
  // A lane that has served this generation has nothing new to scan for; a busy one is looked at
  // again at the end of `runScan`.
  if (lane.seenGeneration >= generation_ || lane.inFlight) return;
  // Example: interval 10, last start at 100, refresh at 104. The lane is due at 110, so a kick is
  // planned 6 ahead. A lane that never started is due at once.
  const Instant due = lane.lastStart.value_or(kDistantPast) + refreshInterval_;
  if (now >= due) {
    startLocked(index, now);
    return;
  }
  if (lane.kickScheduled) return;
  lane.kickScheduled = true;
  std::weak_ptr<TokenRecordService> weak = weak_from_this();
  scheduleDelayed_(due - now, *lane.queue, [weak, index] {
    if (auto self = weak.lock()) self->deferredKick(index);
  });
}

void TokenRecordService::deferredKick(std::size_t index) {
  std::lock_guard guard(lock_);
  // Cleared first, so that a kick that fires slightly early can plan another one.
  lanes_[index].kickScheduled = false;
  maybeStartLocked(index, clock_());
}

void TokenRecordService::startLocked(std::size_t index, Instant now) {
  Lane& lane = lanes_[index];
  // Recorded before the skip test: a skipped scan uses up the interval and the generation too,
  // while `lastRealScan` moves for real scans alone.
  lane.lastStart = now;
  lane.seenGeneration = generation_;
  if (skipUnchangedLocked(index, now)) return;
  lane.inFlight = true;
  lane.lastRealScan = now;
  std::weak_ptr<TokenRecordService> weak = weak_from_this();
  lane.queue->post([weak, index] {
    if (auto self = weak.lock()) self->runScan(index);
  });
}

bool TokenRecordService::skipUnchangedLocked(std::size_t index, Instant now) {
  Lane& lane = lanes_[index];
  // Analytics are collected in a real scan, so nothing is skipped while they are wanted.
  if (!watcher_ || !lane.gate || analyticsEnabled_ || !latestContext_) return false;
  auto cached = snapshots_.find(index);
  if (cached == snapshots_.end()) return false;
  const Instant lastReal = lane.lastRealScan.value_or(kDistantPast);
  // Last real scan at 100: a refresh at 159 may be skipped, one at 160 may not. A clock that went
  // back before the last real scan also forces a new one.
  if (now < lastReal || now - lastReal >= kSkipWindowSeconds) return false;
  if (dayStartOf(latestContext_->now) != lane.gate->dayStart) return false;
  if (rowsKey(latestContext_->liveRows) != lane.gate->rowsKey) return false;
  const auto count = watcher_->changeCount(lane.gate->roots);
  if (!count || *count != lane.gate->count) return false;

  // The old figures still stand, so they are stamped with the new times and count as just
  // received.
  TokenRecordSnapshot again = cached->second.snapshot;
  again.capturedAt = latestContext_->now;
  cached->second = CachedSnapshot{std::move(again), now};
  ++diagnosticSkippedScans_;
  return true;
}

void TokenRecordService::runScan(std::size_t index) {
  std::shared_ptr<TokenRecordSource> source;
  TokenRecordScanContext context;
  std::optional<std::uint64_t> startCount;
  {
    std::lock_guard guard(lock_);
    Lane& lane = lanes_[index];
    if (!latestContext_) {
      lane.inFlight = false;
      return;
    }
    source = lane.source;
    context = *latestContext_;
    // Counted before the scan, so that a change during it is not lost: with 7 here and 8
    // afterwards, the gate keeps 7 and the next refresh scans again.
    if (lane.roots && watcher_) startCount = watcher_->changeCount(*lane.roots);
  }

  TokenRecordSnapshot snapshot = source->scan(context);

  const Instant receivedAt = clock_();
  bool settled = false;
  std::optional<std::vector<std::string>> reportedRoots;
  if (watcher_) {
    if (auto* reporting = dynamic_cast<TokenRecordChangeReporting*>(source.get())) {
      settled = reporting->lastScanSettled();
      reportedRoots = reporting->lastScanRoots();
    }
  }
  bool analyticsWanted = false;
  std::int64_t epoch = 0;
  {
    std::lock_guard guard(lock_);
    analyticsWanted = analyticsEnabled_;
    epoch = analyticsEpoch_;
  }
  std::optional<TokenAnalyticsSnapshot> analytics;
  if (analyticsWanted) {
    if (auto* projecting = dynamic_cast<TokenAnalyticsSource*>(source.get()))
      analytics = projecting->analyticsSnapshot();
  }

  std::function<void()> installed;
  {
    std::lock_guard guard(lock_);
    Lane& lane = lanes_[index];
    snapshots_[index] = CachedSnapshot{std::move(snapshot), receivedAt};
    // The gate needs a start count for the very folders this scan reported, so a lane's first scan
    // never sets one, and neither does one whose folders changed.
    if (reportedRoots && settled && startCount && lane.roots && *lane.roots == *reportedRoots) {
      lane.gate = ChangeGate{*reportedRoots, *startCount, rowsKey(context.liveRows),
                             dayStartOf(context.now)};
    } else {
      lane.gate.reset();
      // Registers the folders, so that the next scan gets a start count.
      if (reportedRoots && watcher_) (void)watcher_->changeCount(*reportedRoots);
    }
    lane.roots = reportedRoots;
    if (analytics && analyticsEnabled_ && analyticsEpoch_ == epoch)
      analyticsSnapshots_[index] = std::move(*analytics);
    // Cleared before the next line, which would otherwise see a busy lane and leave a waiting
    // refresh unserved.
    lane.inFlight = false;
    maybeStartLocked(index, receivedAt);
    installed = onSnapshotInstalled_;
  }
  // A copy called after unlocking, since the callback may ask the service for snapshots and the
  // mutex is not recursive.
  if (installed) installed();
}

// In lane order; a lane that has not finished a scan yet is missing from the list.
std::vector<TokenRecordSnapshot> TokenRecordService::latestSnapshots() {
  std::lock_guard guard(lock_);
  std::vector<TokenRecordSnapshot> out;
  out.reserve(snapshots_.size());
  for (const auto& [index, cached] : snapshots_) out.push_back(cached.snapshot);
  return out;
}

TokenAnalyticsSnapshot TokenRecordService::analyticsPlaceholderLocked(std::size_t index) const {
  const auto& source = lanes_[index].source;
  TokenAnalyticsSnapshot s;
  s.kind = source->kind();
  s.capturedAt = kDistantPast;
  s.timeZoneIdentifier = calendar_.timeZoneID();
  s.isComplete = false;
  if (!analyticsEnabled_) {
    s.unavailableReason = "analytics collection disabled";
  } else if (dynamic_cast<const TokenAnalyticsSource*>(source.get())) {
    s.unavailableReason = "analytics collection pending";
  } else {
    s.unavailableReason = "source does not provide an analytics projection";
  }
  return s;
}

// One entry per lane, with a placeholder where no snapshot is at hand. Switching analytics off
// hides kept snapshots without deleting them, and they show again when it is switched back on.
std::vector<TokenAnalyticsSnapshot> TokenRecordService::latestAnalyticsSnapshots() {
  std::lock_guard guard(lock_);
  std::vector<TokenAnalyticsSnapshot> out;
  out.reserve(lanes_.size());
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    auto it = analyticsSnapshots_.find(i);
    out.push_back(analyticsEnabled_ && it != analyticsSnapshots_.end()
                      ? it->second
                      : analyticsPlaceholderLocked(i));
  }
  return out;
}

// A scan that is just ending may still call the previous callback after this returns.
void TokenRecordService::setOnSnapshotInstalled(std::function<void()> callback) {
  std::lock_guard guard(lock_);
  onSnapshotInstalled_ = std::move(callback);
}

std::int64_t TokenRecordService::diagnosticSkippedScans() {
  std::lock_guard guard(lock_);
  return diagnosticSkippedScans_;
}

std::vector<std::pair<std::shared_ptr<TokenRecordSource>, base::WorkQueue*>>
TokenRecordService::intervalQueryLanes() {
  std::lock_guard guard(lock_);
  std::vector<std::pair<std::shared_ptr<TokenRecordSource>, base::WorkQueue*>> out;
  if (stopping_) return out;
  for (auto& lane : lanes_) out.emplace_back(lane.source, lane.queue.get());
  return out;
}

void TokenRecordService::beginStopping() {
  std::lock_guard guard(lock_);
  stopping_ = true;
}

// The lock is released before waiting, as a running scan needs it to install its result.
void TokenRecordService::waitForRunningScans() {
  std::vector<base::WorkQueue*> queues;
  {
    std::lock_guard guard(lock_);
    for (auto& lane : lanes_) queues.push_back(lane.queue.get());
  }
  // The queues live as long as the service, which the caller holds.
  for (base::WorkQueue* queue : queues) queue->waitUntilIdle();
}

bool TokenRecordService::stopping() {
  std::lock_guard guard(lock_);
  return stopping_;
}

std::map<std::size_t, TokenRecordService::CachedSnapshot> TokenRecordService::cachedSnapshots() {
  std::lock_guard guard(lock_);
  return snapshots_;
}

}  // namespace oskel::engine
