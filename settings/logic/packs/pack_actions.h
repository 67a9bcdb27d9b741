#pragma once
// The pack seam of the settings program: the state of each pack of the
// catalogue, and the user's choices carried out. `ChannelPackActions`
// follows the island's shop through the shop folder and watches the island
// process; `LocalPackActions` (captures and benches, with a list of owned
// packs) answers from the settings file and that list and never talks to
// the island. Actions never wait for the island: they write the settings
// file or a command file, nudge the island and return; its answer comes as
// a new shop state, announced through `Changed`.
//
// An action whose write fails is not shown as done: it answers the error,
// and the pack's state carries the failed action until an action on that
// pack succeeds, so its row says so.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/kernel/file_watcher.h"
#include "common/link/one_shot_timer.h"
#include "common/packs/pack_catalogue.h"
#include "common/packs/pack_shelf.h"
#include "common/settings/oskel_settings.h"
#include "settings/logic/changed_event.h"
#include "settings/logic/island_control.h"
#include "settings/logic/packs/pack_rows.h"
#include "settings/logic/refused_saves.h"
#include "shop/channel/shop_channel.h"

namespace oskel::settings {

class IslandProcess;

struct PackActionResult {
  bool Done = false;
  std::optional<std::string> Error;
  // A settings write refused for the size the file would have (and why):
  // trying again cannot help until the file changes.
  bool Refused = false;
  std::optional<common::OskelSettings::Refusal> Cause;
  bool operator==(const PackActionResult&) const = default;
};

enum class HireAnswer {
  Sent,    // the command is on its way
  NotYet,  // hiring is not possible yet; the caller explains so
  Failed,  // the command could not be written
};

class IPackActions {
 public:
  virtual ~IPackActions() = default;

  virtual common::PackCatalogue Catalogue() const = 0;
  virtual PackState State(const common::PackInfo& row) = 0;
  PackActionResult Wear(const std::string& id);
  PackActionResult TryOn(const std::string& id);
  PackActionResult EndTryOn();
  virtual HireAnswer Hire(const std::string& id) = 0;
  virtual PackActionResult Retry(const std::string& id) = 0;
  virtual PackActionResult BringBack(const std::string& id) = 0;
  virtual void Refresh() = 0;

 protected:
  explicit IPackActions(std::string root);

 private:
  // Shared with the welcome timer, whose callback may still run after the
  // actions are gone.
  std::shared_ptr<ChangedEvent> changed_ = std::make_shared<ChangedEvent>();

 public:
  // The shop state, the island's liveness or the user's pack choice
  // changed; raised on whatever thread noticed it.
  ChangedEvent& Changed;
  // Told of every settings write of an action that failed, on the caller's
  // thread: the window says what keeps the settings from being saved.
  std::function<void(const common::OskelSettings::SaveError& error)> SaveFailed;
  // Where a write refused for the file's size stands (under "pack " and the
  // pack's id) while it does: a pack's refused action is no longer said
  // once the file would take it. None keeps a refusal until that pack's
  // next action.
  std::shared_ptr<RefusedSaves> Refusals;
  static std::string SourceOf(const std::string& id) { return "pack " + id; }

 protected:
  void RaiseChanged();
  // After a settings change was written: the island is told to re-read.
  virtual void SettingsWritten() = 0;
  // Notes the outcome of an action on a pack for its row (and a failure in
  // the log).
  void Note(const std::string& id, PackAction action, const PackActionResult& result);
  // The failed action on a pack, and whether its write was refused.
  std::optional<std::pair<PackAction, bool>> FailedFor(const std::string& id) const;
  PackActionResult ChangeSettings(const std::string& id, PackAction action,
                                  const std::function<void(common::OskelSettings&)>& change);

  const std::string root_;
  common::OskelSettings::Cache settings_;

 private:
  mutable std::mutex failedLock_;
  std::map<std::string, std::pair<PackAction, bool>> failed_;

  friend class ChannelPackActions;
};

class ChannelPackActions final : public IPackActions {
 public:
  using AliveCheck = std::function<bool(std::int32_t pid, std::int64_t started)>;
  using LogLine = std::function<void(const std::string&)>;

  // Reads the shop state once. Without an alive check the island process
  // is held open through `Watch`; with `watch` the state file is followed.
  ChannelPackActions(std::string root, IslandControl control, const common::PackShelf& shelf,
                     AliveCheck alive = nullptr, bool watch = true, LogLine log = nullptr);
  ~ChannelPackActions() override;
  ChannelPackActions(const ChannelPackActions&) = delete;
  ChannelPackActions& operator=(const ChannelPackActions&) = delete;

  common::PackCatalogue Catalogue() const override;
  PackState State(const common::PackInfo& row) override;
  HireAnswer Hire(const std::string& id) override;
  PackActionResult Retry(const std::string& id) override;
  PackActionResult BringBack(const std::string& id) override;
  void Refresh() override;

  std::optional<shop::ShopSnapshot> Snapshot() const;
  bool Live() const;
  std::map<std::string, std::string> Overlay() const;
  // Reads the state afresh; then, unless the live island's "shop" request
  // was delivered, starts the island program.
  void Wake();
  void Reload();
  void Dispose();
  // Whether the island process `pid` that started at `started` runs; holds
  // it open and reloads when it ends.
  bool Watch(std::int32_t pid, std::int64_t started);

 private:
  void SettingsWritten() override;
  // Reload on a watcher's or the process watch's thread: nothing escapes.
  void SafeReload();
  PackActionResult SendFor(const std::string& verb, const std::string& id, PackAction action);
  void ScheduleWelcomeEnd(const shop::ShopSnapshot& snapshot);

  IslandControl control_;
  const common::PackShelf& shelf_;
  AliveCheck alive_;
  LogLine log_;
  mutable std::mutex lock_;
  std::optional<shop::ShopSnapshot> snapshot_;
  bool live_ = false;
  bool disposed_ = false;
  std::unique_ptr<IslandProcess> held_;
  std::unique_ptr<common::OneShotTimer> welcome_;
  std::string lastProblem_;
  std::unique_ptr<common::FileWatcher> watcher_;
};

class LocalPackActions final : public IPackActions {
 public:
  using ArtLookup = std::function<common::PackArt(const std::string& id)>;

  // Without a catalogue, the built-in one; without an art lookup, full art
  // for "gradient" and "gradient2" and none for the rest.
  LocalPackActions(std::string root, std::function<bool()> notify,
                   std::optional<common::PackCatalogue> catalogue = std::nullopt,
                   ArtLookup art = nullptr, std::set<std::string> owned = {});

  common::PackCatalogue Catalogue() const override;
  PackState State(const common::PackInfo& row) override;
  // Hiring is never possible here.
  HireAnswer Hire(const std::string& id) override;
  PackActionResult Retry(const std::string& id) override;
  PackActionResult BringBack(const std::string& id) override;
  void Refresh() override;

 private:
  void SettingsWritten() override;

  std::function<bool()> notify_;
  common::PackCatalogue catalogue_;
  ArtLookup art_;
  std::set<std::string> owned_;
};

}  // namespace oskel::settings
