/*
 * Keeps a copy of the island's update state in step with its file and passes requests on to the
 * island. File changes arrive through the watcher, which rereads the state and then raises
 * `Changed`; a refused check changes the copy directly. The state is guarded by a mutex because
 * reloads and callers can be on different threads.
 */
#include "settings/logic/updates/updaters.h"

#include <filesystem>

namespace oskel::settings {

IslandUpdates::IslandUpdates(std::string root, Ask ask, LogLine log, common::FileAccess& files)
    : root_(std::move(root)), ask_(std::move(ask)), log_(std::move(log)), files_(files) {
  // Read before watching, so a state is there even when the constructor returns early below.
  Read();
  std::filesystem::path folder =
      std::filesystem::path(common::UpdateStateFile::PathIn(root_)).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;  // no watcher: the state changes only after a failed ask
  auto watcher = common::FileWatcher::Watch(folder.string(), "state.json", [this] { Reload(); });
  if (watcher) watcher_ = std::move(*watcher);
}

IslandUpdates::~IslandUpdates() {
  Dispose();
}

common::UpdateState IslandUpdates::State() const {
  std::lock_guard guard(lock_);
  return state_;
}

void IslandUpdates::Read() {
  std::string problem;
  common::UpdateState state = common::UpdateStateFile::Read(root_, files_, &problem);
  bool report = false;
  {
    std::lock_guard guard(lock_);
    state_ = std::move(state);
    // Asked under the lock, as it updates the memory of faults already told; the log line itself
    // is written after the lock is released.
    report = faults_.Tell(problem);
  }
  if (report && log_)
    log_("updates: Updates/state.json is unusable (" + problem + "): no update shown");
}

void IslandUpdates::Reload() {
  Read();
  Changed.Raise();
}

void IslandUpdates::CheckNow() {
  if (ask_ && ask_(UpdateRequest::Check)) return;  // the island writes what follows
  {
    std::lock_guard guard(lock_);
    // Read and replaced under one lock, so a reload cannot slip in between and be overwritten by
    // an older state.
    state_ = state_.WithCheck(common::UpdateCheck::Failed);
  }
  // Raised outside the lock: a subscriber that calls `State` would otherwise lock the same mutex
  // twice.
  Changed.Raise();
}

void IslandUpdates::Update() {
  if (ask_) (void)ask_(UpdateRequest::Install);
}

void IslandUpdates::Dispose() {
  // The watcher's callback holds a bare `this`, so it is dropped before the members it uses.
  watcher_.reset();
}

common::UpdateState FixedUpdater::State() const {
  std::lock_guard guard(lock_);
  return state_;
}

void FixedUpdater::CheckNow() {
  {
    std::lock_guard guard(lock_);
    state_ = state_.WithCheck(common::UpdateCheck::UpToDate);
  }
  Changed.Raise();
}

std::shared_ptr<IUpdater> Updaters::For(common::InstallKind kind,
                                        const std::optional<common::UpdateState>& fixed,
                                        std::shared_ptr<IslandUpdates> island) {
  // Tested first, so a packaged install ignores a fixed state and an island alike.
  if (kind == common::InstallKind::Packaged) return std::make_shared<PackageUpdates>();
  if (fixed) return std::make_shared<FixedUpdater>(*fixed);
  if (island) return island;
  return std::make_shared<NoUpdater>();
}

}  // namespace oskel::settings
