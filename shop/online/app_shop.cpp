/*
 * Decides whether the shop may go online, builds either the local parts alone or also the client,
 * recruiter and catalogue store, and runs the background threads over them. Work passes through
 * one thread list and one stop token, both closed by Stop, so nothing new starts once stopping has
 * begun. The start task restores the cached catalogue, starts the recruiter and then loops over
 * Refresh and a cancellable sleep.
 */
#include "shop/online/app_shop.h"

namespace oskel::shop {

// An explicit MayGoOnline comes first, then a production trust, then the environment variable,
// which must be exactly "1". A handler turns the answer to yes even where MayGoOnline is false,
// but without a key the result is false in every case.
bool AppShop::GoesOnline(const ShopOptions& options, const ShopTrust& trust) {
  bool online = false;
  if (options.MayGoOnline) {
    online = *options.MayGoOnline || options.Handler != nullptr;
  } else if (trust.Production) {
    online = true;
  } else {
    auto lookup = options.Environment ? options.Environment
                                      : ShopServer::Lookup(&ShopServer::ProcessVariable);
    online = lookup("OSKEL_SHOP_ONLINE") == std::optional<std::string>("1") ||
             options.Handler != nullptr;
  }
  return online && trust.Key.has_value();
}

AppShop::AppShop(const ShopOptions& options)
    : trust_(options.Trust ? *options.Trust : ShopTrust::FromProcess()),
      paths_(options.StateRoot),
      rigs_(options.Rigs ? *options.Rigs : PackDescriptor::DefaultRigs()),
      catalog_(std::make_unique<PackCatalog>(options.BundledRows, options.BundledPrice)),
      installed_(std::make_unique<InstalledPacks>(paths_, trust_, rigs_)),
      sleep_(options.Sleep ? options.Sleep : ShopClient::SleepFn(&ShopClient::CancellableSleep)) {
  installed_->SetLog(options.Log);
  std::string base = options.BaseAddress ? *options.BaseAddress : ShopServer::FromProcess();
  // From here on client_, shop_ and store_ are either all set or all null, which is why the other
  // methods test a single one of them.
  if (!GoesOnline(options, trust_) || base.empty()) return;
  client_ = std::make_unique<ShopClient>(paths_, trust_, options.AppVersion, base, options.Handler,
                                         options.Online, options.Sleep, options.Now);
  shop_ = std::make_unique<PackShop>(*installed_, *client_, *catalog_, trust_, options.Worn,
                                     options.Now, options.Sleep, options.AppVersion);
  shop_->SetLog(options.Log);
  store_ = std::make_unique<CatalogueStore>(*client_, paths_, trust_, *catalog_, options.AppVersion,
                                            rigs_);
}

AppShop::~AppShop() {
  Stop();
}

void AppShop::Spawn(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(lock_);
  // Checked under the lock Stop takes, so a thread is either in the list Stop joins or never
  // created.
  if (stopped_) return;
  threads_.emplace_back([work = std::move(work)] {
    // An exception leaving a thread's function would end the process.
    try {
      work();
    } catch (...) {
      // Background work fails quietly; the island logs the shop's state.
    }
  });
}

void AppShop::Start(bool keepFresh) {
  if (!shop_) {
    Spawn([this] { installed_->Reverify(); });
    return;
  }
  Spawn([this, keepFresh] {
    try {
      // get() rethrows what the restore threw; a bad cache must not keep the shop from starting.
      store_->Restore().get();
    } catch (...) {
    }
    shop_->Start();
    if (!keepFresh) return;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Testing stopped_ and storing the token under one lock means Stop either sees the token or
      // no subscription is made.
      if (!stopped_)
        networkToken_ = client_->SubscribeNetworkReturned([this] { OnNetworkReturned(); });
    }
    while (!stop_.stop_requested()) {
      Refresh();
      try {
        sleep_(std::chrono::duration_cast<std::chrono::milliseconds>(kRefreshEvery),
               stop_.get_token());
      } catch (const CancelledException&) {
        return;
      }
    }
  });
}

bool AppShop::Refresh() {
  if (!store_) return false;
  bool ok = false;
  try {
    store_->Refresh(stop_.get_token());
    ok = true;
  } catch (const CancelledException&) {
    return false;
  } catch (...) {
  }
  if (stop_.stop_requested()) return false;
  // Reached after a failed catalogue refresh too, so owned packs are still looked after with the
  // listing at hand.
  shop_->UpdateOwnedPacks();
  return ok;
}

void AppShop::RefreshInBackground() {
  Spawn([this] { Refresh(); });
}

void AppShop::OnNetworkReturned() {
  RefreshInBackground();
}

void AppShop::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopped_ = true;
    stop_.request_stop();
    if (client_ && networkToken_ != 0) client_->UnsubscribeNetworkReturned(networkToken_);
    networkToken_ = 0;
  }
  // Called with lock_ released, as is the join below: the start task takes lock_ itself, and
  // joining it while holding the lock could wait for ever.
  if (shop_) shop_->Shutdown();
  {
    std::lock_guard<std::mutex> lock(lock_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

void AppShop::Dispose() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopped_ = true;
    stop_.request_stop();
  }
  if (shop_) shop_->Dispose();
  if (client_) client_->Dispose();
}

}  // namespace oskel::shop
