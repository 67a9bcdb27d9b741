#pragma once
// The island's whole pack shop behind one object: the trust key, the shop
// folders, the listing and the installed packs always; the server client,
// the pack recruiter and the catalogue store when the shop may go online.
// It owns the background work: the start task, the catalogue refresh every
// six hours and the refresh when the network comes back.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "shop/online/catalogue_store.h"
#include "shop/online/pack_catalog.h"
#include "shop/online/pack_shop.h"
#include "shop/online/shop_client.h"
#include "shop/store/installed_packs.h"

namespace oskel::shop {

struct ShopOptions {
  std::string StateRoot;
  std::string AppVersion;
  std::vector<PackRow> BundledRows;
  PriceTable BundledPrice;
  std::string Worn = "gradient";
  std::optional<RigNames> Rigs;
  std::optional<ShopTrust> Trust;
  std::optional<bool> MayGoOnline;
  std::shared_ptr<HttpHandler> Handler;
  ShopClient::OnlineFn Online;
  ShopClient::NowFn Now;
  ShopClient::SleepFn Sleep;
  // The server; none: the build's (or a test build's override). An empty
  // address keeps the shop offline.
  std::optional<std::string> BaseAddress;
  // The process environment, for OSKEL_SHOP_ONLINE.
  ShopServer::Lookup Environment;
  // Where the shop says what it refused and why (a pack that does not
  // install, a record that does not read).
  std::function<void(const std::string&)> Log;
};

class AppShop {
 public:
  static constexpr std::chrono::hours kRefreshEvery{6};

  // Raises std::invalid_argument when an online shop's app version does not
  // parse.
  explicit AppShop(const ShopOptions& options);
  ~AppShop();
  AppShop(const AppShop&) = delete;
  AppShop& operator=(const AppShop&) = delete;

  // Whether the options let a shop with this trust go online.
  static bool GoesOnline(const ShopOptions& options, const ShopTrust& trust);

  void Start(bool keepFresh);
  // The catalogue refresh and then the owned-pack pass; true when the
  // refresh succeeded.
  bool Refresh();
  // Refresh on a thread of the shop's own.
  void RefreshInBackground();
  void OnNetworkReturned();
  // Ends all background work and waits for it.
  void Stop();
  void Dispose();

  const ShopTrust& Trust() const { return trust_; }
  const ShopPaths& Paths() const { return paths_; }
  PackCatalog& Catalog() { return *catalog_; }
  InstalledPacks& Installed() { return *installed_; }
  PackShop* Shop() { return shop_.get(); }
  CatalogueStore* Store() { return store_.get(); }
  ShopClient* Client() { return client_.get(); }

 private:
  void Spawn(std::function<void()> work);

  ShopTrust trust_;
  ShopPaths paths_;
  RigNames rigs_;
  std::unique_ptr<PackCatalog> catalog_;
  std::unique_ptr<InstalledPacks> installed_;
  std::unique_ptr<ShopClient> client_;
  std::unique_ptr<PackShop> shop_;
  std::unique_ptr<CatalogueStore> store_;
  ShopClient::SleepFn sleep_;
  std::stop_source stop_;
  std::mutex lock_;
  std::vector<std::thread> threads_;
  int networkToken_ = 0;
  bool stopped_ = false;
};

}  // namespace oskel::shop
