#pragma once
// The packs the shop lists, with the price text beside each paid one: the
// built-in catalogue at first, replaced whole each time the catalogue store
// publishes the compatible part of a verified signed catalogue. Every row
// ever seen is remembered in a stable order, so that a pack that left the
// catalogue still shows with its last name (the owned shelf).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "shop/store/preview_packs.h"
#include "shop/store/signed_catalogue.h"
#include "shop/store/value_formats.h"

namespace oskel::shop {

struct PackListing {
  std::string Id;
  PackTier Tier = PackTier::Paid;
  std::string Name;
  std::string Description;
  bool IsNew = false;
  std::string PriceDisplay;
  bool operator==(const PackListing&) const = default;
};

class PackFormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using PriceTable = std::map<std::string, std::string>;

class PackCatalog {
 public:
  PackCatalog(std::vector<PackRow> builtInRows, PriceTable builtInPrice);

  // The built-in "packs.json" / "price.json"; PackFormatException on bad input.
  static std::vector<PackRow> ParseRows(std::string_view bytes);
  static PriceTable ParsePrice(std::string_view bytes);

  std::string PriceDisplay(bool cny) const;
  std::vector<PackListing> All(bool cny = false) const;
  std::optional<PackListing> ById(const std::string& id) const;
  bool IsPaid(const std::string& id) const;
  // The ids of the listed rows of tier Included, in order.
  std::vector<std::string> Included() const;
  std::optional<std::int64_t> AdvertisedVersion(const std::string& id) const;
  std::optional<PreviewBank> Preview(const std::string& id) const;
  std::vector<PackListing> OwnedShelf(const std::set<std::string>& ids) const;
  std::vector<PackRow> RememberedRows() const;
  void Remember(const std::vector<PackRow>& rows);
  static std::vector<std::string> Merged(const std::vector<std::string>& oldOrder,
                                         const std::vector<std::string>& newIds);
  bool Publish(const std::vector<PackRow>& rows, const PriceTable& price,
               const std::map<std::string, PreviewBank>& banks,
               const std::map<std::string, std::int64_t>& versions);
  static base::Json WriteRows(const std::vector<PackRow>& rows);
  static std::optional<std::vector<PackRow>> ReadRows(const JsonValue& element);

  // Raised after a Publish that changed something, outside the lock.
  int SubscribeChanged(std::function<void()> handler);
  void UnsubscribeChanged(int token);

 private:
  void RememberLocked(const std::vector<PackRow>& rows);

  mutable std::mutex lock_;
  std::vector<PackRow> builtIn_;
  std::vector<PackRow> rows_;
  std::map<std::string, PackRow> remembered_;
  std::vector<std::string> order_;
  PriceTable price_;
  std::map<std::string, std::int64_t> versions_;
  std::map<std::string, PreviewBank> banks_;
  std::map<int, std::function<void()>> changed_;
  int nextToken_ = 1;
};

}  // namespace oskel::shop
