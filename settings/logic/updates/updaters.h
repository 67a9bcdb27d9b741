#pragma once
// The update seam of the settings program. It updates nothing itself: the
// island owns the updater and publishes its progress in Updates/state.json;
// `IslandUpdates` follows that file and asks the island to check or install.
// The store package, demonstration runs and copies that do not update get
// the other implementations.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/install/direct_install.h"
#include "common/kernel/file_watcher.h"
#include "common/update/update_plan.h"
#include "common/update/update_state.h"
#include "settings/logic/changed_event.h"
#include "settings/logic/fault_once.h"
#include "settings/logic/island_link.h"

namespace oskel::settings {

class IUpdater {
 public:
  virtual ~IUpdater() = default;
  // Replaced whole: another thread sees the old or the new state.
  virtual common::UpdateState State() const = 0;
  virtual void CheckNow() = 0;
  virtual void Update() = 0;
  virtual void RestartToUpdate() = 0;
  // Raised after `State` was replaced (on the watcher's thread, or on the
  // caller's after a failed ask).
  ChangedEvent Changed;
};

class IslandUpdates final : public IUpdater {
 public:
  // Whether the island took the request (false: no island runs).
  using Ask = std::function<bool(UpdateRequest)>;
  using LogLine = std::function<void(const std::string&)>;

  // Reads the state file, creates the Updates folder when missing and
  // watches the file; without a watcher the state changes only after a
  // failed ask. A file that cannot be used is logged once until it reads
  // well again.
  IslandUpdates(std::string root, Ask ask, LogLine log = nullptr,
                common::FileAccess& files = common::FileAccess::System());
  ~IslandUpdates() override;  // Dispose

  common::UpdateState State() const override;
  // Asks the island to check; when no island takes it, the check shows as
  // failed at once.
  void CheckNow() override;
  void Update() override;
  // No updater of this program restarts to update.
  void RestartToUpdate() override {}

  bool Watching() const { return watcher_ != nullptr; }
  void Reload();
  void Dispose();

 private:
  void Read();

  std::string root_;
  Ask ask_;
  LogLine log_;
  common::FileAccess& files_;
  mutable std::mutex lock_;
  common::UpdateState state_;
  FaultOnce faults_;
  std::unique_ptr<common::FileWatcher> watcher_;
};

// Demonstration runs: a fixed state; a check answers "up to date".
class FixedUpdater final : public IUpdater {
 public:
  explicit FixedUpdater(common::UpdateState state) : state_(std::move(state)) {}
  common::UpdateState State() const override;
  void CheckNow() override;
  void Update() override {}
  void RestartToUpdate() override {}

 private:
  mutable std::mutex lock_;
  common::UpdateState state_;
};

// The store keeps the package up to date: nothing to show.
class PackageUpdates final : public IUpdater {
 public:
  common::UpdateState State() const override { return {}; }
  void CheckNow() override {}
  void Update() override {}
  void RestartToUpdate() override {}
};

// A copy that does not update itself.
class NoUpdater final : public IUpdater {
 public:
  common::UpdateState State() const override { return {}; }
  void CheckNow() override {}
  void Update() override {}
  void RestartToUpdate() override {}
};

struct Updaters : common::Updaters {
  // The package, then a fixed state, then the island's updater, else none.
  static std::shared_ptr<IUpdater> For(common::InstallKind kind,
                                       const std::optional<common::UpdateState>& fixed,
                                       std::shared_ptr<IslandUpdates> island);
};

}  // namespace oskel::settings
