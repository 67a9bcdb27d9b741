/*
 * Runs scanner passes on a serial queue and gives each scan the best answer available within a
 * short wait. A scan first takes a snapshot left by a late pass; otherwise it starts a pass if
 * none is running, and falls back to the held rows when no result arrives in time. lock_ guards
 * the state shared with the queue, while scanner_ needs no lock because, once constructed, it is
 * used only inside a pass and passRunning_ admits one at a time.
 */
#include "engine/sources/t3code/t3code_runtime_source.h"

#include <chrono>

#include "base/semaphore.h"
#include "engine/core/access/scan_performance.h"

namespace oskel::engine {

T3CodeRuntimeSource::T3CodeRuntimeSource()
    : T3CodeRuntimeSource(std::make_unique<T3CodeScanner>(), std::nullopt) {}

T3CodeRuntimeSource::T3CodeRuntimeSource(std::unique_ptr<T3CodeScanner> scanner,
                                         std::optional<double> syncWait)
    : scanner_(std::move(scanner)),
      syncWait_(syncWait.value_or(T3CodeScanLimits{}.deadline)),
      queue_(base::WorkQueue::serial("oskel.t3code.scan")) {}

T3CodeRuntimeSource::~T3CodeRuntimeSource() {
  queue_.reset();
}

SourceSnapshot T3CodeRuntimeSource::lateDelivery(SourceSnapshot snapshot, base::Instant at) {
  for (auto& o : snapshot.observations) {
    // Moves the time forward only, so a finish found by a late pass counts as validated when it is
    // delivered. Other states keep the time of the pass.
    if (o.execution && o.execution->state == AgentExecutionState::finished &&
        o.execution->validatedAt < at)
      o.execution->validatedAt = at;
  }
  return snapshot;
}

SourceSnapshot T3CodeRuntimeSource::current(SourceSnapshot snapshot, const ScanContext& in) {
  std::erase_if(snapshot.observations, [&](const AgentObservation& o) {
    return in.processForKey(o.process.key()) == nullptr;
  });
  if (snapshot.hostedWork && in.processForKey(snapshot.hostedWork->host.key()) == nullptr)
    snapshot.hostedWork.reset();
  return snapshot;
}

SourceSnapshot T3CodeRuntimeSource::deferred(const Hold& hold, base::Instant now,
                                             const ScanContext& in) {
  SourceSnapshot s;
  s.kind = AgentKind::t3code;
  for (const auto& row : hold.rows) {
    // The limit is exclusive: with a carry time of 60 s, a row confirmed 59 s ago is shown and one
    // confirmed 60 s ago is not.
    if (in.processForKey(row.owner.key()) == nullptr ||
        now - row.confirmedAt >= T3CodeScanner::kCarrySeconds)
      continue;
    // A hold keeps no execution state, so these observations carry identity and start time alone.
    AgentObservation o;
    o.id = row.id;
    o.kind = row.kind;
    o.process = row.owner;
    o.startedAt = row.startedAt;
    s.observations.push_back(std::move(o));
  }
  // Hosted work has no age limit here; it lasts as long as its owner is among the scan's
  // processes.
  if (hold.verifiedOwner && in.processForKey(hold.verifiedOwner->key()) != nullptr)
    s.hostedWork = HostedWork{*hold.verifiedOwner, T3CodeScanner::hostedKinds()};
  return s;
}

SourceSnapshot T3CodeRuntimeSource::fromHold(const ScanContext& context) {
  Hold copy;
  {
    std::lock_guard guard(lock_);
    ++deferred_;
    scannerOutcome_ = "deferred:pass";
    // Copied under the lock because a finishing pass may replace hold_ while the answer is being
    // built.
    copy = hold_;
  }
  return deferred(copy, context.now, context);
}

SourceSnapshot T3CodeRuntimeSource::scan(const ScanContext& context) {
  {
    std::unique_lock guard(lock_);
    // Tested before passRunning_, and handed out once. The scan that takes it starts no pass of
    // its own.
    if (finished_) {
      auto snapshot = std::move(*finished_);
      finished_.reset();
      ++late_;
      guard.unlock();
      return current(lateDelivery(std::move(snapshot), context.now), context);
    }
    if (passRunning_) {
      guard.unlock();
      return fromHold(context);
    }
    passRunning_ = true;
  }
  // Shared with the pass, which may still be running after this call has timed out and returned.
  auto signal = std::make_shared<base::Semaphore>();
  // The pass works on its own copy of the scan's context.
  auto passContext =
      std::make_shared<ScanContext>(context.now, context.processes, context.homeDirectory);
  queue_->post([this, signal, passContext] {
    auto snapshot =
        ScanPerformance::measure("t3code.pass", [&] { return scanner_->scan(*passContext); });
    Hold hold;
    for (const auto& [id, row] : scanner_->shown()) {
      // A row the scanner is already missing keeps the time it went missing, so its carry time is
      // not restarted: missing since 90 s in a pass at 100 s, it expires at 150 s.
      hold.rows.push_back(Hold::Row{id, row.kind, row.owner, row.startedAt,
                                    row.missingSince.value_or(passContext->now)});
    }
    hold.verifiedOwner = scanner_->verifiedOwner();
    {
      // Published in one locked step, so a scan that sees the pass as ended also sees its
      // snapshot, rows and outcome.
      std::lock_guard guard(lock_);
      finished_ = std::move(snapshot);
      hold_ = std::move(hold);
      scannerOutcome_ = scanner_->lastOutcome();
      passRunning_ = false;
    }
    // Released after publishing, so the woken scan can find the snapshot.
    signal->release();
  });
  if (signal->tryAcquireFor(syncWait_)) {
    std::optional<SourceSnapshot> taken;
    {
      std::lock_guard guard(lock_);
      taken = std::move(finished_);
      finished_.reset();
    }
    // Empty if another scan took the snapshot between the signal and the lock; the held rows
    // answer then.
    if (taken) return current(std::move(*taken), context);
  }
  return fromHold(context);
}

std::string T3CodeRuntimeSource::scannerOutcome() const {
  std::lock_guard guard(lock_);
  return scannerOutcome_;
}

std::int64_t T3CodeRuntimeSource::deferredCount() const {
  std::lock_guard guard(lock_);
  return deferred_;
}

std::int64_t T3CodeRuntimeSource::lateCount() const {
  std::lock_guard guard(lock_);
  return late_;
}

}  // namespace oskel::engine
