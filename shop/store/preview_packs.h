#pragma once
// Preview banks of paid packs: a small signed-by-digest archive per catalogue
// row, unpacked into a flat folder Catalogue/<id>-<sha256> that reads like a
// pack folder, with a stamp file so that an intact bank is reused as it is.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shop/store/installed_packs.h"
#include "shop/store/pack_descriptor.h"
#include "shop/store/shop_paths.h"
#include "shop/store/signed_catalogue.h"

namespace oskel::shop {

struct PreviewBank {
  std::string Directory;
  PackDescriptor Descriptor;
  bool operator==(const PreviewBank&) const = default;
};

class PreviewPacks {
 public:
  static constexpr std::int64_t kMaxTotal = 536870912;  // 512 MiB of entry data
  static constexpr std::size_t kMaxNames = 100000;

  PreviewPacks(ShopPaths paths, std::optional<RigNames> rigs = std::nullopt);

  // The entry's bank from disk (reused when intact, else unpacked again from
  // the cached archive), or nothing.
  std::optional<PreviewBank> Cached(const CatalogueEntry& entry);
  PreviewBank Install(std::string_view bytes, const CatalogueEntry& entry);
  // Removes the archives, banks and stamp files of every digest not kept,
  // and every staging folder.
  void CollectGarbage(const std::set<std::string>& keep);

  std::string ArchiveFile(const Digest& digest) const;
  std::string BankDirectory(const CatalogueEntry& entry, const Digest& digest) const;
  std::optional<PreviewBank> Unchanged(const CatalogueEntry& entry, const Digest& digest) const;
  shop::Stamps Stamps(const std::string& bank) const;
  static std::string StampJson(const shop::Stamps& stamps);
  // The names extracted, as written in the archive.
  std::set<std::string> Extract(const std::string& archive, const std::string& staging) const;

 private:
  bool Matches(const PackDescriptor& d, const CatalogueEntry& entry) const;

  ShopPaths paths_;
  RigNames rigs_;
  mutable std::recursive_mutex lock_;
};

}  // namespace oskel::shop
