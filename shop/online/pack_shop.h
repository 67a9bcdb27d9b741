#pragma once
// Where every pack the shop knows stands on this machine (its recruit
// state), bringing packs onto the machine (move-ins the user starts) and
// keeping every paid pack of the catalogue at its advertised version (the
// owned-pack pass after each refresh). Downloads run on threads of their
// own, at most one per pack; events arrive on whichever thread made the
// change, never under the lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "shop/online/pack_catalog.h"
#include "shop/online/shop_client.h"
#include "shop/store/installed_packs.h"

namespace oskel::shop {

enum class RecruitPhase {
  NotOnSale,
  MovingIn,
  WaitingForInternet,
  CouldNotGetThrough,
  Owned,
  Wearing,
  Missing,
  NeedsUpdate
};
std::string_view toString(RecruitPhase phase);

struct RecruitState {
  RecruitPhase Phase = RecruitPhase::Missing;
  std::optional<std::chrono::system_clock::time_point> WelcomeAt;
  bool Back = false;
  bool operator==(const RecruitState&) const = default;
};

struct UpgradeFailure {
  std::optional<std::string> App;
  std::int64_t Version = 0;
  std::optional<std::int64_t> RetryAfter;  // Unix milliseconds
  bool operator==(const UpgradeFailure&) const = default;
};

class PackShop {
 public:
  struct Events {
    std::function<void(const std::string&, const RecruitState&)> StateChanged;
    std::function<void(const std::string&)> Arrived;
    std::function<void(const std::string&)> Returned;
    std::function<void()> ArtChanged;
  };

  PackShop(InstalledPacks& installed, ShopClient& client, PackCatalog& catalog, ShopTrust trust,
           std::string worn, ShopClient::NowFn now, ShopClient::SleepFn sleep,
           std::string appVersion);
  ~PackShop();
  PackShop(const PackShop&) = delete;
  PackShop& operator=(const PackShop&) = delete;

  // Set before Start; the handlers are called on any thread.
  void SetEvents(Events events);
  // Set before Start: where each pack that failed to move in or update is
  // said with its reason.
  void SetLog(std::function<void(const std::string&)> log);

  std::optional<RecruitState> State(const std::string& pack) const;
  void Start();
  void Hire(const std::string& pack);
  void BringBack(const std::string& pack);
  void Retry(const std::string& pack);
  bool CanRetry(const std::string& pack) const;
  void SetWorn(const std::string& pack);
  void UpdateOwnedPacks();
  // Waits until no download runs (new ones may start afterwards).
  void WaitUntilIdle();
  // Ends new work and waits for every download.
  void Shutdown();
  void Dispose();

  std::string UpgradeFailureFile() const;
  std::map<std::string, UpgradeFailure> UpgradeFailures() const;
  // Whether a recorded failure still holds the pass back from `advertised`.
  bool Waits(const UpgradeFailure& failure, std::int64_t advertised) const;

 private:
  void SetState(const std::string& pack, const RecruitState& state);
  void SetPhase(const std::string& pack, RecruitPhase phase);
  void StartTaskLocked(const std::string& pack, std::function<void()> work);
  void MoveIn(const std::string& pack);
  void Download(const std::string& pack);
  void PerformDownload(const std::string& pack);
  void Update(const std::string& pack, std::int64_t version);
  PackManifest FetchManifest(const std::string& pack);
  void InstallArchive(const std::string& archive, const PackManifest& manifest);
  void ReadUpgradeFailures();
  void SaveUpgradeFailures();
  void Sleep(std::chrono::milliseconds duration);
  void ArtChanged();
  void Say(const std::string& line);
  static std::string Reason(const std::exception& failure);

  InstalledPacks& installed_;
  ShopClient& client_;
  PackCatalog& catalog_;
  ShopTrust trust_;
  ShopClient::NowFn now_;
  ShopClient::SleepFn sleep_;
  std::string appVersion_;
  Events events_;
  std::function<void(const std::string&)> log_;

  mutable std::mutex lock_;
  std::condition_variable idle_;
  std::string worn_;
  std::set<std::string> included_;
  std::map<std::string, RecruitState> states_;
  std::set<std::string> running_;
  std::set<std::string> refused_;
  std::map<std::string, UpgradeFailure> failures_;
  bool disposed_ = false;
  std::stop_source stop_;
  std::vector<std::thread> threads_;
};

}  // namespace oskel::shop
