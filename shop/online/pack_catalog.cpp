/*
 * Holds the packs on offer with their prices, previews and versions, and remembers packs seen
 * earlier so that owned ones can still be shown. The parsers turn downloaded bytes into rows and
 * prices, and Publish swaps a whole new set in and tells the subscribers if anything differs. The
 * rows on offer are replaced each time, while remembered rows and their order are merged. One
 * mutex guards this state; it is not recursive, so a method that calls another locking method does
 * so before it takes the lock.
 */
#include "shop/online/pack_catalog.h"

#include <algorithm>

namespace oskel::shop {

namespace {

const char* kGradient = "gradient";

// Gives no row when a field is missing or the id is not valid. strictTier also refuses an unknown
// tier; without it, every tier but "paid" reads as Included.
std::optional<PackRow> rowOf(const JsonValue& element, bool strictTier) {
  if (!element.IsObject()) return std::nullopt;
  auto [hasId, id] = Json::String(element, "id");
  auto [hasTier, tier] = Json::String(element, "tier");
  auto [hasName, name] = Json::String(element, "name");
  auto [hasDescription, description] = Json::String(element, "description");
  auto [hasNew, isNew] = Json::Bool(element, "isNew");
  if (!hasId || !hasTier || !hasName || !hasDescription || !hasNew || !PackId::Valid(id))
    return std::nullopt;
  if (strictTier && tier != "paid" && tier != "included") return std::nullopt;
  return PackRow{id, tier == "paid" ? PackTier::Paid : PackTier::Included, name, description,
                 isNew};
}

// An id that is not in order gives order.size(), which sorts it behind the known ones and which
// OwnedShelf tests for.
std::size_t positionIn(const std::vector<std::string>& order, const std::string& id) {
  auto at = std::find(order.begin(), order.end(), id);
  return static_cast<std::size_t>(at - order.begin());
}

}  // namespace

PackCatalog::PackCatalog(std::vector<PackRow> builtInRows, PriceTable builtInPrice)
    : builtIn_(std::move(builtInRows)), rows_(builtIn_), price_(std::move(builtInPrice)) {
  for (const PackRow& row : builtIn_) {
    remembered_[row.Id] = row;
    order_.push_back(row.Id);
  }
}

std::vector<PackRow> PackCatalog::ParseRows(std::string_view bytes) {
  auto doc = Json::Parse(bytes);
  if (!doc) throw PackFormatException("packs.json");
  std::vector<PackRow> rows;
  if (!doc->IsArray()) throw PackFormatException("packs.json row");
  for (const JsonValue& element : doc->items) {
    auto row = rowOf(element, true);
    // One bad row rejects the whole list; an empty array is a valid list with no rows.
    if (!row) throw PackFormatException("packs.json row");
    rows.push_back(*row);
  }
  return rows;
}

PriceTable PackCatalog::ParsePrice(std::string_view bytes) {
  auto doc = Json::Parse(bytes);
  if (!doc) throw PackFormatException("price.json");
  PriceTable price;
  for (const char* code : {"USD", "CNY"}) {
    auto [found, text] = Json::String(*doc, code);
    // A missing currency is left out rather than refused, and PriceDisplay then gives an empty
    // text for it.
    if (found) price[code] = text;
  }
  return price;
}

std::string PackCatalog::PriceDisplay(bool cny) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto at = price_.find(cny ? "CNY" : "USD");
  return at == price_.end() ? std::string() : at->second;
}

std::vector<PackListing> PackCatalog::All(bool cny) const {
  // Fetched before the lock below, because PriceDisplay takes the same mutex.
  std::string price = PriceDisplay(cny);
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<PackListing> out;
  for (const PackRow& row : rows_)
    out.push_back(PackListing{row.Id, row.Tier, row.Name, row.Description, row.IsNew,
                              row.Tier == PackTier::Included ? "Free" : price});
  return out;
}

std::optional<PackListing> PackCatalog::ById(const std::string& id) const {
  for (PackListing& listing : All())
    if (listing.Id == id) return std::move(listing);
  return std::nullopt;
}

bool PackCatalog::IsPaid(const std::string& id) const {
  auto listing = ById(id);
  // Looks only at the rows on offer, so a pack that is merely remembered gives false.
  return listing && listing->Tier == PackTier::Paid;
}

std::vector<std::string> PackCatalog::Included() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::string> out;
  for (const PackRow& row : rows_)
    if (row.Tier == PackTier::Included) out.push_back(row.Id);
  return out;
}

std::optional<std::int64_t> PackCatalog::AdvertisedVersion(const std::string& id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto at = versions_.find(id);
  if (at == versions_.end()) return std::nullopt;
  return at->second;
}

std::optional<PreviewBank> PackCatalog::Preview(const std::string& id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto at = banks_.find(id);
  if (at == banks_.end()) return std::nullopt;
  return at->second;
}

// Adds the owned packs that are no longer on offer to the listing, each behind its nearest earlier
// neighbour in order_. With order_ a, b, c, d, a listing of a, d and b and c owned, b goes behind
// a, then c behind b, giving a, b, c, d.
std::vector<PackListing> PackCatalog::OwnedShelf(const std::set<std::string>& ids) const {
  std::vector<PackListing> listing = All();
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::string> extra;
  for (const std::string& id : ids) {
    bool listed = std::any_of(listing.begin(), listing.end(),
                              [&](const PackListing& l) { return l.Id == id; });
    if (!listed) extra.push_back(id);
  }
  // Sorted by remembered position, so that an extra already inserted can serve as the neighbour of
  // the next one. Ids without a position come last, by name.
  std::stable_sort(extra.begin(), extra.end(), [&](const std::string& a, const std::string& b) {
    std::size_t pa = positionIn(order_, a), pb = positionIn(order_, b);
    return pa != pb ? pa < pb : a < b;
  });
  for (const std::string& id : extra) {
    auto row = remembered_.find(id);
    PackListing item{id,
                     PackTier::Paid,
                     row == remembered_.end() ? id : row->second.Name,
                     row == remembered_.end() ? std::string() : row->second.Description,
                     false,
                     std::string()};
    std::size_t at = positionIn(order_, id);
    if (at == order_.size()) {
      listing.push_back(std::move(item));
      continue;
    }
    // Stays 0 when no earlier id is in the listing, which puts the pack at the front.
    std::size_t insertAt = 0;
    for (std::size_t k = at; k-- > 0;) {
      auto found = std::find_if(listing.begin(), listing.end(),
                                [&](const PackListing& l) { return l.Id == order_[k]; });
      if (found != listing.end()) {
        insertAt = static_cast<std::size_t>(found - listing.begin()) + 1;
        break;
      }
    }
    listing.insert(listing.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(item));
  }
  return listing;
}

std::vector<PackRow> PackCatalog::RememberedRows() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<PackRow> out;
  std::set<std::string> inOrder(order_.begin(), order_.end());
  for (const std::string& id : order_) {
    auto row = remembered_.find(id);
    if (row != remembered_.end()) out.push_back(row->second);
  }
  for (const auto& [id, row] : remembered_)
    if (!inOrder.count(id)) out.push_back(row);
  return out;
}

// The caller must hold lock_. A newer row replaces the remembered one of the same id, while rows
// absent from this list are kept.
void PackCatalog::RememberLocked(const std::vector<PackRow>& rows) {
  std::vector<std::string> ids;
  for (const PackRow& row : rows) {
    remembered_[row.Id] = row;
    ids.push_back(row.Id);
  }
  order_ = Merged(order_, ids);
}

void PackCatalog::Remember(const std::vector<PackRow>& rows) {
  std::lock_guard<std::mutex> lock(lock_);
  RememberLocked(rows);
}

// Keeps newIds in their order and puts each old id they lack behind its predecessor in oldOrder.
// Old a, b, c, d with new d, a, e gives d, a, b, c, e: b goes behind a, then c behind b.
std::vector<std::string> PackCatalog::Merged(const std::vector<std::string>& oldOrder,
                                             const std::vector<std::string>& newIds) {
  std::vector<std::string> result = newIds;
  for (std::size_t i = 0; i < oldOrder.size(); ++i) {
    const std::string& x = oldOrder[i];
    if (std::find(result.begin(), result.end(), x) != result.end()) continue;
    std::size_t insertAt = 0;
    // Earlier old ids are all in result by now, so the first step back finds one; only i == 0
    // leaves insertAt at 0.
    for (std::size_t k = i; k-- > 0;) {
      auto found = std::find(result.begin(), result.end(), oldOrder[k]);
      if (found != result.end()) {
        insertAt = static_cast<std::size_t>(found - result.begin()) + 1;
        break;
      }
    }
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(insertAt), x);
  }
  return result;
}

bool PackCatalog::Publish(const std::vector<PackRow>& rows, const PriceTable& price,
                          const std::map<std::string, PreviewBank>& banks,
                          const std::map<std::string, std::int64_t>& versions) {
  bool changed = false;
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<PackRow> next = rows;
    bool hasGradient =
        std::any_of(next.begin(), next.end(), [](const PackRow& r) { return r.Id == kGradient; });
    // The gradient pack stays on offer even when the new rows lack it, by way of its built-in row
    // if there is one.
    if (!hasGradient) {
      for (const PackRow& row : builtIn_)
        if (row.Id == kGradient) next.push_back(row);
    }
    RememberLocked(rows);
    // Compared before the assignments below overwrite the old state. Changes to the remembered
    // rows alone do not count.
    changed = !(rows_ == next && price_ == price && versions_ == versions && banks_ == banks);
    rows_ = std::move(next);
    price_ = price;
    versions_ = versions;
    banks_ = banks;
    if (changed)
      for (const auto& [token, handler] : changed_) handlers.push_back(handler);
  }
  // Called from a copy after the lock is released, so a handler may call back into the catalog
  // without a deadlock. One that is unsubscribed after the copy was made can still run this once.
  for (const auto& handler : handlers) handler();
  return changed;
}

base::Json PackCatalog::WriteRows(const std::vector<PackRow>& rows) {
  base::Json list = base::Json::array();
  for (const PackRow& row : rows)
    list.push_back({{"id", row.Id},
                    {"tier", row.Tier == PackTier::Paid ? "paid" : "included"},
                    {"name", row.Name},
                    {"description", row.Description},
                    {"isNew", row.IsNew}});
  return list;
}

// Reads what WriteRows produces. A bad row voids the whole list, but with an empty result instead
// of the exception ParseRows throws.
std::optional<std::vector<PackRow>> PackCatalog::ReadRows(const JsonValue& element) {
  if (!element.IsArray()) return std::nullopt;
  std::vector<PackRow> rows;
  for (const JsonValue& item : element.items) {
    auto row = rowOf(item, false);
    if (!row) return std::nullopt;
    rows.push_back(*row);
  }
  return rows;
}

int PackCatalog::SubscribeChanged(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(lock_);
  changed_[nextToken_] = std::move(handler);
  // Returns the key just used and advances it under the same lock, so two subscribers cannot get
  // one token.
  return nextToken_++;
}

void PackCatalog::UnsubscribeChanged(int token) {
  std::lock_guard<std::mutex> lock(lock_);
  changed_.erase(token);
}

}  // namespace oskel::shop
