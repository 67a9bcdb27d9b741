/*
 * Downloads, installs and upgrades packs on background threads, and keeps a phase for each pack
 * that the user interface can follow. BringBack and Retry run MoveIn, which reports its progress
 * through phases; UpdateOwnedPacks runs Update, which works quietly and records failures on disk.
 * Both fetch and validate a manifest, download the archive, install it and verify the installed
 * packs again. lock_ guards the shared maps and sets, and handlers are copied under it but called
 * after it is released. Set the handlers before Start to hear the phases it finds; Shutdown stops
 * and joins the threads.
 */
#include "shop/online/pack_shop.h"

#include "base/json.h"
#include "shop/archive/archive_format_exception.h"

namespace oskel::shop {

namespace {

constexpr std::int64_t kFailureFileLimit = 4194304;
// The least time between BringBack and the pack showing as owned or worn.
constexpr auto kWelcome = std::chrono::milliseconds(1800);
constexpr auto kRetryLater = std::chrono::hours(6);

// A 403 also ends as CouldNotGetThrough; it is refused_, not the phase, that keeps CanRetry from
// offering another attempt.
RecruitPhase phaseFor(const std::exception& failure) {
  if (auto* shop = dynamic_cast<const ShopFailure*>(&failure)) {
    if (shop->IsHttp(409)) return RecruitPhase::NotOnSale;
    if (shop->IsHttp(426)) return RecruitPhase::NeedsUpdate;
  }
  return RecruitPhase::CouldNotGetThrough;
}

bool offline(const std::exception& failure) {
  auto* shop = dynamic_cast<const ShopFailure*>(&failure);
  return shop != nullptr && shop->Kind == ShopFailureKind::Offline;
}

// Whether another download can end otherwise: not when the shop refused the
// pack, nor when the signed pack itself does not install (its bytes arrived
// as signed); yes for bytes damaged on their way and every network failure.
bool retryHelps(const std::exception& failure) {
  // Among shop failures only a 403 is final here. The typeid tests below match the exact type, so
  // a subclass would fall through to true.
  if (auto* shop = dynamic_cast<const ShopFailure*>(&failure)) return !shop->IsHttp(403);
  if (typeid(failure) == typeid(ArchiveFormatException)) return false;
  if (typeid(failure) == typeid(PackVerificationException))
    return std::string_view(failure.what()).starts_with("archive");
  return true;
}

// When this is true, Update writes no RetryAfter, so time alone does not end the wait: the pack is
// tried again when another version is advertised or, after an ArchiveFormatException, when the app
// version changes.
bool rejects(const std::exception& failure) {
  if (auto* shop = dynamic_cast<const ShopFailure*>(&failure)) return shop->IsHttp(403);
  return typeid(failure) == typeid(PackVerificationException) ||
         typeid(failure) == typeid(ArchiveFormatException);
}

// The failure file stores times in this form, so they can be compared after a restart.
std::int64_t unixMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string PackShop::Reason(const std::exception& failure) {
  if (auto* shop = dynamic_cast<const ShopFailure*>(&failure)) {
    if (shop->Kind == ShopFailureKind::Http)
      return "the shop answered " + std::to_string(shop->Status);
  }
  std::string what = failure.what();
  return what.empty() ? std::string("unknown failure") : what;
}

std::string_view toString(RecruitPhase phase) {
  switch (phase) {
    case RecruitPhase::NotOnSale:
      return "notOnSale";
    case RecruitPhase::MovingIn:
      return "movingIn";
    case RecruitPhase::WaitingForInternet:
      return "waitingForInternet";
    case RecruitPhase::CouldNotGetThrough:
      return "couldNotGetThrough";
    case RecruitPhase::Owned:
      return "owned";
    case RecruitPhase::Wearing:
      return "wearing";
    case RecruitPhase::Missing:
      return "missing";
    case RecruitPhase::NeedsUpdate:
      return "needsUpdate";
  }
  // Reached only by a value outside the enumerators above.
  return "missing";
}

PackShop::PackShop(InstalledPacks& installed, ShopClient& client, PackCatalog& catalog,
                   ShopTrust trust, std::string worn, ShopClient::NowFn now,
                   ShopClient::SleepFn sleep, std::string appVersion)
    : installed_(installed),
      client_(client),
      catalog_(catalog),
      trust_(trust),
      now_(now ? std::move(now)
               : ShopClient::NowFn([] { return std::chrono::system_clock::now(); })),
      sleep_(sleep ? std::move(sleep) : ShopClient::SleepFn(&ShopClient::CancellableSleep)),
      appVersion_(std::move(appVersion)),
      worn_(std::move(worn)) {
  // No task runs yet, so the constructor fills failures_, included_ and states_ without taking
  // lock_.
  ReadUpgradeFailures();
  for (const std::string& id : catalog_.Included()) included_.insert(id);
  // Paid packs begin as Missing, even if they are on disk, until Start has verified what is
  // installed.
  for (const PackListing& listing : catalog_.All()) {
    RecruitPhase phase = listing.Tier == PackTier::Included
                             ? (listing.Id == worn_ ? RecruitPhase::Wearing : RecruitPhase::Owned)
                             : RecruitPhase::Missing;
    states_[listing.Id] = RecruitState{phase, std::nullopt, false};
  }
}

PackShop::~PackShop() {
  Shutdown();
}

// Replaces all handlers at once. A task that has already copied an old handler may still call it
// once after this returns.
void PackShop::SetEvents(Events events) {
  std::lock_guard<std::mutex> lock(lock_);
  events_ = std::move(events);
}

void PackShop::SetLog(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(lock_);
  log_ = std::move(log);
}

void PackShop::Say(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard<std::mutex> lock(lock_);
    log = log_;
  }
  if (log) log(line);
}

std::optional<RecruitState> PackShop::State(const std::string& pack) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto at = states_.find(pack);
  if (at == states_.end()) return std::nullopt;
  return at->second;
}

// Replaces the whole state, creates an entry for an unknown pack, and notifies even if nothing
// differs. The handler runs outside lock_, since it may call back into State, which takes the same
// non-recursive mutex.
void PackShop::SetState(const std::string& pack, const RecruitState& state) {
  std::function<void(const std::string&, const RecruitState&)> changed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    states_[pack] = state;
    changed = events_.StateChanged;
  }
  if (changed) changed(pack, state);
}

// Changes the phase alone, so WelcomeAt and Back survive from BringBack to the end of the
// download. An unknown pack or an unchanged phase is ignored, with no event.
void PackShop::SetPhase(const std::string& pack, RecruitPhase phase) {
  RecruitState copy;
  std::function<void(const std::string&, const RecruitState&)> changed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto at = states_.find(pack);
    if (at == states_.end() || at->second.Phase == phase) return;
    at->second.Phase = phase;
    copy = at->second;
    changed = events_.StateChanged;
  }
  if (changed) changed(pack, copy);
}

void PackShop::ArtChanged() {
  std::function<void()> art;
  {
    std::lock_guard<std::mutex> lock(lock_);
    art = events_.ArtChanged;
  }
  if (art) art();
}

void PackShop::Sleep(std::chrono::milliseconds duration) {
  sleep_(duration, stop_.get_token());
}

// The caller must hold lock_. The pack enters running_ before its thread exists, so a second
// request for it is turned away at once, and the new thread cannot remove it until the caller lets
// go of the lock.
void PackShop::StartTaskLocked(const std::string& pack, std::function<void()> work) {
  running_.insert(pack);
  threads_.emplace_back([this, pack, work = std::move(work)] {
    // An exception leaving a thread function would end the process, and would also skip the lines
    // that take the pack out of running_, on which WaitUntilIdle depends.
    try {
      work();
    } catch (...) {
      // A download's failure has become its phase (or was a cancellation).
    }
    std::lock_guard<std::mutex> lock(lock_);
    running_.erase(pack);
    idle_.notify_all();
  });
}

void PackShop::Start() {
  InstalledMap verified = installed_.Reverify();
  std::vector<std::pair<std::string, RecruitState>> next;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (disposed_) return;
    std::set<std::string> ids;
    for (const auto& [id, pack] : verified) ids.insert(id);
    // Verified ids are joined with the listed ones so that an installed pack that left the
    // catalogue still gets a phase.
    for (const PackListing& listing : catalog_.All()) ids.insert(listing.Id);
    for (const PackListing& listing : catalog_.OwnedShelf(ids)) {
      // A running task owns its pack's phase, so that pack is skipped; otherwise a download in
      // progress could be reset to Missing.
      if (listing.Tier != PackTier::Paid || running_.count(listing.Id)) continue;
      bool have = verified.count(listing.Id) > 0;
      RecruitPhase phase = !have                 ? RecruitPhase::Missing
                           : listing.Id == worn_ ? RecruitPhase::Wearing
                                                 : RecruitPhase::Owned;
      next.emplace_back(listing.Id, RecruitState{phase, std::nullopt, false});
    }
  }
  // Applied after the block above because SetState takes lock_ itself.
  for (const auto& [id, state] : next) SetState(id, state);
  ArtChanged();
}

void PackShop::Hire(const std::string&) {
  // Every pack is already the user's: hiring starts nothing.
}

// Does nothing for a pack that is refused, included, already running or has an invalid id, or once
// disposed. WelcomeAt is set to the present moment and Back to true, so the end of the download
// raises Returned instead of Arrived.
void PackShop::BringBack(const std::string& pack) {
  RecruitState state{RecruitPhase::MovingIn, now_(), true};
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (disposed_ || refused_.count(pack) || !PackId::Valid(pack) || included_.count(pack) ||
        running_.count(pack))
      return;
    // Stored before the task starts, because PerformDownload reads WelcomeAt and Back from it.
    states_[pack] = state;
    StartTaskLocked(pack, [this, pack] { MoveIn(pack); });
  }
  std::function<void(const std::string&, const RecruitState&)> changed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    changed = events_.StateChanged;
  }
  if (changed) changed(pack, state);
}

void PackShop::Retry(const std::string& pack) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (disposed_ || refused_.count(pack) || running_.count(pack)) return;
  }
  // SetPhase locks for itself, so lock_ is free during this call and another thread may start the
  // pack or dispose the shop; hence the second check below. Back and the old WelcomeAt are kept,
  // so a retried pack still raises Returned.
  SetPhase(pack, RecruitPhase::MovingIn);
  std::lock_guard<std::mutex> lock(lock_);
  if (disposed_ || running_.count(pack)) return;
  StartTaskLocked(pack, [this, pack] { MoveIn(pack); });
}

bool PackShop::CanRetry(const std::string& pack) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto at = states_.find(pack);
  return at != states_.end() && at->second.Phase == RecruitPhase::CouldNotGetThrough &&
         !refused_.count(pack);
}

void PackShop::SetWorn(const std::string& pack) {
  std::string old;
  bool oldWearing = false, newOwned = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    old = worn_;
    // Kept even when the pack is not installed: PerformDownload and Update read worn_ once the
    // pack lands and then choose Wearing.
    worn_ = pack;
    auto o = states_.find(old);
    oldWearing = o != states_.end() && o->second.Phase == RecruitPhase::Wearing;
    auto n = states_.find(pack);
    newOwned = n != states_.end() && n->second.Phase == RecruitPhase::Owned;
  }
  if (oldWearing) SetPhase(old, RecruitPhase::Owned);
  if (newOwned) SetPhase(pack, RecruitPhase::Wearing);
}

void PackShop::MoveIn(const std::string& pack) {
  try {
    Download(pack);
  } catch (const CancelledException&) {
    // Stopped: the phase stays as it was.
  } catch (const std::exception& e) {
    Say("shop: " + pack + " did not move in: " + Reason(e));
    // Marked as refused before the phase changes, so a handler that calls CanRetry on the event
    // already gets the right answer.
    if (!retryHelps(e)) {
      std::lock_guard<std::mutex> lock(lock_);
      refused_.insert(pack);
    }
    SetPhase(pack, phaseFor(e));
  }
}

void PackShop::Download(const std::string& pack) {
  try {
    PerformDownload(pack);
  } catch (const ShopFailure& f) {
    if (f.IsHttp(403)) {
      std::lock_guard<std::mutex> lock(lock_);
      refused_.insert(pack);
    }
    throw;
  }
}

// A manifest must validate for this very pack id. The exception text "manifest" does not begin
// with "archive", so retryHelps treats it as final.
PackManifest PackShop::FetchManifest(const std::string& pack) {
  std::string text = client_.Manifest(pack, stop_.get_token());
  auto manifest = PackManifest::Validate(text, pack, trust_);
  if (!manifest) throw PackVerificationException("manifest");
  return *manifest;
}

// Takes over the downloaded archive and deletes it whether or not the install succeeds. A
// recoverable error in the deletion is ignored, so it neither hides the install's own error nor
// turns a success into a failure.
void PackShop::InstallArchive(const std::string& archive, const PackManifest& manifest) {
  try {
    installed_.Install(archive, manifest, stop_.get_token());
  } catch (...) {
    InstalledPacks::IgnoringRecoverable([&] { installed_.Paths().DeleteTree(archive); });
    throw;
  }
  InstalledPacks::IgnoringRecoverable([&] { installed_.Paths().DeleteTree(archive); });
}

void PackShop::PerformDownload(const std::string& pack) {
  PackManifest manifest;
  // Only being offline repeats the request, every two seconds and without a limit until stop is
  // requested. Other failures go up to MoveIn.
  while (true) {
    if (stop_.stop_requested()) throw CancelledException();
    try {
      manifest = FetchManifest(pack);
      break;
    } catch (const ShopFailure& f) {
      if (f.Kind != ShopFailureKind::Offline) throw;
      SetPhase(pack, RecruitPhase::WaitingForInternet);
      Sleep(std::chrono::seconds(2));
    }
  }
  // The loop may have left the phase at WaitingForInternet.
  SetPhase(pack, RecruitPhase::MovingIn);
  std::string archive = client_.Archive(
      manifest,
      [this, pack](bool up) {
        SetPhase(pack, up ? RecruitPhase::MovingIn : RecruitPhase::WaitingForInternet);
      },
      nullptr, stop_.get_token());
  if (stop_.stop_requested()) throw CancelledException();
  InstallArchive(archive, manifest);
  installed_.Reverify();
  ArtChanged();
  std::optional<std::chrono::system_clock::time_point> welcome;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (auto at = states_.find(pack); at != states_.end()) welcome = at->second.WelcomeAt;
  }
  if (welcome) {
    // With the pack installed 500 ms after BringBack, 1300 ms are left to wait; after 2500 ms the
    // result is -700 and there is no wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*welcome + kWelcome - now_());
    if (left.count() > 0) Sleep(left);
  }
  if (stop_.stop_requested()) throw CancelledException();
  bool back = false, worn = false;
  std::function<void(const std::string&)> done;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (auto at = states_.find(pack); at != states_.end()) back = at->second.Back;
    // Read after the wait, so a SetWorn made in the meantime decides between Wearing and Owned.
    worn = worn_ == pack;
    done = back ? events_.Returned : events_.Arrived;
  }
  SetPhase(pack, worn ? RecruitPhase::Wearing : RecruitPhase::Owned);
  if (done) done(pack);
}

// A recorded failure holds back only the version it was recorded for, and only while its other
// conditions last. If version 5 failed with a RetryAfter, version 6 is tried at once and version 5
// after that time. Without RetryAfter there is no time limit; with App, the wait ends when the app
// version differs.
bool PackShop::Waits(const UpgradeFailure& failure, std::int64_t advertised) const {
  return failure.Version == advertised &&
         (!failure.RetryAfter || unixMs(now_()) < *failure.RetryAfter) &&
         (!failure.App || *failure.App == appVersion_);
}

// Despite the name, this covers every listed paid pack with an advertised version. One that is not
// installed counts as version 0, so it is fetched as well.
void PackShop::UpdateOwnedPacks() {
  InstalledMap verified = installed_.Reverify();
  std::lock_guard<std::mutex> lock(lock_);
  for (const PackListing& listing : catalog_.All()) {
    if (listing.Tier != PackTier::Paid) continue;
    if (disposed_ || running_.count(listing.Id)) continue;
    auto advertised = catalog_.AdvertisedVersion(listing.Id);
    if (!advertised) continue;
    auto have = verified.find(listing.Id);
    std::int64_t installed = have == verified.end() ? 0 : have->second.Version;
    if (installed >= *advertised) continue;
    auto failure = failures_.find(listing.Id);
    if (failure != failures_.end() && Waits(failure->second, *advertised)) continue;
    std::string id = listing.Id;
    std::int64_t version = *advertised;
    StartTaskLocked(id, [this, id, version] { Update(id, version); });
  }
}

void PackShop::Update(const std::string& pack, std::int64_t version) {
  try {
    PackManifest manifest = FetchManifest(pack);
    // If version 4 is advertised, a manifest for 3 stops here before anything is downloaded, while
    // one for 5 is accepted and installed.
    if (manifest.Version < version) throw ShopFailure(ShopFailureKind::Response);
    std::string archive = client_.Archive(manifest, nullptr, nullptr, stop_.get_token());
    InstallArchive(archive, manifest);
    InstalledMap verified = installed_.Reverify();
    ArtChanged();
    if (verified.count(pack)) {
      auto state = State(pack);
      // An upgrade of a pack already Owned or Wearing changes no phase; only a pack that was not
      // there before gets a new state and an event.
      if (!state ||
          (state->Phase != RecruitPhase::Owned && state->Phase != RecruitPhase::Wearing)) {
        bool worn = false;
        {
          std::lock_guard<std::mutex> lock(lock_);
          worn = worn_ == pack;
        }
        SetState(pack, RecruitState{worn ? RecruitPhase::Wearing : RecruitPhase::Owned,
                                    std::nullopt, false});
      }
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      failures_.erase(pack);
    }
    SaveUpgradeFailures();
  } catch (const CancelledException&) {
  } catch (const std::exception& e) {
    // Being offline leaves no record, so the next UpdateOwnedPacks tries again without waiting. A
    // cancellation leaves none either.
    if (offline(e)) return;
    Say("shop: " + pack + " version " + std::to_string(version) + " not installed: " + Reason(e));
    // A pack that is not on this machine at all shows the failure, with
    // "Try again" where another attempt can help.
    if (!installed_.Installed(pack)) {
      if (!retryHelps(e)) {
        std::lock_guard<std::mutex> lock(lock_);
        refused_.insert(pack);
      }
      auto state = State(pack);
      if (!state || state->Phase == RecruitPhase::Missing) SetPhase(pack, phaseFor(e));
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      UpgradeFailure record;
      // Ties the failure to this app version, so a different one tries the same pack version
      // again.
      if (typeid(e) == typeid(ArchiveFormatException)) record.App = appVersion_;
      record.Version = version;
      if (!rejects(e))
        record.RetryAfter = unixMs(
            now_() + std::chrono::duration_cast<std::chrono::system_clock::duration>(kRetryLater));
      failures_[pack] = record;
    }
    // Called after the block has released lock_, because SaveUpgradeFailures locks it again to
    // copy the map.
    SaveUpgradeFailures();
  }
}

std::string PackShop::UpgradeFailureFile() const {
  return installed_.Paths().Catalogue() + "/upgrade-failures.json";
}

std::map<std::string, UpgradeFailure> PackShop::UpgradeFailures() const {
  std::lock_guard<std::mutex> lock(lock_);
  return failures_;
}

// A missing, unreadable or non-object file leaves the map empty. An entry without an integer
// "version" is skipped and the others are still read.
void PackShop::ReadUpgradeFailures() {
  InstalledPacks::IgnoringRecoverable([&] {
    auto bytes = installed_.Paths().ReadSmall(UpgradeFailureFile(), kFailureFileLimit);
    if (!bytes) return;
    auto doc = Json::Parse(*bytes);
    if (!doc || !doc->IsObject()) return;
    for (const JsonMember& member : doc->members) {
      if (!member.value.IsObject()) continue;
      auto version = member.value.Integer("version");
      if (!version) continue;
      UpgradeFailure record;
      record.Version = *version;
      record.RetryAfter = member.value.Integer("retryAfter");
      if (const std::string* app = member.value.StringMember("app")) record.App = *app;
      failures_[member.name] = record;
    }
  });
}

void PackShop::SaveUpgradeFailures() {
  // The file is written from a copy, so lock_ is not held during the write. If a write fails
  // recoverably, the records still count in memory.
  std::map<std::string, UpgradeFailure> copy = UpgradeFailures();
  base::Json doc = base::Json::object();
  for (const auto& [id, record] : copy) {
    // An entry reads like "owls": {"version": 2, "retryAfter": 22600000}; fields that are not set
    // are left out, and come back as not set when read.
    base::Json item = {{"version", record.Version}};
    if (record.RetryAfter) item["retryAfter"] = *record.RetryAfter;
    if (record.App) item["app"] = *record.App;
    doc[id] = item;
  }
  InstalledPacks::IgnoringRecoverable(
      [&] { installed_.Paths().WriteAtomic(UpgradeFailureFile(), doc.dump()); });
}

// Must not be called from a handler that a task runs: that task stays in running_ until its
// handler returns, so the wait would not end.
void PackShop::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(lock_);
  idle_.wait(lock, [this] { return running_.empty(); });
}

// Waits for the running tasks, so like WaitUntilIdle it must not be called from a task's own
// handler. It may be called twice, as the destructor does after an explicit call: the second time
// there are no threads left to join.
void PackShop::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Set under the same lock as the swap, so no task can be started after the threads were taken
    // and then go unjoined.
    disposed_ = true;
    threads.swap(threads_);
  }
  stop_.request_stop();
  // Joined without lock_, since each task needs it to finish.
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(lock_);
  running_.clear();
}

// Asks the tasks to stop and returns without waiting for them; the threads are joined later by
// Shutdown, at the latest from the destructor.
void PackShop::Dispose() {
  std::lock_guard<std::mutex> lock(lock_);
  disposed_ = true;
  stop_.request_stop();
}

}  // namespace oskel::shop
