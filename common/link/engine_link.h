#pragma once
// What the island holds to have an engine: one supervisor and one island
// tracker. Every frame of the engine goes through the tracker, and the link
// raises `IslandChanged` with each island update and `StatusChanged` with
// each engine status. When the engine becomes unavailable or too new it
// empties the island once, so that no stale team stays on screen. It also
// notes which agent brands the frames showed on which day.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/time.h"
#include "common/link/agents_seen.h"
#include "common/link/engine_supervisor.h"
#include "common/link/island_tracker.h"
#include "common/supervision/engine_options.h"

namespace oskel::common {

class EngineLink {
 public:
  using Action = std::function<void()>;
  using PostFunction = std::function<void(Action)>;
  using TodayFunction = std::function<base::LocalDay()>;

  // `post` takes each event as an action and runs it, now or later; none
  // runs it at once. It is called while the link's lock is held, so it must
  // only queue the action (as the island's post onto its UI thread does) or
  // run it at once: it must never wait for another thread, which may itself
  // be waiting for the link. `today` gives the local day; none reads the
  // machine's clock. Nothing starts: the owner calls `Supervisor().Start()`.
  explicit EngineLink(EngineOptions options, PostFunction post = nullptr,
                      TodayFunction today = nullptr, TimerService& timers = TimerService::System());
  ~EngineLink();  // Dispose
  EngineLink(const EngineLink&) = delete;
  EngineLink& operator=(const EngineLink&) = delete;

  EngineSupervisor& Supervisor() { return supervisor_; }
  AgentsSeen& Seen() { return seen_; }
  IslandState Island() const;

  void AddIslandChanged(std::function<void(const IslandUpdate&)> listener);
  void AddStatusChanged(std::function<void(const EngineStatus&)> listener);

  // Stops the engine. The events stay subscribed; `Island` keeps the last state.
  void Dispose();

 private:
  friend class EngineLinkTest;

  void OnFrame(std::int32_t run, const Frame& frame);
  void OnStatus(const EngineStatus& status);
  void RaiseIsland(const IslandUpdate& update);
  void RaiseStatus(const EngineStatus& status);
  // Posts `raise`, which runs only while the link lives: a queued event
  // may come to be run after its link has gone (an island ending its
  // demonstration drops that link with its last events still queued).
  void PostWhileAlive(Action raise);

  // Whether the link still lives, for the actions it has posted. Recursive,
  // so that a listener may end the link while its event is being raised.
  struct Presence {
    std::recursive_mutex lock;
    bool alive = true;
  };
  std::shared_ptr<Presence> presence_ = std::make_shared<Presence>();

  PostFunction post_;
  TodayFunction today_;
  AgentsSeen seen_;

  // Recursive, so that a listener run at once by the default post may read `Island`.
  mutable std::recursive_mutex lock_;
  IslandTracker tracker_;
  EngineStatus lastStatus_;
  bool cleared_ = false;

  std::mutex listenersLock_;
  std::vector<std::function<void(const IslandUpdate&)>> islandListeners_;
  std::vector<std::function<void(const EngineStatus&)>> statusListeners_;

  // Last, so that it goes first: its threads call back into the members above.
  EngineSupervisor supervisor_;
};

}  // namespace oskel::common
