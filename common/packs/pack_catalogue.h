#pragma once
// The packs the program knows without any download: identifier, tier, name,
// description, whether it is new and how many characters it has, with the
// price texts. Read from the catalogue files embedded in the program.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace oskel::common {

enum class PackTier { Included, Paid };

struct PackInfo {
  std::string Id;
  PackTier Tier = PackTier::Paid;
  std::string Name;
  std::string Description;
  bool IsNew = false;
  // 0 when the program carries no descriptor for the pack.
  std::int32_t Characters = 0;
  bool operator==(const PackInfo&) const = default;
};

struct PackCatalogue {
  // A descriptor, built in or from the shop, is read within these limits;
  // anything larger or deeper, or whose document would keep more (a
  // descriptor keeps about four times its text), counts as unreadable.
  static constexpr std::size_t kDescriptorLimit = 1024 * 1024;
  static constexpr std::size_t kDescriptorKept = 8 * 1024 * 1024;
  static constexpr int kDepthLimit = 64;
  static constexpr base::JsonLimits kDescriptorLimits{kDescriptorLimit, kDepthLimit,
                                                      kDescriptorKept};

  std::vector<PackInfo> Packs;                // in file order
  std::map<std::string, std::string> Prices;  // currency code -> price text

  // Made once from the embedded files, on first use (thread-safe). A missing
  // embedded file or a pack without "id" is a fault of the program itself
  // and throws std::logic_error.
  static const PackCatalogue& BuiltIn();

  // `descriptors` maps a pack identifier to its descriptor text. Throws
  // std::invalid_argument when the packs text is not a JSON array, an element
  // lacks "id", or the prices text is not a JSON object.
  static PackCatalogue Parse(std::string_view packsText, std::string_view pricesText,
                             const std::map<std::string, std::string>& descriptors);

  // The pack with exactly this identifier, or none.
  const PackInfo* operator[](std::string_view id) const;

  // The price text of paid packs for a two-letter region: "CNY" for China
  // ("CN", any letter case), "USD" elsewhere; empty when the table has none.
  std::string PaidPrice(std::string_view region) const;

  // The length of the descriptor's "characters" array; 0 when it is absent,
  // not an array, or the text is not JSON.
  static std::int32_t CharacterCount(std::string_view descriptor);

  // The bytes of the embedded file "catalogue/" + name, or none.
  static std::optional<std::string_view> EmbeddedFile(std::string_view name);
};

}  // namespace oskel::common
