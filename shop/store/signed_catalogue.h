#pragma once
// The signed catalogue ("AC1"): the packs the shop offers, their tiers,
// versions and preview digests, and the price texts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/packs/pack_catalogue.h"
#include "shop/store/pack_manifest.h"

namespace oskel::shop {

// One tier enumeration for the built-in catalogue, the signed one and the
// shop's files.
using common::PackTier;

struct PackRow {
  std::string Id;
  PackTier Tier = PackTier::Included;
  std::string Name;
  std::string Description;
  bool IsNew = false;
  bool operator==(const PackRow&) const = default;
};

struct CatalogueEntry {
  std::string Id;
  PackTier Tier = PackTier::Included;
  std::string Name;
  std::string Description;
  bool IsNew = false;
  std::int64_t Characters = 0;
  std::int64_t Version = 0;
  std::string MinApp;
  std::optional<Digest> Preview;
  bool operator==(const CatalogueEntry&) const = default;

  PackRow Row() const { return PackRow{Id, Tier, Name, Description, IsNew}; }
};

struct SignedCatalogue {
  std::string Issued;
  std::map<std::string, std::string> Price;
  std::vector<CatalogueEntry> Entries;
  std::string Text;
  std::int64_t Sequence = 0;

  static std::optional<SignedCatalogue> Validate(std::string_view text, const ShopTrust& trust);
  static std::optional<CatalogueEntry> ReadEntry(const JsonValue& element);
  static bool ValidIssued(std::string_view text);
  static std::vector<CatalogueEntry> Compatible(const SignedCatalogue& catalogue,
                                                std::string_view programVersion);
};

}  // namespace oskel::shop
