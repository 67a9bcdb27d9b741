/*
 * Carries out what the user does with a pack and works out the state each row shows. Wear, TryOn
 * and EndTryOn edit the settings file through ChangeSettings; hiring, retrying and bringing back
 * send a command over the shop channel, or do nothing in the local variant. Each outcome is noted
 * per pack, so State can show a failure until an action on that pack succeeds. ChannelPackActions
 * keeps the last shop state under lock_ and reads it again when the file changes, when the island
 * exits and after a command is sent. Noted failures have a lock of their own.
 */
#include "settings/logic/packs/pack_actions.h"

#include <algorithm>
#include <vector>

#include "settings/logic/live/island_process.h"
#include "settings/logic/settings_log.h"
#include "shop/channel/command_folder.h"

namespace oskel::settings {
namespace {

using common::PackArt;
using common::PackTier;
using PackClock = std::chrono::system_clock;

// Milliseconds since the Unix epoch, the unit WelcomeUntil is compared in.
std::int64_t actionUnixMillis(PackClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Phases that need a running island to move on; State replaces them once it is gone.
bool transient(PackPhase phase) {
  return phase == PackPhase::InBrowser || phase == PackPhase::MovingIn ||
         phase == PackPhase::WaitingForInternet || phase == PackPhase::CouldNotGetThrough;
}

// Runs one write of an action; a thrown error counts as a failed write.
template <class Write>
PackActionResult attempt(Write write) {
  PackActionResult result;
  try {
    auto written = write();
    if (written) {
      result.Done = true;
    } else {
      result.Error = written.error().message;
      // Refused and Cause are copied only from an error type that has them. For other types the
      // branch is not compiled, which lets settings writes and channel sends share this template.
      if constexpr (requires { written.error().Refused; }) {
        result.Refused = written.error().Refused;
        result.Cause = written.error().Cause;
      }
    }
  } catch (const std::exception& e) {
    result.Error = e.what();
  }
  return result;
}

void setFailed(PackState& state, const std::optional<std::pair<PackAction, bool>>& failed) {
  if (!failed) return;
  state.Failed = failed->first;
  // The second half of the pair is the refusal flag stored by Note.
  state.Refused = failed->second;
}

// The settings file, not the island, decides which pack is worn.
PackPhase wornOrOwned(const common::OskelSettings& settings, const std::string& id) {
  return settings.pack == id ? PackPhase::Wearing : PackPhase::Owned;
}

}  // namespace

// Changed is bound to the event that changed_ owns, and settings_ is built from root_ because root
// has been moved from by then. Both changed_ and root_ must therefore be declared before the
// members that use them.
IPackActions::IPackActions(std::string root)
    : Changed(*changed_), root_(std::move(root)), settings_(root_) {}

// An exception from a listener is logged and stops here, so an action that is already done still
// returns its result.
void IPackActions::RaiseChanged() {
  try {
    Changed.Raise();
  } catch (...) {
    Log::Error("pack actions changed", std::current_exception());
  }
}

// Keeps one failure per pack: a newer one replaces it, and a success of any action on that pack
// clears it. A failed Hire is gone after a Wear that worked.
void IPackActions::Note(const std::string& id, PackAction action, const PackActionResult& result) {
  if (!result.Done)
    Log::Line("error in pack action " + std::string(toString(action)) + " " + id + ": " +
              result.Error.value_or("unknown"));
  std::lock_guard hold(failedLock_);
  if (result.Done)
    failed_.erase(id);
  else
    failed_[id] = {action, result.Refused};
}

// A refusal that no longer stands is only hidden here; its entry stays in failed_ until Note
// changes it.
std::optional<std::pair<PackAction, bool>> IPackActions::FailedFor(const std::string& id) const {
  std::lock_guard hold(failedLock_);
  auto found = failed_.find(id);
  if (found == failed_.end()) return std::nullopt;
  // Refused for the file's size, until the file would take it.
  if (found->second.second && Refusals && !Refusals->Stands(SourceOf(id))) return std::nullopt;
  return found->second;
}

// The outcome is noted before Changed is raised, so a listener that asks for State in answer
// already sees the new failure, or sees the old one gone.
PackActionResult IPackActions::ChangeSettings(
    const std::string& id, PackAction action,
    const std::function<void(common::OskelSettings&)>& change) {
  PackActionResult result = attempt([&] { return common::OskelSettings::Update(root_, change); });
  Note(id, action, result);
  // A saved write lifts the refusal for this pack. A refused one hands over the edit itself, so an
  // edit must not capture references to the caller's locals.
  if (Refusals) {
    if (result.Done)
      Refusals->Saved(SourceOf(id));
    else if (result.Refused)
      Refusals->Refused(SourceOf(id), change,
                        {result.Error.value_or("unknown"), true, result.Cause});
  }
  if (result.Done) SettingsWritten();
  if (!result.Done && SaveFailed) {
    // A throwing handler must not keep RaiseChanged below from running.
    try {
      SaveFailed({result.Error.value_or("unknown"), result.Refused, result.Cause});
    } catch (...) {
      Log::Error("pack actions save failed", std::current_exception());
    }
  }
  RaiseChanged();
  return result;
}

PackActionResult IPackActions::Wear(const std::string& id) {
  // The edit is kept while a refusal of it stands: it holds its own id.
  return ChangeSettings(id, PackAction::Wear, [id](common::OskelSettings& s) {
    // Wearing a pack also ends a try-on, within the same edit.
    s.pack = id;
    s.tryOn.reset();
  });
}

PackActionResult IPackActions::TryOn(const std::string& id) {
  // The worn pack stays as it is: its row still says Wearing while the row of this id says
  // TryingOn.
  return ChangeSettings(id, PackAction::TryOn, [id](common::OskelSettings& s) { s.tryOn = id; });
}

PackActionResult IPackActions::EndTryOn() {
  // Read before the write, because the edit clears it; the outcome is noted under the pack that
  // was being tried on.
  std::string id = settings_.Current().tryOn.value_or(std::string());
  return ChangeSettings(id, PackAction::EndTryOn,
                        [](common::OskelSettings& s) { s.tryOn.reset(); });
}

// --- ChannelPackActions ---

ChannelPackActions::ChannelPackActions(std::string root, IslandControl control,
                                       const common::PackShelf& shelf, AliveCheck alive, bool watch,
                                       LogLine log)
    : IPackActions(std::move(root)),
      control_(std::move(control)),
      shelf_(shelf),
      alive_(std::move(alive)),
      log_(log ? std::move(log) : LogLine([](const std::string& l) { Log::Line(l); })) {
  // Read once here, with or without a watcher, so that State has the island's answer from the
  // start.
  Reload();
  if (!watch) return;
  const std::string folder = shop::ShopChannel::Folder(root_);
  base::Status made = shop::CommandFolder::MakePrivate(folder);
  if (made.ok()) {
    // The callback goes through SafeReload so that no exception leaves it.
    auto watcher = common::FileWatcher::Watch(folder, "state.json", [this] { SafeReload(); });
    if (watcher) {
      watcher_ = std::move(*watcher);
      return;
    }
    // Kept in `made` so that both ways of failing end in the one log line below.
    made = watcher.error();
  }
  // The actions work without it; the state is read again on every action.
  log_("shop: the state file is not watched: " + made.error().message);
}

ChannelPackActions::~ChannelPackActions() {
  Dispose();
}

// Sets the flag first, then releases what was held. A second call, as from the destructor after an
// explicit Dispose, finds the pointers empty and does nothing more.
void ChannelPackActions::Dispose() {
  std::unique_ptr<IslandProcess> held;
  std::unique_ptr<common::OneShotTimer> welcome;
  {
    std::lock_guard hold(lock_);
    disposed_ = true;
    // Moved out instead of released here: the teardown then runs without lock_, which a reload
    // under way needs in order to finish.
    held = std::move(held_);
    welcome = std::move(welcome_);
  }
  if (welcome) welcome->Dispose();
  held.reset();
  // Stopping the watcher waits for a reload it runs; that reload finds the
  // actions disposed.
  watcher_.reset();
}

// Reads the file and checks the process without lock_, swaps the result in under it, and logs and
// raises after letting it go. Watch takes lock_ itself, and a listener may call State, which takes
// it too.
void ChannelPackActions::Reload() {
  std::string problem;
  auto snapshot = shop::ShopChannel::ReadState(root_, [&](const std::string& l) { problem = l; });
  bool live = false;
  if (snapshot) {
    // With a check passed in, no process is held, so no exit callback leads to a reload.
    live = alive_ ? alive_(snapshot->IslandPid, snapshot->IslandStarted)
                  : Watch(snapshot->IslandPid, snapshot->IslandStarted);
  }
  bool changed = false;
  bool sayProblem = false;
  {
    std::lock_guard hold(lock_);
    // Dispose may have run while the file was being read.
    if (disposed_) return;
    std::optional<std::int64_t> oldSerial, newSerial;
    std::optional<std::int32_t> oldPid, newPid;
    if (snapshot_) oldSerial = snapshot_->Serial, oldPid = snapshot_->IslandPid;
    if (snapshot) newSerial = snapshot->Serial, newPid = snapshot->IslandPid;
    // With an equal serial only another process or a change of liveness counts: serial 7 read
    // again from the same pid is a change if live went from true to false. Two reads without a
    // snapshot compare equal as well.
    if (oldSerial == newSerial)
      changed = oldPid != newPid || live != live_;
    else
      changed = true;
    snapshot_ = snapshot;
    live_ = live;
    // A hostile file is named once, not at every reload that meets it.
    sayProblem = !problem.empty() && problem != lastProblem_;
    // A reload without a problem clears this, so the same problem is logged again if it comes
    // back.
    lastProblem_ = problem;
  }
  if (sayProblem) log_(problem);
  if (!changed) return;
  if (snapshot) ScheduleWelcomeEnd(*snapshot);
  RaiseChanged();
}

void ChannelPackActions::SafeReload() {
  try {
    Reload();
  } catch (...) {
    Log::Error("shop state reload", std::current_exception());
  }
}

// Tells whether the island runs and keeps hold of its process, so that its exit leads to a reload
// even if the state file does not change.
bool ChannelPackActions::Watch(std::int32_t pid, std::int64_t started) {
  {
    std::lock_guard hold(lock_);
    if (disposed_) return false;
    // The process already held is still running; opening it again would add a second exit
    // callback.
    if (held_ && held_->Pid() == pid && !held_->Exited()) return true;
  }
  std::unique_ptr<IslandProcess> opened;
  try {
    opened = IslandProcess::Open(pid, started);
  } catch (...) {
    Log::Error("island watch", std::current_exception());
  }
  // An error on opening counts the same as no process: the island is taken as gone.
  if (!opened) return false;
  opened->OnExit([this] { SafeReload(); });
  std::unique_ptr<IslandProcess> previous;
  {
    std::lock_guard hold(lock_);
    // Checked again because lock_ was free while the process was opened; storing it now would
    // bring back a watch that Dispose has ended.
    if (disposed_) return false;
    previous = std::move(held_);
    held_ = std::move(opened);
  }
  return true;
}

// Arms one timer for the nearest welcome end still ahead. An end 2000 ms away is armed at 2030 ms,
// so the redraw comes after it and not just before.
void ChannelPackActions::ScheduleWelcomeEnd(const shop::ShopSnapshot& snapshot) {
  const std::int64_t now = actionUnixMillis(PackClock::now());
  // With now at 1000 and ends at 900, 5000 and 3000, the first is past and earliest becomes 3000.
  std::optional<std::int64_t> earliest;
  for (const auto& pack : snapshot.Packs)
    if (pack.WelcomeUntil && *pack.WelcomeUntil > now)
      earliest = std::min(earliest.value_or(*pack.WelcomeUntil), *pack.WelcomeUntil);
  // Declared before the guard, so the old timer is destroyed after lock_ is released.
  std::unique_ptr<common::OneShotTimer> previous;
  std::lock_guard hold(lock_);
  if (disposed_) return;
  previous = std::move(welcome_);
  if (previous) previous->Dispose();
  // The old timer is stopped by now, so with no welcome ahead none stays armed.
  if (!earliest) return;
  // The page redraws when the welcome ends and the team line turns to its
  // ordinary text.
  std::weak_ptr<ChangedEvent> changed = changed_;
  // The callback holds the event weakly: if it fires after these actions are gone, it finds no
  // event and does nothing.
  welcome_ = common::TimerService::System().Create([changed] {
    if (auto event = changed.lock()) {
      try {
        event->Raise();
      } catch (...) {
        Log::Error("pack actions changed", std::current_exception());
      }
    }
  });
  // A welcome days away is redrawn within a day; the delay stays far from
  // the clock's range.
  welcome_->Arm(std::min(std::chrono::milliseconds(*earliest - now + 30),
                         std::chrono::milliseconds(std::chrono::hours(24))));
}

// Returns a copy, which the caller can use while a reload replaces the original.
std::optional<shop::ShopSnapshot> ChannelPackActions::Snapshot() const {
  std::lock_guard hold(lock_);
  return snapshot_;
}

bool ChannelPackActions::Live() const {
  std::lock_guard hold(lock_);
  return live_;
}

std::map<std::string, std::string> ChannelPackActions::Overlay() const {
  std::lock_guard hold(lock_);
  return snapshot_ ? snapshot_->Overlay() : std::map<std::string, std::string>{};
}

common::PackCatalogue ChannelPackActions::Catalogue() const {
  std::lock_guard hold(lock_);
  return snapshot_ ? snapshot_->Catalogue() : common::PackCatalogue::BuiltIn();
}

// Puts together the settings file, the noted failure, the shop state and the shelf. A pack the
// shop state lists starts from its phase there, which the shelf and the settings then correct; for
// an unlisted one they decide alone.
PackState ChannelPackActions::State(const common::PackInfo& row) {
  const common::OskelSettings settings = settings_.Current();
  std::optional<shop::ShopPack> pack;
  bool live = false;
  {
    // The pack is copied under the lock, since `found` points into snapshot_, which a reload may
    // replace.
    std::lock_guard hold(lock_);
    if (snapshot_)
      if (const shop::ShopPack* found = (*snapshot_)[row.Id]) pack = *found;
    live = live_;
  }
  PackState state;
  state.TryingOn = settings.tryOn == row.Id;
  setFailed(state, FailedFor(row.Id));
  if (pack) {
    // The shelf is asked only when the shop state knows of no art.
    PackArt art = pack->Art != PackArt::None ? pack->Art : shelf_.Art(row.Id);
    bool has = pack->Owned || pack->Tier == PackTier::Included;
    PackPhase phase = pack->Phase;
    // With the island gone nothing is on its way: a transient phase settles
    // on what the disk holds.
    if (!live && transient(phase))
      phase = !has                   ? PackPhase::ForSale
              : art == PackArt::Full ? PackPhase::Owned
                                     : PackPhase::Missing;
    // Full art on the shelf is the pack itself (the packs beside the program
    // among them): nothing to hire or bring back.
    if ((phase == PackPhase::ForSale || phase == PackPhase::Missing) && art == PackArt::Full) {
      phase = PackPhase::Owned;
      has = true;
    }
    // The shop state can lag behind a Wear just saved, so the settings have the last word. An
    // owned pack left in MovingIn by a gone island becomes Owned if its art is full, and then
    // Wearing if the settings name it.
    if (phase == PackPhase::Owned || phase == PackPhase::Wearing)
      phase = wornOrOwned(settings, row.Id);
    state.Phase = phase;
    // A pack the user has needs its full art; for one still for sale, any art will do.
    state.Wearable = has ? art == PackArt::Full : art != PackArt::None;
    state.CanRetry = pack->CanRetry;
    state.Back = pack->Back;
    // The welcome is shown only while the island runs.
    if (live) state.WelcomeUntil = pack->WelcomeUntil;
    return state;
  }
  // Reached before any shop state was read, or when it does not list this pack.
  PackArt art = shelf_.Art(row.Id);
  // A paid pack with its full art on the shelf came with the program: it is
  // the user's, as the island answers once it runs.
  const bool has = row.Tier == PackTier::Included || art == PackArt::Full;
  state.Phase = has ? wornOrOwned(settings, row.Id) : PackPhase::ForSale;
  state.Wearable = has ? art == PackArt::Full : art != PackArt::None;
  state.CanRetry = true;
  return state;
}

void ChannelPackActions::SettingsWritten() {
  // The result is dropped on purpose: the settings are already saved, whether or not the notice
  // arrives.
  if (control_.NotifySettings) (void)control_.NotifySettings();
}

// Done means that the command was sent, not that the island has acted on it. The outcome is noted
// before Changed is raised, on both paths.
PackActionResult ChannelPackActions::SendFor(const std::string& verb, const std::string& id,
                                             PackAction action) {
  PackActionResult result = attempt([&] { return shop::ShopChannel::Send(root_, verb, id); });
  Note(id, action, result);
  if (!result.Done) {
    RaiseChanged();
    return result;
  }
  // Comes after the send, so the command is waiting when the island is signalled or started.
  Wake();
  // A success clears a failure the row showed.
  RaiseChanged();
  return result;
}

HireAnswer ChannelPackActions::Hire(const std::string& id) {
  {
    std::lock_guard hold(lock_);
    // Only a shop state that rules hiring out stops it here, and no failure is noted then. Without
    // a shop state the command is sent.
    if (snapshot_ && !snapshot_->CanHire) return HireAnswer::NotYet;
  }
  return SendFor("hire", id, PackAction::Hire).Done ? HireAnswer::Sent : HireAnswer::Failed;
}

PackActionResult ChannelPackActions::Retry(const std::string& id) {
  return SendFor("retry", id, PackAction::Retry);
}

PackActionResult ChannelPackActions::BringBack(const std::string& id) {
  return SendFor("bringBack", id, PackAction::BringBack);
}

// Needs a live island and never starts one. A failure is only logged, as it belongs to no single
// pack.
void ChannelPackActions::Refresh() {
  if (!Live()) return;
  auto sent = shop::ShopChannel::Send(root_, "refresh", std::nullopt);
  if (!sent) {
    Log::Line("error in shop refresh: " + sent.error().message);
    return;
  }
  if (control_.SignalShop) (void)control_.SignalShop();
}

void ChannelPackActions::Wake() {
  // Read again first, because the liveness on record may be out of date.
  Reload();
  // If the island is gone, or the signal is not set or reports failure, the next step starts the
  // island instead.
  if (Live() && control_.SignalShop && control_.SignalShop()) return;
  if (control_.StartIsland) (void)control_.StartIsland();
}

// --- LocalPackActions ---

LocalPackActions::LocalPackActions(std::string root, std::function<bool()> notify,
                                   std::optional<common::PackCatalogue> catalogue, ArtLookup art,
                                   std::set<std::string> owned)
    : IPackActions(std::move(root)),
      notify_(std::move(notify)),
      catalogue_(catalogue ? std::move(*catalogue) : common::PackCatalogue::BuiltIn()),
      art_(art ? std::move(art) : ArtLookup([](const std::string& id) {
        return id == "gradient" || id == "gradient2" ? PackArt::Full : PackArt::None;
      })),
      owned_(std::move(owned)) {}

common::PackCatalogue LocalPackActions::Catalogue() const {
  return catalogue_;
}

// With no island involved, the phase is ForSale, Owned or Wearing and nothing else. A pack counts
// as the user's if it is included or its id is in owned_.
PackState LocalPackActions::State(const common::PackInfo& row) {
  const common::OskelSettings settings = settings_.Current();
  const bool has = row.Tier == PackTier::Included || owned_.count(row.Id) > 0;
  const PackArt art = art_(row.Id);
  PackState state;
  state.Phase = has ? wornOrOwned(settings, row.Id) : PackPhase::ForSale;
  state.Wearable = has ? art == PackArt::Full : art != PackArt::None;
  state.CanRetry = true;
  state.TryingOn = settings.tryOn == row.Id;
  setFailed(state, FailedFor(row.Id));
  return state;
}

// Nothing can be hired without the shop channel, so no command is sent and no failure is noted.
HireAnswer LocalPackActions::Hire(const std::string&) {
  return HireAnswer::NotYet;
}

// A default result, without Note or RaiseChanged, so the row shows no failure.
PackActionResult LocalPackActions::Retry(const std::string&) {
  return {};
}

PackActionResult LocalPackActions::BringBack(const std::string&) {
  return {};
}

void LocalPackActions::Refresh() {}

void LocalPackActions::SettingsWritten() {
  // The notice is optional and its answer is ignored, as the settings are already written.
  if (notify_) (void)notify_();
}

}  // namespace oskel::settings
