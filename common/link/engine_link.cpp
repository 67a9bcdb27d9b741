/*
 * Joins the supervisor's callbacks to the island tracker and passes the results on to listeners.
 * Each frame or status is applied under `lock_` and its event posted while that lock is still
 * held, so events are queued in the order of the state changes. The posted action later copies the
 * listeners and calls them, provided the link still lives.
 */
#include "common/link/engine_link.h"

namespace oskel::common {

EngineLink::EngineLink(EngineOptions options, PostFunction post, TodayFunction today,
                       TimerService& timers)
    : post_(post ? std::move(post) : [](Action action) { action(); }),
      today_(today ? std::move(today) : [] { return base::localDayOf(base::now()); }),
      seen_(options.StateFolder),
      lastStatus_(EngineStatus::Initial()),
      supervisor_(std::move(options), timers) {
  // Subscribed last, when every member that the callbacks use has been built.
  supervisor_.AddFrameReceived(
      [this](std::int32_t run, const Frame& frame) { OnFrame(run, frame); });
  supervisor_.AddStatusChanged([this](const EngineStatus& status) { OnStatus(status); });
}

// The supervisor is stopped first. Taking the presence lock then waits for an event being raised
// on another thread, and events run later find `alive` false and do nothing.
EngineLink::~EngineLink() {
  Dispose();
  std::lock_guard guard(presence_->lock);
  presence_->alive = false;
}

void EngineLink::PostWhileAlive(Action raise) {
  // The action holds its own share of `presence_`, so the check works even after the link is gone;
  // `raise` itself holds a bare `this`.
  post_([presence = presence_, raise = std::move(raise)] {
    std::lock_guard guard(presence->lock);
    if (presence->alive) raise();
  });
}

void EngineLink::Dispose() {
  supervisor_.Dispose();
}

IslandState EngineLink::Island() const {
  std::lock_guard guard(lock_);
  return tracker_.State();
}

void EngineLink::AddIslandChanged(std::function<void(const IslandUpdate&)> listener) {
  std::lock_guard guard(listenersLock_);
  islandListeners_.push_back(std::move(listener));
}

void EngineLink::AddStatusChanged(std::function<void(const EngineStatus&)> listener) {
  std::lock_guard guard(listenersLock_);
  statusListeners_.push_back(std::move(listener));
}

void EngineLink::OnFrame(std::int32_t run, const Frame& frame) {
  {
    std::lock_guard guard(lock_);
    // A new frame may fill the island again, so the next loss of the engine has to empty it again.
    cleared_ = false;
    if (auto update = tracker_.Apply(frame, run)) {
      PostWhileAlive([this, update = std::move(*update)] { RaiseIsland(update); });
    }
  }
  // Done outside `lock_`, so that writing the record's file does not hold up readers of `Island`.
  seen_.Observe(frame, today_());
}

void EngineLink::OnStatus(const EngineStatus& status) {
  std::lock_guard guard(lock_);
  // Statuses are raised on several threads: an older one may come late.
  if (status.Version <= lastStatus_.Version) return;
  lastStatus_ = status;
  std::optional<IslandUpdate> cleared;
  if ((status.State == EngineState::Unavailable || status.State == EngineState::TooNew) &&
      !cleared_) {
    // Unavailable followed by TooNew with no frame between them empties the island once, not
    // twice.
    cleared_ = true;
    cleared = tracker_.Clear();
  }
  // Listeners hear the new status before the island update that it caused.
  PostWhileAlive([this, status] { RaiseStatus(status); });
  if (cleared) PostWhileAlive([this, update = std::move(*cleared)] { RaiseIsland(update); });
}

void EngineLink::RaiseIsland(const IslandUpdate& update) {
  std::vector<std::function<void(const IslandUpdate&)>> listeners;
  {
    // Calling from a copy lets a listener add another one without deadlock; the added one hears
    // only later events.
    std::lock_guard guard(listenersLock_);
    listeners = islandListeners_;
  }
  for (const auto& listener : listeners) listener(update);
}

void EngineLink::RaiseStatus(const EngineStatus& status) {
  std::vector<std::function<void(const EngineStatus&)>> listeners;
  {
    std::lock_guard guard(listenersLock_);
    listeners = statusListeners_;
  }
  for (const auto& listener : listeners) listener(status);
}

}  // namespace oskel::common
