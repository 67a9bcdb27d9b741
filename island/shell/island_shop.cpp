/*
 * Works out the shop's options, then runs the island's end of the shop: commands read from the
 * state root go to the PackShop, and each change ends in a fresh snapshot written back through
 * ShopChannel. Shop and catalogue events reach this object's state only as posted work, which
 * first renews the shelf's overlay where art may have changed, because the snapshot reads its art
 * from the shelf. Commands wait until Start has run, and Stop or Dispose closes the way for later
 * ones. One plain mutex covers the flags, the serial, the worn pack and the recorded installs, so
 * it must be released before calling another method that takes it.
 */
#include "island/shell/island_shop.h"

#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "common/install/app_version.h"
#include "common/packs/pack_catalogue.h"
#include "common/settings/oskel_settings.h"
#include "common/state/state_root.h"
#include "common/supervision/process_facts.h"

namespace oskel::island {

namespace {

// Each recruit phase has the pack phase of the same name.
shop::PackPhase phaseOf(shop::RecruitPhase phase) {
  // The match is made through the phase's text, so a name the channel does not know comes out as
  // Missing.
  return shop::ShopChannel::PhaseOf(shop::toString(phase)).value_or(shop::PackPhase::Missing);
}

// For the log: {"blobs", "soft"} gives "blobs, soft", in the set's sorted order, and an empty set
// gives "none".
std::string joined(const std::set<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out.empty() ? "none" : out;
}

std::int64_t unixMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string ShopWiring::Catalogue(const std::string& programFolder, const std::string& name) {
  // A file that opens beside the program wins over the embedded copy, even when it is empty. A
  // name found in neither place gives an empty string, which the callers hand to the parsers as it
  // is.
  std::ifstream in(programFolder + "/catalogue/" + name, std::ios::binary);
  if (in) {
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.good() || in.eof()) return bytes.str();
  }
  auto embedded = common::PackCatalogue::EmbeddedFile(name);
  return embedded ? std::string(*embedded) : std::string();
}

bool ShopWiring::MayGoOnline(bool isOverride, const common::EnvironmentLookup& environment) {
  if (!isOverride) return true;
  // An empty lookup function counts as an unset variable. Only the exact text "1" opens the way;
  // "true" leaves a test root offline.
  auto online = environment ? environment("OSKEL_SHOP_ONLINE") : std::nullopt;
  return online && *online == "1";
}

void ShopWiring::Review(const common::EnvironmentLookup& environment,
                        const std::function<void(const std::string&)>& log) {
  auto review = environment ? environment("OSKEL_REVIEW_SHOP") : std::nullopt;
  if (review && !review->empty() && log)
    log("review shop: not in this build; OSKEL_REVIEW_SHOP is ignored");
}

shop::ShopOptions ShopWiring::Options(const std::string& stateRoot, bool isOverride,
                                      const std::string& programFolder, const std::string& worn,
                                      const common::EnvironmentLookup& environment,
                                      const std::optional<std::string>& version) {
  shop::ShopOptions options;
  options.StateRoot = stateRoot;
  options.AppVersion = version ? *version : "1.0.0";
  options.BundledRows = shop::PackCatalog::ParseRows(Catalogue(programFolder, "packs.json"));
  options.BundledPrice = shop::PackCatalog::ParsePrice(Catalogue(programFolder, "price.json"));
  options.Worn = worn;
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    // This one name is answered from the arguments and never from the environment: an override
    // gives the state root in use, and otherwise the variable reads as unset.
    if (name == "OSKEL_STATE_ROOT")
      return isOverride ? std::optional<std::string>(stateRoot) : std::nullopt;
    return environment ? environment(name.c_str()) : std::nullopt;
  };
  // A test build counts as unversioned even when it carries a version, both for the trust and for
  // the shop's address.
  bool versioned = version.has_value() && !common::AppVersionInfo::TestBuild();
  options.Trust =
      shop::ShopTrust::FromEnvironment(lookup, shop::ShopTrust::BuiltInKey(), versioned,
                                       common::StateRoot::LocalAppDataFolder() + "/Oskel");
  // This parses the version as it was passed in, not options.AppVersion. Without a version
  // AppVersion still reads "1.0.0", but the empty text parsed here keeps the shop offline.
  options.MayGoOnline = common::AppVersionInfo::Parse(version.value_or("")).has_value() &&
                        MayGoOnline(isOverride, environment);
  options.Environment = lookup;
  options.BaseAddress = shop::ShopServer::BaseAddress(lookup, shop::ShopServer::Built(), versioned);
  return options;
}

IslandShop::IslandShop(const shop::ShopOptions& options, common::PackShelf& shelf, Post post,
                       Log log, std::optional<Identity> identity, bool testRoot)
    : root_(options.StateRoot),
      post_(std::move(post)),
      log_(std::move(log)),
      shelf_(shelf),
      testRoot_(testRoot),
      worn_(options.Worn) {
  if (identity) {
    identity_ = *identity;
  } else {
    identity_.Pid = common::CurrentProcessId();
    // A start time that cannot be read is recorded as 0.
    identity_.Started = common::ProcessStartTicks(identity_.Pid).value_or(0);
  }
  shop::ShopOptions withLog = options;
  // A log set by the caller in the options is kept; otherwise the shop writes to the island's log,
  // possibly from its own threads.
  if (!withLog.Log) withLog.Log = log_;
  shop_ = std::make_unique<shop::AppShop>(withLog);
  // Must come before ApplyOverlay, which looks up installed folders in this map while it is set.
  recorded_ = shop_->Installed().Recorded();
  ApplyOverlay();
  // Posted work can outlive this object. The weak pointer expires with alive_, so late work ends
  // without touching `this`; that holds because the work runs on the thread that also destroys the
  // object.
  std::weak_ptr<bool> alive = alive_;
  auto later = [this, alive](std::function<void()> work) {
    post_([alive, work = std::move(work)] {
      if (alive.lock()) work();
    });
  };
  if (shop::PackShop* packs = shop_->Shop()) {
    shop::PackShop::Events events;
    events.StateChanged = [this, later](const std::string&, const shop::RecruitState&) {
      later([this] { WriteState(); });
    };
    events.ArtChanged = [this, later] {
      later([this] {
        {
          // The recorded map is out of date once art changes. It is not filled again, so from here
          // on lookups ask the install store directly. The lock ends with this block because
          // ApplyOverlay takes it again.
          std::lock_guard<std::mutex> lock(lock_);
          recorded_.reset();
        }
        ApplyOverlay();
        WriteState();
        if (ArtChanged) ArtChanged();
      });
    };
    events.Arrived = [this, later](const std::string& pack) {
      later([this, pack] { Arrival(pack); });
    };
    events.Returned = [this, later](const std::string& pack) {
      later([this, pack] {
        // The state goes out first, so the page about to open can read the returned pack's new
        // phase.
        WriteState();
        if (OpenWindow) OpenWindow(shop::WindowRequest{"recruit", pack, 0});
      });
    };
    packs->SetEvents(events);
  }
  // Subscribed with or without a PackShop, since an offline build also has a catalogue whose rows
  // and previews feed the overlay and the snapshot.
  changedToken_ = shop_->Catalog().SubscribeChanged([this, later] {
    later([this] {
      ApplyOverlay();
      WriteState();
    });
  });
  std::string where = HasShop()
                          ? "may go to " + shop::ShopClient::HostOf(shop_->Client()->BaseAddress())
                          : std::string("stays offline (this build may not go to the shop)");
  std::set<std::string> installed;
  for (const auto& [id, pack] : *recorded_) installed.insert(id);
  log_("shop: " + where + "; " + (testRoot_ ? "test build" : "real install") + "; installed " +
       joined(installed));
}

IslandShop::~IslandShop() {
  shop_->Catalog().UnsubscribeChanged(changedToken_);
  // The stopper thread works on shop_, so it has to end before the shop is released. The shop then
  // goes while post_ and log_, which its callbacks use, still exist.
  if (stopper_ && stopper_->joinable()) stopper_->join();
  shop_.reset();
}

void IslandShop::Start(bool keepFresh) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (started_ || stopped_) return;
    // Set before TakeCommands below, which returns at once while this is false. A second Start, or
    // one after a stop, does nothing.
    started_ = true;
  }
  shop_->Start(keepFresh);
  WriteState();
  TakeCommands();
}

void IslandShop::TakeCommands() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Returning before Take leaves the command files in their folder, so those dropped early are
    // carried out by Start.
    if (!started_ || stopped_) return;
  }
  auto commands = shop::ShopChannel::Take(root_, std::chrono::system_clock::now(), log_);
  shop::PackShop* packs = shop_->Shop();
  for (const shop::ShopCommand& command : commands) {
    log_("shop: window asks " + command.Verb + (command.Pack ? " " + *command.Pack : ""));
    // A command without a pack is passed on with an empty id. A verb not matched below gets only
    // the log line above.
    std::string pack = command.Pack.value_or("");
    if (command.Verb == "hire") {
      if (packs) packs->Hire(pack);
    } else if (command.Verb == "retry") {
      // A retry that the shop does not allow at this moment is dropped; the state written at the
      // end shows the window where the pack stands.
      if (packs && packs->CanRetry(pack)) packs->Retry(pack);
    } else if (command.Verb == "bringBack") {
      // With a shop the request is always carried out, so its answer does
      // not hang on whether the shelf has yet seen a shop folder go (the
      // copy the shipped art stands in for may be a newer version).
      if (packs)
        packs->BringBack(pack);
      else if (Shipped(pack))
        log_("shop: " + pack + " needs no bringing back: it came with the program");
      else
        log_("shop: " + pack + " cannot be brought back: this build does not go to the shop");
    } else if (command.Verb == "refresh") {
      shop_->RefreshInBackground();
    }
  }
  WriteState();
}

void IslandShop::SetWorn(const std::string& pack) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    worn_ = pack;
  }
  // Called after the lock is released. Unlike Arrival, this does not save the choice to the
  // settings.
  if (shop::PackShop* packs = shop_->Shop()) packs->SetWorn(pack);
  WriteState();
}

bool IslandShop::Wearable(const std::string& pack) const {
  for (const std::string& id : shop_->Catalog().Included())
    if (id == pack) return true;
  // Full art on the shelf is the pack itself, whether the shop installed it
  // or it came with the program; every pack is the user's.
  return shelf_.Art(pack) == common::PackArt::Full;
}

bool IslandShop::Shipped(const std::string& pack) const {
  // The id can come straight from a command file, so it is checked before it becomes part of a
  // path. The shelf's root folder is examined directly, so art overlaid by the shop does not alter
  // the answer.
  return common::PackShelf::ValidId(pack) &&
         common::PackShelf::Holds(shelf_.RootFolder() + "/" + pack, pack);
}

void IslandShop::Arrival(const std::string& pack) {
  // The try-on is cleared in the same update that makes the new pack the chosen one. If saving
  // fails, the pack is still worn for this run.
  auto saved = common::OskelSettings::Update(root_, [&](common::OskelSettings& settings) {
    settings.pack = pack;
    settings.tryOn.reset();
  });
  if (!saved.ok()) log_("shop: wearing " + pack + " not saved (" + saved.error().message + ")");
  {
    std::lock_guard<std::mutex> lock(lock_);
    worn_ = pack;
  }
  if (shop::PackShop* packs = shop_->Shop()) packs->SetWorn(pack);
  log_("shop: " + pack + " hired and installed; the team moves in");
  WriteState();
  if (TeamArrived) TeamArrived(pack);
}

std::optional<std::string> IslandShop::InstalledFolder(const std::string& id) {
  std::optional<shop::InstalledMap> recorded;
  {
    std::lock_guard<std::mutex> lock(lock_);
    recorded = recorded_;
  }
  if (recorded) {
    // While the recorded map is set it decides alone: an id absent from it counts as not
    // installed, without asking the store.
    auto at = recorded->find(id);
    if (at == recorded->end()) return std::nullopt;
    return at->second.Directory;
  }
  auto installed = shop_->Installed().Installed(id);
  if (!installed) return std::nullopt;
  return installed->Directory;
}

std::set<std::string> IslandShop::InstalledIds() {
  std::set<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (recorded_) {
      for (const auto& [id, pack] : *recorded_) ids.insert(id);
      return ids;
    }
  }
  // A folder by itself is not enough; the store must also recognise the pack in it as installed.
  for (const std::string& id : shop_->Installed().PackFolders())
    if (shop_->Installed().Installed(id)) ids.insert(id);
  return ids;
}

void IslandShop::ApplyOverlay() {
  std::map<std::string, std::string> overlay;
  for (const shop::PackListing& listing : shop_->Catalog().All()) {
    if (overlay.count(listing.Id)) continue;
    // The order sets which art wins: an installed copy, then the art beside the program, then a
    // preview. A shipped "blobs" with a preview gets no overlay, while an installed "blobs" covers
    // the shipped one.
    if (auto folder = InstalledFolder(listing.Id))
      overlay[listing.Id] = *folder;
    else if (Shipped(listing.Id))
      continue;  // a preview would hide the full art beside the program
    else if (auto preview = shop_->Catalog().Preview(listing.Id))
      overlay[listing.Id] = preview->Directory;
  }
  if (shelf_.SetOverlay(overlay)) {
    std::set<std::string> ids;
    for (const auto& [id, folder] : shelf_.Overlay()) ids.insert(id);
    log_("shop: art from the state root: " + joined(ids));
  }
}

shop::ShopSnapshot IslandShop::Snapshot() {
  // Gathered before the lock below, because InstalledIds takes the same mutex and would otherwise
  // deadlock.
  std::set<std::string> installed = InstalledIds();
  std::set<std::string> ids = installed;
  for (const shop::PackListing& listing : shop_->Catalog().All()) ids.insert(listing.Id);
  std::vector<shop::PackListing> rows = shop_->Catalog().OwnedShelf(ids);
  shop::PackShop* packs = shop_->Shop();
  std::lock_guard<std::mutex> lock(lock_);
  shop::ShopSnapshot snapshot;
  // Rises with each snapshot taken, including those that are never written to the file.
  snapshot.Serial = ++serial_;
  snapshotTaken_ = true;
  snapshot.IslandPid = identity_.Pid;
  snapshot.IslandStarted = identity_.Started;
  snapshot.CanHire = packs != nullptr;
  snapshot.Worn = worn_;
  snapshot.Price = {{"USD", shop_->Catalog().PriceDisplay(false)},
                    {"CNY", shop_->Catalog().PriceDisplay(true)}};
  for (const shop::PackListing& row : rows) {
    shop::ShopPack pack;
    pack.Id = row.Id;
    pack.Tier = row.Tier;
    pack.Name = row.Name;
    pack.Description = row.Description;
    pack.IsNew = row.IsNew;
    auto state = packs ? packs->State(row.Id) : std::nullopt;
    bool fromShop = shelf_.FromShop(row.Id);
    bool full = shelf_.Art(row.Id) == common::PackArt::Full;
    // The shop's own state comes first, and the steps below correct it. Offline, a paid "blobs"
    // with no art goes from Missing to NeedsUpdate; with full art on the shelf it becomes Owned,
    // and then Wearing if it is the worn pack.
    if (state)
      pack.Phase = phaseOf(state->Phase);
    else
      pack.Phase = row.Tier == shop::PackTier::Included || fromShop ? shop::PackPhase::Owned
                                                                    : shop::PackPhase::Missing;
    // A pack whose full art is on the shelf is here, however the shop's own
    // record of it stands (the packs beside the program are never in it).
    if (pack.Phase == shop::PackPhase::Missing && full) pack.Phase = shop::PackPhase::Owned;
    // Without a way to the shop, a pack that is not here cannot be brought
    // back: it arrives with a later version of the program.
    if (pack.Phase == shop::PackPhase::Missing && !packs) pack.Phase = shop::PackPhase::NeedsUpdate;
    // Only worn_ decides between these two, so a Wearing reported for another pack falls back to
    // Owned. Other phases stay as they are, even for the worn pack.
    if (pack.Phase == shop::PackPhase::Owned || pack.Phase == shop::PackPhase::Wearing)
      pack.Phase = row.Id == worn_ ? shop::PackPhase::Wearing : shop::PackPhase::Owned;
    pack.Characters = shelf_.Characters(row.Id);
    // With no count on the shelf, the preview's count is used, then the built-in catalogue's; if
    // neither knows the pack, it stays 0.
    if (pack.Characters == 0) {
      if (auto preview = shop_->Catalog().Preview(row.Id))
        pack.Characters = static_cast<std::int32_t>(preview->Descriptor.Characters);
      else if (const auto* info = common::PackCatalogue::BuiltIn()[row.Id])
        pack.Characters = info->Characters;
    }
    // Set whatever the phase, so a pack shown as NeedsUpdate is still marked as owned.
    pack.Owned = true;
    pack.CanRetry = packs != nullptr && packs->CanRetry(row.Id);
    pack.Art = shelf_.Art(row.Id);
    if (fromShop) pack.Folder = shelf_.Folder(row.Id);
    // The welcome lasts 1400 ms: one that began at 10000 ms runs until 11400.
    if (state && state->WelcomeAt) pack.WelcomeUntil = unixMs(*state->WelcomeAt) + 1400;
    pack.Back = state && state->Back;
    snapshot.Packs.push_back(std::move(pack));
  }
  return snapshot;
}

void IslandShop::WriteState() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // After a stop, one state may still be written if no snapshot was ever taken; otherwise the
    // last file stands. The lock is released before Snapshot, which takes it itself.
    if (stopped_ && snapshotTaken_) return;
  }
  auto written = shop::ShopChannel::WriteState(root_, Snapshot());
  if (!written.ok()) log_("shop: state not written (" + written.error().message + ")");
}

bool IslandShop::Stop(std::chrono::milliseconds wait) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A repeated call, or one after Dispose, returns true at once and says nothing about how an
    // earlier stop went.
    if (stopped_) return true;
    stopped_ = true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  stopper_ = std::make_unique<std::thread>([this, done] {
    // An exception leaving a thread's function would end the program, so it is logged here. The
    // promise is still fulfilled afterwards, so a stop that threw counts as ended in time.
    try {
      shop_->Stop();
    } catch (const std::exception& e) {
      log_(std::string("shop: stop ") + e.what());
    }
    done->set_value();
  });
  bool inTime = ended.wait_for(wait) == std::future_status::ready;
  // On a timeout the shop is disposed while the thread may still be inside Stop, and the join then
  // waits for that thread. The result tells only whether the first wait was enough.
  if (!inTime) shop_->Dispose();
  stopper_->join();
  stopper_.reset();
  return inTime;
}

void IslandShop::Dispose() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Marks the end without a stopper thread or a wait, so later commands are left alone.
    stopped_ = true;
  }
  shop_->Dispose();
}

}  // namespace oskel::island
