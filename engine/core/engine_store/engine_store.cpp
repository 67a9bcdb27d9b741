/*
 * Runs the engine as an actor: the reducer, the shadow state, the cached history facts and the
 * subscribers are touched on one serial queue, which callers reach by posting work or by waiting
 * for an answer. An accepted output goes through project admission and the history bridge to the
 * reducer; history, hourly totals, day totals and prices are then brought up to date, and one
 * publish follows if something changed. Publishing composes a snapshot from the reducer's own and
 * the cached layers and compares it with what each subscriber last got. Between outputs a timer
 * set for the reducer's next deadline moves the clock forward. Longer history and registry
 * questions run on a second queue, so they do not hold up ingestion.
 */
#include "engine/core/engine_store/engine_store.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <set>

#include "base/continuous_clock.h"
#include "base/json_writer.h"
#include "engine/core/history/fleet_history.h"
#include "engine/core/store/fleet_adapter.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

namespace {

// The part of an agent that the membership interest compares. It points into the agents instead of
// copying their strings, so it must not outlive the vectors it was built from.
struct Membership {
  const RunID* id;
  const ProjectID* project;
  const ProcessGeneration* process;
  RunState state;
  Verification verification;
  bool operator==(const Membership& o) const {
    return *id == *o.id && *project == *o.project && *process == *o.process && state == o.state &&
           verification == o.verification;
  }
};

// Compares position by position, so the same agents in another order count as different. Rates,
// rows and other details are left out and do not wake a subscriber that asked for membership
// alone.
bool sameMembership(const std::vector<Agent>& a, const std::vector<Agent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    Membership x{&a[i].id, &a[i].projectID, &a[i].process, a[i].state, a[i].verification};
    Membership y{&b[i].id, &b[i].projectID, &b[i].process, b[i].state, b[i].verification};
    if (!(x == y)) return false;
  }
  return true;
}

bool pathFactsEmpty(const ProjectPathFacts& f) {
  return f.canonicalPaths.empty() && f.directories.empty() && f.markerContents.empty() &&
         f.declaredBatches.empty();
}

std::string upper(std::string text) {
  // The cast to unsigned char is required: toupper is undefined for a negative char, which a byte
  // above 127 can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Lays the hourly totals over a copy of the snapshot; without a projection the copy is unchanged.
// The revision is the sum of both counters, so a step of either shows: snapshot revision 5 with
// hourly revision 2 gives 7. The change time is the later of the two, with a missing one counted
// as the distant past.
FleetSnapshot withHourlyOutput(const FleetSnapshot& snapshot,
                               const std::optional<HourlyDayProjection>& projection,
                               std::uint64_t revision, std::optional<Instant> changedAt) {
  if (!projection) return snapshot;
  FleetSnapshot out = snapshot;
  out.revision = snapshot.revision.value_or(0) + revision;
  out.changedAt =
      std::max(snapshot.changedAt.value_or(kDistantPast), changedAt.value_or(kDistantPast));
  out.totals.today.hourlyOutput = projection->hours;
  out.totals.today.hourlyCoverage = projection->coverage;
  out.reportingFrame.reset();
  return out;
}

// --- subscription

void FleetSubscription::Channel::yield(FleetSnapshot snapshot) {
  {
    // The channel holds one snapshot, not a queue: one that was not yet taken is replaced, so a
    // slow reader gets the newest state and skips those between. After finish nothing more is
    // accepted.
    std::lock_guard lock(mutex);
    if (finished) return;
    pending = std::move(snapshot);
  }
  // Notified after the lock is released, so the woken reader does not run straight into a held
  // mutex.
  ready.notify_all();
}

// A snapshot that is still pending stays readable after this; only new ones are refused.
void FleetSubscription::Channel::finish() {
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  ready.notify_all();
}

FleetSubscription::~FleetSubscription() {
  if (onEnd_) onEnd_();
}

// Waits until a snapshot is pending, the channel is finished or the time is up. An empty answer
// can mean either of the last two, and finished() tells them apart.
std::optional<FleetSnapshot> FleetSubscription::next(double timeoutSeconds) {
  std::unique_lock lock(channel_->mutex);
  channel_->ready.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return channel_->pending || channel_->finished; });
  std::optional<FleetSnapshot> out = std::move(channel_->pending);
  // Moving from an optional leaves it engaged, so without this reset the next call would return at
  // once with a moved-from snapshot.
  channel_->pending.reset();
  return out;
}

// True only once the last pending snapshot has been taken, so a loop that ends on it does not lose
// the final state.
bool FleetSubscription::finished() {
  std::lock_guard lock(channel_->mutex);
  return channel_->finished && !channel_->pending;
}

// --- the actor

std::shared_ptr<EngineStore> EngineStore::create(Options options) {
  // The store has to be owned by a shared_ptr: post and postAfter reach it through weak_from_this,
  // and without such an owner their work would be dropped without a sign.
  return std::shared_ptr<EngineStore>(new EngineStore(std::move(options)));
}

// The other members read options_ because the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so options_ must be declared before the reducer
// and the shadow state.
EngineStore::EngineStore(Options options)
    : options_(std::move(options)),
      reducer_(options_.environment, options_.calendar, options_.helpersEnabled),
      shadowState_(options_.priceTable),
      queue_(base::WorkQueue::serial("engine-store")) {
  // Clocks that the caller supplied are kept; only empty ones fall back to the real clocks.
  if (!options_.wallClock) options_.wallClock = [] { return base::now(); };
  if (!options_.continuousClock)
    options_.continuousClock = [] { return base::continuousClockSeconds(); };
  if (options_.history && options_.registry) {
    historyBridge_ = std::make_unique<EngineHistoryBridge>(*options_.history, *options_.registry);
  }
}

EngineStore::~EngineStore() {
  // Queued and delayed work is dropped with the queue; running work is
  // waited for (unless this is that work).
  queue_.reset();
  // Finishing comes after the queue is gone, so no publish can still be running, and it wakes
  // readers that are blocked in next().
  for (auto& [id, subscriber] : subscribers_) subscriber.channel->finish();
}

// Queued work holds the store weakly, so a backlog does not keep it alive, and work that finds it
// gone does nothing. While the work runs, the locked pointer keeps the store in being.
void EngineStore::post(std::function<void(EngineStore&)> work) {
  queue_->post([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// The same weak hold matters more for delayed work: a distant deadline or the repeating coverage
// task would otherwise keep an abandoned store alive.
void EngineStore::postAfter(double seconds, std::function<void(EngineStore&)> work) {
  queue_->postAfter(seconds, [weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

namespace {

// Runs `work` on `queue` and waits for its answer (or its exception).
template <class T>
T runOn(base::WorkQueue& queue, const std::function<T()>& work) {
  std::promise<T> promise;
  auto result = promise.get_future();
  // Capturing the promise and the work by reference is sound because this frame stays blocked in
  // get() until the task has set a value or an exception.
  queue.post([&] {
    try {
      promise.set_value(work());
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace

// Work already on the store's queue runs in place. Posting it and waiting would deadlock, since
// the serial queue could not reach the new task before the current one ends.
template <class T>
T EngineStore::onQueue(std::function<T()> work) {
  if (queue_->isCurrent()) return work();
  return runOn(*queue_, work);
}

// Blocks the caller until the second queue has answered. The queries below first fetch what they
// need through onQueue and only then call this, so an outside caller waits here while the store's
// queue is free to ingest.
template <class T>
T EngineStore::offQueue(std::function<T()> work) {
  return runOn(*queries_, work);
}

// An empty task behind everything posted so far; as the queue is serial, its answer means that the
// earlier work is done. Called from the queue itself it returns at once.
void EngineStore::waitUntilIdle() {
  onQueue<bool>([] { return true; });
}

// Returns before the output is processed. The lambda is mutable so that the output can be moved on
// instead of copied.
void EngineStore::ingest(EngineServiceOutput output) {
  post([output = std::move(output)](EngineStore& self) mutable {
    self.ingestNow(std::move(output));
  });
}

void EngineStore::ingestNow(EngineServiceOutput output) {
  // The reducer refuses old sequences too, but this check must come first, because admission and
  // the history bridge would already have acted on the output. After 7, both 7 and 5 are dropped
  // and 8 is taken.
  if (admittedSequence_ && *admittedSequence_ >= output.sequence) return;
  admittedSequence_ = output.sequence;

  std::vector<ProjectAdmissionRequest> requests;
  if (options_.registry) {
    // The requests are read from the output as it arrived, before the history bridge hands back
    // its own version of it.
    requests = FleetAdapter::projectRequests(output.panel, output.tokens, requestMemo_);
    requestMemo_.endFrame();
  }
  // From here on the bridge's answer is the output: the reducer, the history and the price check
  // all work on it.
  if (historyBridge_) output = historyBridge_->prepare(std::move(output));
  if (options_.history && !coverageTaskRunning_ && options_.automaticScheduling)
    startCoverageTask();
  if (options_.registry) {
    // Empty path facts are passed on as absent, so admission is not handed an empty set as if it
    // were news.
    std::optional<ProjectPathFacts> facts;
    if (!pathFactsEmpty(output.pathFacts)) facts = output.pathFacts;
    // The projection is copied out of the registry only when it moved.
    auto admission =
        options_.registry->admitSince(requests, output.panel.capturedAt, registryRevision_, facts);
    // Remembering the revision lets the next admission leave out a projection that has not moved;
    // the copy kept in registryProjection_ is then used again.
    registryRevision_ = admission.revision;
    if (admission.projection) registryProjection_ = *admission.projection;
    // Lent to the output for the reduction and taken back after it.
    output.registry = std::move(registryProjection_);
  }

  // The pointer is valid until the reducer is called again, so the uses of it below have to come
  // before any other ingest or advance.
  const FleetSnapshot* reduced = reducer_.ingest(output);
  // Without taking it back, registryProjection_ would stay moved-from, and a later tick whose
  // registry has not moved would lend the reducer a hollow projection.
  if (options_.registry) registryProjection_ = std::move(*output.registry);

  if (reduced && options_.history && options_.registry) {
    std::vector<CompletedAgentTask> tasks =
        output.panel.finishedToday.value_or(std::vector<CompletedAgentTask>{});
    std::map<std::string, EngineRowFigures> figures;
    if (reduced->legacyPanel && reduced->legacyPanel->figures)
      figures = *reduced->legacyPanel->figures;
    // Figures are recorded before the day totals are refreshed, because that refresh reads the
    // history and its revision.
    options_.history->recordFigures(tasks, figures, *options_.registry, output.panel.capturedAt);
  }

  bool hourlyChanged = false;
  if (options_.hourlyEnabled && output.tokens) {
    auto previous = hourlySignature_;
    // Kept because a deadline or a reanchor refreshes the hourly totals without bringing token
    // snapshots of its own.
    hourlySnapshots_ = output.tokens;
    // The history has to hold the new hours first, since the refresh on the next line reads the
    // totals back from it.
    if (options_.history) options_.history->recordHourlyOutput(*output.tokens);
    refreshHourlyOutput();
    hourlyChanged = hourlySignature_ != previous;
  }

  if (reduced) {
    refreshDayRunTotals(false);
    refreshProjectHistory();
  }

  bool pricesChanged = false;
  if (!latestPriceSequence_ || *latestPriceSequence_ < output.sequence) {
    latestPriceSequence_ = output.sequence;
    // Prices are checked even when the reducer reported no change, as token figures can move them
    // on their own. A first snapshot is needed for the start of the day.
    if (const auto& snapshot = reducer_.snapshot()) {
      pricesChanged = shadowState_.updatePrices(
          output.tokens, snapshot->totals.today.interval.start, output.panel.capturedAt);
    }
  }

  // One publish after all the refreshes, so a subscriber sees the effects of this output together
  // and not in stages.
  if (reduced || pricesChanged || hourlyChanged) publish();
  // Also needed when nothing was published: a tick without a visible change can still move the
  // reducer's deadline.
  scheduleDeadline();
}

// Layers prices and limits, day totals, hourly output, project history and the persistence state
// over the reducer's snapshot, which itself stays untouched. Empty until the first reduction. Must
// run on the store's queue, as it reads the cached layers without a lock.
std::optional<FleetSnapshot> EngineStore::composed() {
  const auto& snapshot = reducer_.snapshot();
  if (!snapshot) return std::nullopt;
  FleetSnapshot out = shadowState_.applying(*snapshot);
  out = withDayRunTotals(out, dayRunTotals_, dayRunRevision_, dayRunChangedAt_);
  out = withHourlyOutput(out, hourlyTotals_, hourlyRevision_, hourlyChangedAt_);
  out = withProjectHistory(out, projectHistoryFacts_);
  std::optional<EngineHistoryStore::Persistence> persistence;
  if (options_.history) persistence = options_.history->persistence();
  return withHistoryPersistence(out, persistence);
}

std::optional<FleetSnapshot> EngineStore::fleet() {
  return onQueue<std::optional<FleetSnapshot>>([this] { return composed(); });
}

EngineStore::Metrics EngineStore::metrics() {
  return onQueue<Metrics>([this] {
    return Metrics{reducer_.derivationCount(), subscribers_.size(), dayRunDerivations_};
  });
}

std::optional<EngineHistoryStore::Persistence> EngineStore::historyPersistence() {
  return onQueue<std::optional<EngineHistoryStore::Persistence>>(
      [this]() -> std::optional<EngineHistoryStore::Persistence> {
        if (!options_.history) return std::nullopt;
        return options_.history->persistence();
      });
}

std::vector<EngineFinishedFact> EngineStore::recentFinishedFacts() {
  return onQueue<std::vector<EngineFinishedFact>>([this] { return reducer_.recentFinished(); });
}

std::vector<EngineHelpersStartedFact> EngineStore::recentHelpersStartedFacts() {
  return onQueue<std::vector<EngineHelpersStartedFact>>(
      [this] { return reducer_.recentHelpersStarted(); });
}

void EngineStore::reanchor(Instant at, std::shared_ptr<const FleetCalendar> timeZone) {
  post([at, timeZone = std::move(timeZone)](EngineStore& self) mutable {
    // The zone is set before the advance so that this same reduction already uses the new day
    // boundary. A null calendar keeps the current one.
    if (timeZone) self.reducer_.setReportingTimeZone(std::move(timeZone));
    const FleetSnapshot* advanced = self.reducer_.advance(at);
    bool pricesChanged = false;
    if (const auto& snapshot = self.reducer_.snapshot()) {
      pricesChanged = self.shadowState_.reanchorPrices(snapshot->totals.today.interval.start, at);
    }
    if (advanced) {
      // Forced, because the clock or the zone has moved and the totals may differ although the
      // signature and the history revision are the same.
      self.refreshDayRunTotals(true);
      self.refreshHourlyOutput();
    }
    if (advanced || pricesChanged) self.publish();
    // Forgetting the deadline makes scheduleDeadline set a new timer even for the same instant,
    // since a delay worked out earlier may no longer fit the wall clock.
    self.scheduledDeadline_.reset();
    self.scheduleDeadline();
  });
}

void EngineStore::ingestLimits(LimitPolicySnapshot limits, std::vector<SourceHealth> health,
                               Instant at) {
  post([limits = std::move(limits), health = std::move(health), at](EngineStore& self) {
    // Limits do not pass through the reducer. Before its first snapshot the publish finds nothing
    // to compose and delivers nothing.
    if (self.shadowState_.updateLimits(limits, health, at)) self.publish();
  });
}

// --- queries

std::optional<HistoryDaySummary> EngineStore::historyDaySummary(Instant containing,
                                                                const TokenCalendar& timeZone,
                                                                Instant now) {
  // Only the pointer is fetched on the store's queue. Holding a shared_ptr keeps the history alive
  // for the query, and a null one, also given when history facts are switched off, ends the call
  // without a summary.
  auto history = onQueue<std::shared_ptr<EngineHistoryStore>>(
      [this] { return options_.historyFactsEnabled ? options_.history : nullptr; });
  if (!history) return std::nullopt;
  return offQueue<std::optional<HistoryDaySummary>>(
      [&] { return history->requestedDaySummary(containing, timeZone, now); });
}

std::map<std::string, ProjectCardIdentity> EngineStore::projectCardIdentities(
    const std::vector<std::string>& workingPaths) {
  auto registry = onQueue<std::shared_ptr<ProjectRegistry>>([this] { return options_.registry; });
  if (!registry) return {};
  return offQueue<std::map<std::string, ProjectCardIdentity>>(
      [&] { return registry->cardIdentities(workingPaths); });
}

std::optional<Instant> EngineStore::projectMetDate(const ProjectID& project) {
  auto registry = onQueue<std::shared_ptr<ProjectRegistry>>([this] { return options_.registry; });
  if (!registry) return std::nullopt;
  return offQueue<std::optional<Instant>>([&] { return registry->createdAt(project); });
}

std::optional<ProjectLifetimeFacts> EngineStore::projectLifetimeFacts(const ProjectID& project,
                                                                      const TokenCalendar& timeZone,
                                                                      Instant now) {
  // Both pointers come from a single visit to the queue; the lookup needs the two of them and
  // gives up if either is missing.
  auto [registry, history] =
      onQueue<std::pair<std::shared_ptr<ProjectRegistry>, std::shared_ptr<EngineHistoryStore>>>(
          [this] {
            return std::pair(options_.registry,
                             options_.historyFactsEnabled ? options_.history : nullptr);
          });
  if (!registry || !history) return std::nullopt;
  return offQueue<std::optional<ProjectLifetimeFacts>>(
      // Named captures: clang 14, the fuzz build's compiler, refuses structured bindings
      // in a lambda's captures.
      [&, registry = registry, history = history]() -> std::optional<ProjectLifetimeFacts> {
        // Looks the identity up in the whole list, so a project the registry does not know gets no
        // answer and the history is not asked.
        for (const auto& identity : registry->cardIdentities())
          if (identity.id == project)
            return history->requestedProjectLifetime(identity, timeZone, now);
        return std::nullopt;
      });
}

std::optional<ProjectAlbumPage> EngineStore::knownProjects(
    std::int64_t limit, const std::optional<ProjectAlbumCursor>& after, Instant now) {
  auto [registry, history] =
      onQueue<std::pair<std::shared_ptr<ProjectRegistry>, std::shared_ptr<EngineHistoryStore>>>(
          [this] {
            return std::pair(options_.registry,
                             options_.historyFactsEnabled ? options_.history : nullptr);
          });
  if (!registry || !history) return std::nullopt;
  auto page =
      offQueue<std::optional<ProjectAlbumPage>>([&, registry = registry, history = history] {
        return history->requestedProjectAlbum(registry->cardIdentities(), limit, after, now);
      });
  if (!page) return std::nullopt;
  // Whether each project runs now comes from the snapshot of the moment the
  // page is back, not of the moment it was asked for.
  return onQueue<std::optional<ProjectAlbumPage>>([&] {
    const auto& snapshot = reducer_.snapshot();
    // A project can land in both sets when one of its agents is current and another is not; the
    // checks below then let the live one win.
    std::set<ProjectID> live, stale;
    if (snapshot)
      for (const auto& agent : snapshot->agents) {
        // Expiry includes the exact instant: a verification that ends at `now` no longer proves
        // that the agent is running.
        bool expired = agent.verificationExpiresAt && *agent.verificationExpiresAt <= now;
        if (agent.verification == Verification::current && !expired)
          live.insert(agent.projectID);
        else
          stale.insert(agent.projectID);
      }
    for (auto& entry : page->entries) {
      const ProjectID& id = entry.identity.id;
      // Three answers: true with a currently verified agent, unset when there is no snapshot or
      // only stale agents, since neither proves anything, and false when the snapshot has no agent
      // of the project.
      if (live.count(id))
        entry.isRunningNow = true;
      else if (!snapshot || stale.count(id))
        entry.isRunningNow = std::nullopt;
      else
        entry.isRunningNow = false;
    }
    return page;
  });
}

// --- subscriptions

std::unique_ptr<FleetSubscription> EngineStore::fleetUpdates(FleetInterest mask,
                                                             double minimumInterval) {
  // The channel is shared by the store, which fills it, and the subscription, which reads it, so
  // either can go first without leaving the other a dangling pointer.
  auto channel = std::make_shared<FleetSubscription::Channel>();
  std::uint64_t id = onQueue<std::uint64_t>([&] {
    std::uint64_t id = nextTaskID_++;
    // A requested interval below the store's minimum is raised to it; a longer one is kept.
    subscribers_[id] =
        Subscriber{mask, std::max(minimumInterval, minimumDeliveryInterval), channel, {}, {}, 0};
    // With no last snapshot to compare against, this delivers the current state at once if there
    // is one, so a new subscriber need not wait for a change.
    publish(id);
    return id;
  });
  // The subscription does not keep the store alive. If the store still exists, the removal is
  // posted to its queue, because the subscriber map is not locked.
  auto onEnd = [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) {
      self->post([id](EngineStore& store) { store.subscribers_.erase(id); });
    }
  };
  return std::unique_ptr<FleetSubscription>(
      new FleetSubscription(std::move(channel), std::move(onEnd)));
}

void EngineStore::publish() {
  // Remembers the persistence state as of this publish; flushPendingHistory compares with it to
  // notice a change that came without new day totals.
  lastHistoryPersistence_.reset();
  if (options_.history) lastHistoryPersistence_ = options_.history->persistence();
  std::vector<std::uint64_t> ids;
  for (const auto& [id, subscriber] : subscribers_) ids.push_back(id);
  for (auto id : ids) publish(id);
}

// Delivers now, later or not at all. An ended subscriber and a store without a snapshot are passed
// over, so the call is harmless for an id that a late timer still carries.
void EngineStore::publish(std::uint64_t id) {
  auto it = subscribers_.find(id);
  if (it == subscribers_.end()) return;
  auto current = composed();
  if (!current) return;
  Subscriber& subscriber = it->second;
  // Compared with what was last delivered, not last composed: a change that is undone within the
  // interval is never sent.
  if (subscriber.last && !differs(*subscriber.last, *current, subscriber.mask)) return;
  const double now = options_.continuousClock();
  // The continuous clock measures the interval, not the wall clock. With an interval of 1 second,
  // a delivery at 10.0 and a change at 10.3, the snapshot is put off by 0.7 seconds.
  if (subscriber.deliveredAt && now - *subscriber.deliveredAt < subscriber.interval) {
    // The waiting task will compose afresh when it runs, so it covers this change too and a second
    // timer is not needed.
    if (subscriber.pendingTask != 0) return;
    const std::uint64_t task = nextTaskID_++;
    subscriber.pendingTask = task;
    // Compares again when it runs, so bursts coalesce into the newest snapshot.
    postAfter(subscriber.interval - (now - *subscriber.deliveredAt), [id, task](EngineStore& self) {
      auto found = self.subscribers_.find(id);
      // A timer cannot be called back here, only outdated: a delivery in the meantime sets
      // pendingTask to 0, and a later timer has another id.
      if (found == self.subscribers_.end() || found->second.pendingTask != task) return;
      // Must be cleared before publishing. If the timer ran slightly early, publish would
      // otherwise see a task still pending, return, and leave the change waiting with no timer
      // behind it.
      found->second.pendingTask = 0;
      self.publish(id);
    });
    return;
  }
  // The channel gets a copy first; the original is then moved into `last` for the next comparison.
  subscriber.channel->yield(*current);
  subscriber.last = std::move(current);
  subscriber.deliveredAt = now;
  subscriber.pendingTask = 0;
}

// Looks only at the groups in the mask, and one difference is enough. The snapshot's own revision
// and change time are not compared, so a new revision alone does not cause a delivery.
bool EngineStore::differs(const FleetSnapshot& a, const FleetSnapshot& b, FleetInterest mask) {
  if (mask.contains(FleetInterest::membership)) {
    if (a.projects != b.projects || a.groups != b.groups || !sameMembership(a.agents, b.agents))
      return true;
  }
  if (mask.contains(FleetInterest::details)) {
    // Whole agents are compared here, so a new rate or a changed row counts, unlike under
    // membership.
    if (a.agents != b.agents || a.legacyPanel != b.legacyPanel) return true;
  }
  if (mask.contains(FleetInterest::today)) {
    if (a.totals.runningAgents != b.totals.runningAgents ||
        a.totals.waitingAgents != b.totals.waitingAgents ||
        a.totals.pendingShortRuns != b.totals.pendingShortRuns ||
        a.totals.today != b.totals.today || a.presence != b.presence) {
      return true;
    }
  }
  if (mask.contains(FleetInterest::limits)) {
    if (a.limits != b.limits || a.tightestLimitID != b.tightestLimitID) return true;
  }
  if (mask.contains(FleetInterest::health)) {
    if (a.health != b.health) return true;
  }
  return false;
}

// --- deadline and coverage

void EngineStore::scheduleDeadline() {
  // Without automatic scheduling no timer is set, and the clock moves only when the owner calls
  // reanchor.
  if (!options_.automaticScheduling) return;
  auto wanted = reducer_.nextDeadline();
  // An unchanged deadline keeps its running timer, so a stream of outputs does not queue a new one
  // each time.
  if (wanted == scheduledDeadline_) return;
  // Zero means that no timer is wanted. An older timer still fires, but finds another id and does
  // nothing.
  deadlineTask_ = 0;
  scheduledDeadline_ = wanted;
  if (!wanted) return;
  // A deadline already past gives a negative delay; for one 2 seconds ago the timer is set to a
  // millisecond instead.
  const double delay = std::max(*wanted - wallNow(), 0.001);
  const std::uint64_t task = nextTaskID_++;
  deadlineTask_ = task;
  postAfter(delay, [task](EngineStore& self) {
    if (self.deadlineTask_ == task) self.deadlineFired();
  });
}

void EngineStore::deadlineFired() {
  deadlineTask_ = 0;
  // Forgotten before the advance so that scheduleDeadline below sets a timer again even if the
  // reducer still names the same instant.
  scheduledDeadline_.reset();
  const Instant now = wallNow();
  const FleetSnapshot* advanced = reducer_.advance(now);
  bool pricesChanged = false;
  if (const auto& snapshot = reducer_.snapshot()) {
    pricesChanged = shadowState_.reanchorPrices(snapshot->totals.today.interval.start, now);
  }
  if (advanced) {
    // Forced as in reanchor: time itself has moved, which the signature need not show.
    refreshDayRunTotals(true);
    refreshHourlyOutput();
  }
  if (advanced || pricesChanged) publish();
  scheduleDeadline();
}

// Each run sets up the next one only after its flush, so flushes cannot pile up and the period
// counts from the end of the work.
void EngineStore::startCoverageTask() {
  coverageTaskRunning_ = true;
  postAfter(coveragePeriod, [](EngineStore& self) {
    self.flushPendingHistory();
    self.startCoverageTask();
  });
}

// --- history facts

void EngineStore::refreshDayRunTotals(bool force) {
  // The totals need a history and a panel; without them, the ones from before stay as they are.
  const auto& snapshot = reducer_.snapshot();
  if (!options_.history || !snapshot || !snapshot->legacyPanel) return;
  auto zone = TokenCalendar::named(snapshot->totals.today.timeZoneID);
  if (!zone) return;
  DayRunSignature signature(*snapshot);
  const std::uint64_t revision = options_.history->dayRunRevision();
  // Reading the day from the history is skipped when neither the snapshot's signature nor the
  // history's revision has moved, unless the caller forces it.
  if (!force && dayRunSignature_ == signature && lastDayRunRevision_ == revision) return;
  dayRunSignature_ = std::move(signature);
  lastDayRunRevision_ = revision;

  const PanelSnapshot& panel = snapshot->legacyPanel->snapshot;
  // Rows that need the user are live as well, so both lists go into the totals.
  std::vector<AgentRow> liveRows = panel.rows;
  if (panel.needsYou)
    liveRows.insert(liveRows.end(), panel.needsYou->begin(), panel.needsYou->end());
  auto totals = options_.history->dayTotals(snapshot->totals.today.interval.start, *zone,
                                            panel.capturedAt, liveRows);
  if (totals) ++dayRunDerivations_;
  // Equal totals leave the revision and the change time alone, so recomputing them does not make
  // the snapshot look newer.
  if (totals == dayRunTotals_) return;
  ++dayRunRevision_;
  // Without automatic scheduling the change is dated by the panel, so the result follows from the
  // input and not from the moment it is run.
  dayRunChangedAt_ = options_.automaticScheduling ? wallNow() : panel.capturedAt;
  dayRunTotals_ = std::move(totals);
}

// Builds a text from the inputs of the hourly totals: the day's start and zone, then for each
// snapshot its kind, its hourly source and revision, and today's output. Equal texts let the
// refresh be skipped. The order of the snapshots is part of it.
std::string EngineStore::hourlySignature(const DayTotals& today,
                                         const std::vector<TokenRecordSnapshot>& snapshots) {
  std::string start = base::formatShortestDouble(today.interval.start.unixSeconds());
  // Gives whole numbers a decimal part: 86400 becomes 86400.0. Text that has a point or an
  // exponent, or the n of nan and inf, is left alone.
  if (start.find_first_of(".eEn") == std::string::npos) start += ".0";
  std::string out = start + today.timeZoneID;
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    const TokenRecordSnapshot& s = snapshots[i];
    if (i > 0) out += "|";
    out += toString(s.kind);
    if (s.hourlyOutput) out += upper(s.hourlyOutput->instance) + s.hourlyOutput->checkpoint;
    out += "#";
    out += std::to_string(s.hourlyOutput ? s.hourlyOutput->revision : 0);
    // A missing output is written as -1, which keeps it apart from a known output of 0.
    out += std::to_string(s.today && s.today->tokens.output ? *s.today->tokens.output : -1);
    out += s.today && s.today->isComplete ? "true" : "false";
  }
  return out;
}

void EngineStore::refreshHourlyOutput() {
  const auto& snapshot = reducer_.snapshot();
  if (!options_.hourlyEnabled || !snapshot || !hourlySnapshots_) return;
  // If no snapshot carries hourly output, the totals already held stay. This also covers an empty
  // list, so the search for the latest capture time below has at least one snapshot to look at.
  if (std::none_of(hourlySnapshots_->begin(), hourlySnapshots_->end(),
                   [](const TokenRecordSnapshot& s) { return s.hourlyOutput.has_value(); })) {
    return;
  }
  auto zone = TokenCalendar::named(snapshot->totals.today.timeZoneID);
  if (!zone) return;
  std::string signature = hourlySignature(snapshot->totals.today, *hourlySnapshots_);
  // The usual way out: same day, same revisions and same output, so the history is not read.
  if (signature == hourlySignature_) return;
  hourlySignature_ = std::move(signature);
  std::optional<HourlyDayProjection> projection;
  if (options_.history) {
    projection = options_.history->hourlyOutput(snapshot->totals.today.interval.start, *zone,
                                                hourlySnapshots_);
  }
  // The signature can change without changing the hours, for instance when a checkpoint moves, and
  // then the revision stays.
  if (projection != hourlyTotals_) {
    ++hourlyRevision_;
    // The change is dated by the newest snapshot that fed it, not by the clock.
    Instant latest = kDistantPast;
    for (const auto& s : *hourlySnapshots_) latest = std::max(latest, s.capturedAt);
    hourlyChangedAt_ = latest;
  }
  hourlyTotals_ = std::move(projection);
}

void EngineStore::refreshProjectHistory() {
  const auto& snapshot = reducer_.snapshot();
  if (!options_.historyFactsEnabled || !options_.history || !snapshot) return;
  std::map<std::string, std::vector<const Agent*>> byProject;
  for (const auto& agent : snapshot->agents) byProject[agent.projectID.rawValue].push_back(&agent);
  // Facts and revisions are dropped together for a project without agents. A revision left behind
  // would make a returning project look up to date while its facts were gone.
  std::erase_if(projectHistoryFacts_, [&](const auto& e) { return !byProject.contains(e.first); });
  std::erase_if(projectHistoryRevisions_,
                [&](const auto& e) { return !byProject.contains(e.first); });
  for (const auto& [project, agents] : byProject) {
    const std::uint64_t revision = options_.history->projectHistoryRevision(project);
    std::optional<Instant> earliest;
    // One agent without a start time is enough to leave the project out, since the earliest start,
    // up to which history is read, would then be a guess.
    bool allStarted = true;
    for (const Agent* agent : agents) {
      if (!agent->startedAt) {
        allStarted = false;
        break;
      }
      earliest = earliest ? std::min(*earliest, agent->startedAt->value) : agent->startedAt->value;
    }
    if (!allStarted) {
      projectHistoryFacts_.erase(project);
      // Forgetting the revision makes the project be read again as soon as all its agents have a
      // start.
      projectHistoryRevisions_.erase(project);
      continue;
    }
    auto known = projectHistoryRevisions_.find(project);
    if (known != projectHistoryRevisions_.end() && known->second == revision) {
      auto fact = projectHistoryFacts_.find(project);
      // The history has not moved, but an agent that started earlier may have joined. A fact that
      // reaches to 10:00 covers too much once the earliest start is 9:30, so it is dropped.
      if (fact != projectHistoryFacts_.end() && fact->second.before > *earliest)
        projectHistoryFacts_.erase(fact);
      continue;
    }
    // Stored even if the history has no activity to give, so that the empty answer is not asked
    // for again until the revision moves.
    projectHistoryRevisions_[project] = revision;
    if (auto activity = options_.history->projectActivity(project, *earliest)) {
      projectHistoryFacts_[project] = std::move(*activity);
    } else {
      projectHistoryFacts_.erase(project);
    }
  }
}

void EngineStore::flushPendingHistory() {
  if (!options_.history) return;
  const Instant now = wallNow();
  // Completions are flushed on every run, the whole history only once historyFlushPeriod has
  // passed since the last time.
  if (options_.registry) options_.history->flushCompletions(*options_.registry, now);
  if (now - lastCoverageFlush_ >= historyFlushPeriod) {
    options_.history->flush();
    if (historyBridge_) historyBridge_->retryImport();
    lastCoverageFlush_ = now;
  }
  // Read after the flushes above, which may themselves raise the revision. If it is the one the
  // totals were built from, only a changed persistence state is worth a publish.
  if (lastDayRunRevision_ && *lastDayRunRevision_ == options_.history->dayRunRevision()) {
    if (options_.history->persistence() != lastHistoryPersistence_) publish();
    return;
  }
  refreshDayRunTotals(false);
  refreshProjectHistory();
  // Published without a check of its own; the comparison for each subscriber holds back what has
  // not changed for it.
  publish();
}

void EngineStore::flushHistory(std::optional<std::vector<TokenRecordSnapshot>> tokens) {
  // Waits for the result, so the flush has been carried out when the caller goes on. It is also
  // why the tokens can be captured by reference.
  onQueue<bool>([&] {
    if (!options_.history) {
      lastCoverageFlush_ = wallNow();
      return true;
    }
    // Hours and completions are handed over before the flush so that it includes them.
    if (tokens && options_.hourlyEnabled) options_.history->recordHourlyOutput(*tokens);
    if (options_.registry) options_.history->flushCompletions(*options_.registry, wallNow());
    options_.history->flush();
    // Counts as the periodic flush too, so the next one is a full historyFlushPeriod away.
    lastCoverageFlush_ = wallNow();
    return true;
  });
}

}  // namespace oskel::engine
