#pragma once
// The newest signed catalogue the island accepted, on disk and in memory,
// feeding the pack listing. A restore reads the cached catalogue without
// the network; a refresh asks the server with the last entity tag, verifies
// the answer, refuses anything older than what was ever seen (a floor kept
// on disk that only moves forward) and brings in the previews of the paid
// packs this program can show.

#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/json.h"
#include "shop/online/pack_catalog.h"
#include "shop/online/shop_client.h"
#include "shop/store/preview_packs.h"

namespace oskel::shop {

class CatalogueStore {
 public:
  static constexpr std::int64_t kReceiptLimit = 16777216;
  static constexpr std::int64_t kSmallLimit = 4194304;

  CatalogueStore(ShopClient& client, ShopPaths paths, ShopTrust trust, PackCatalog& catalog,
                 std::string programVersion, std::optional<RigNames> rigs = std::nullopt);

  // The one run of RestoreCache, started on first call on a thread of its own.
  std::shared_future<void> Restore();
  void RestoreCache();
  // True when a new catalogue text was accepted.
  bool Refresh(std::stop_token stop = {});

  std::string ReceiptFile() const { return paths_.Catalogue() + "/catalogue.json"; }
  std::string FloorFile() const { return paths_.Catalogue() + "/floor.json"; }
  std::string UnreadableFile() const { return paths_.Catalogue() + "/unreadable.json"; }

  std::optional<std::int64_t> CurrentSequence() const;

 private:
  void CheckFloor(const SignedCatalogue& catalogue) const;
  void WriteFloor(const SignedCatalogue& catalogue);
  void WriteReceipt(const std::string& text, const std::optional<std::string>& etag);
  void ReadUnreadable();
  void WriteUnreadable();
  bool Skipped(const CatalogueEntry& entry) const;
  std::vector<CatalogueEntry> Listed(const SignedCatalogue& catalogue) const;
  void Publish(const SignedCatalogue& catalogue);
  void CollectGarbage(const SignedCatalogue& catalogue);

  ShopClient& client_;
  ShopPaths paths_;
  ShopTrust trust_;
  PreviewPacks previews_;
  PackCatalog& catalog_;
  std::string programVersion_;
  RigNames rigs_;
  std::mutex lock_;  // the store lock
  std::mutex restoreLock_;
  std::optional<std::shared_future<void>> restore_;
  std::optional<SignedCatalogue> current_;
  std::optional<std::string> etag_;
  std::map<std::string, PreviewBank> banks_;
  std::map<std::string, std::pair<std::int64_t, std::string>> unreadable_;
  std::optional<std::pair<std::int64_t, std::string>> floor_;
  mutable std::mutex sequenceLock_;
  std::optional<std::int64_t> sequence_;
};

}  // namespace oskel::shop
