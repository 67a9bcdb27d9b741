#pragma once
// The island's end of the pack shop: it builds the shop, takes the command
// files the settings program drops ("hire", "retry", "bringBack",
// "refresh"), writes every pack's state for the settings program after each
// change, points the pack shelf at the art the shop installed or previewed,
// and tells the application when a pack arrived, when art changed and when
// the settings window should show the Recruit page. Shop events come on
// worker threads and only post to the UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/packs/pack_shelf.h"
#include "common/text/system_languages.h"
#include "shop/channel/shop_channel.h"
#include "shop/online/app_shop.h"

namespace oskel::island {

struct ShopWiring {
  // The shop's options for this island.
  static shop::ShopOptions Options(const std::string& stateRoot, bool isOverride,
                                   const std::string& programFolder, const std::string& worn,
                                   const common::EnvironmentLookup& environment,
                                   const std::optional<std::string>& version);
  // The catalogue file from the program's "catalogue" folder, else the
  // built-in one.
  static std::string Catalogue(const std::string& programFolder, const std::string& name);
  // False only for a test state root whose OSKEL_SHOP_ONLINE is not "1".
  static bool MayGoOnline(bool isOverride, const common::EnvironmentLookup& environment);
  // OSKEL_REVIEW_SHOP is not part of this build: said once in the log.
  static void Review(const common::EnvironmentLookup& environment,
                     const std::function<void(const std::string&)>& log);
};

class IslandShop {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Log = std::function<void(const std::string&)>;
  struct Identity {
    std::int32_t Pid = 0;
    std::int64_t Started = 0;  // UTC ticks of 100 ns since 0001-01-01
  };

  IslandShop(const shop::ShopOptions& options, common::PackShelf& shelf, Post post, Log log,
             std::optional<Identity> identity, bool testRoot);
  ~IslandShop();

  void Start(bool keepFresh = true);
  void TakeCommands();
  void SetWorn(const std::string& pack);
  // Included packs, and every pack whose full art is on the shelf.
  bool Wearable(const std::string& pack) const;
  // Whether the pack lies beside the program (the shelf's own folder).
  bool Shipped(const std::string& pack) const;
  shop::ShopSnapshot Snapshot();
  void WriteState();
  // Ends the shop's background work, waiting at most `wait`; true when it
  // ended in time.
  bool Stop(std::chrono::milliseconds wait);
  void Dispose();

  bool HasShop() const { return shop_->Shop() != nullptr; }
  shop::AppShop& Shop() { return *shop_; }

  std::function<void(const std::string&)> TeamArrived;
  std::function<void()> ArtChanged;
  std::function<void(const shop::WindowRequest&)> OpenWindow;

 private:
  struct Shared;
  void ApplyOverlay();
  void Arrival(const std::string& pack);
  std::set<std::string> InstalledIds();
  std::optional<std::string> InstalledFolder(const std::string& id);

  std::string root_;
  Post post_;
  Log log_;
  common::PackShelf& shelf_;
  Identity identity_;
  bool testRoot_;
  std::string worn_;
  mutable std::mutex lock_;
  std::optional<shop::InstalledMap> recorded_;
  std::unique_ptr<shop::AppShop> shop_;
  // Lets posted work tell that this object is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool started_ = false;
  bool stopped_ = false;
  bool snapshotTaken_ = false;
  std::int64_t serial_ = 0;
  int changedToken_ = 0;
  std::unique_ptr<std::thread> stopper_;
};

}  // namespace oskel::island
