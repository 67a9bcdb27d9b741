/*
 * Turns a signed catalogue text into checked entries and prices, or into nothing at all. Validate
 * checks the signature before it parses a byte of the payload, then hands each pack to ReadEntry;
 * one bad entry refuses the whole catalogue. Compatible later narrows an accepted catalogue to the
 * packs a given program version can run.
 */
#include "shop/store/signed_catalogue.h"

#include <set>

#include "base/utf8.h"

namespace oskel::shop {
namespace {

bool leapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Does not check its input: the caller must pass digits only, which ValidIssued ensures by
// matching the pattern first.
int number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

bool SignedCatalogue::ValidIssued(std::string_view text) {
  if (!IssuedPattern(text)) return false;
  int year = number(text.substr(0, 4)), month = number(text.substr(5, 2)),
      day = number(text.substr(8, 2)), hour = number(text.substr(11, 2)),
      minute = number(text.substr(14, 2)), second = number(text.substr(17, 2));
  // The month has to be proven in range before the next lines, because it indexes kDays.
  if (year <= 0 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 gives February 29 days. 2100 divides by 100 but not by 400, so it keeps 28 and
  // "2100-02-29" is refused.
  int days = kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
  return day >= 1 && day <= days;
}

std::optional<CatalogueEntry> SignedCatalogue::ReadEntry(const JsonValue& element) {
  if (!element.IsObject()) return std::nullopt;
  const std::string* id = element.StringMember("id");
  const std::string* tier = element.StringMember("tier");
  const std::string* name = element.StringMember("name");
  const std::string* description = element.StringMember("description");
  auto isNew = Json::Bool(element, "isNew");
  auto characters = element.Integer("characters");
  auto version = element.Integer("version");
  const std::string* minApp = element.StringMember("minApp");
  if (id == nullptr || tier == nullptr || name == nullptr || description == nullptr ||
      !isNew.first || !characters || !version || minApp == nullptr)
    return std::nullopt;
  if (*tier != "included" && *tier != "paid") return std::nullopt;
  CatalogueEntry entry;
  const JsonValue* preview = element.Find("preview");
  // A missing preview and a null one mean the same. A preview that is there but cannot be read
  // refuses the entry.
  if (preview != nullptr && !preview->IsNull()) {
    entry.Preview = PackManifest::ReadDigest(*preview);
    if (!entry.Preview) return std::nullopt;
  }
  bool included = *tier == "included";
  // The name must not be empty, while the description may be. Both limits count what a reader sees
  // as one character, so an emoji with a skin tone counts once.
  if (!PackId::Valid(*id) || *characters < 1 || *characters > 4096 || *version < 1 ||
      *version > kMaxSafeInteger || !AppVersion::Parse(*minApp) || name->empty() ||
      base::graphemeCount(*name) > 256 || base::graphemeCount(*description) > 4096)
    return std::nullopt;
  // The included tier and the id "gradient" go together: neither is accepted without the other.
  if (included != (*id == "gradient")) return std::nullopt;
  if (included && entry.Preview) return std::nullopt;
  // A paid pack must have a preview of 1 byte to 128 MiB with a lower-case digest; an included one
  // must have none.
  if (!included && (!entry.Preview || entry.Preview->Size < 1 || entry.Preview->Size > 134217728 ||
                    !Hex::IsSha256(entry.Preview->Sha256)))
    return std::nullopt;
  entry.Id = *id;
  entry.Tier = included ? PackTier::Included : PackTier::Paid;
  entry.Name = *name;
  entry.Description = *description;
  entry.IsNew = isNew.second;
  entry.Characters = *characters;
  entry.Version = *version;
  entry.MinApp = *minApp;
  return entry;
}

std::optional<SignedCatalogue> SignedCatalogue::Validate(std::string_view text,
                                                         const ShopTrust& trust) {
  auto payload = VerifySignedText(text, "AC1", trust);
  if (!payload) return std::nullopt;
  auto root = Json::Parse(*payload);
  if (!root || !root->IsObject()) return std::nullopt;
  // Integer and StringMember report a missing member as empty or null, so every result is tested
  // before it is used.
  auto v = root->Integer("v");
  auto seq = root->Integer("seq");
  const std::string* issued = root->StringMember("issued");
  const JsonValue* price = root->Find("price");
  const JsonValue* packs = root->Find("packs");
  if (!v || !seq || issued == nullptr || price == nullptr || !price->IsObject() ||
      packs == nullptr || !packs->IsArray())
    return std::nullopt;
  if (*v != 1 || *seq < 0 || *seq > kMaxSafeInteger || !ValidIssued(*issued)) return std::nullopt;
  SignedCatalogue catalogue;
  // Every occurrence counts: a repeated currency whose first value is no
  // string refuses the catalogue even when a later one is.
  for (const auto& [currency, value] : price->members) {
    if (!value.IsString()) return std::nullopt;
    // The last value of a repeated currency wins: "$2" followed by "$1" leaves "$1".
    catalogue.Price[currency] = value.text;
  }
  if (catalogue.Price.count("USD") == 0 || catalogue.Price.count("CNY") == 0) return std::nullopt;
  if (packs->items.empty() || packs->items.size() > 1024) return std::nullopt;
  std::set<std::string> ids;
  for (const JsonValue& item : packs->items) {
    auto entry = ReadEntry(item);
    // insert reports false for an id already seen, so duplicates refuse the catalogue. The id is
    // copied into the set before the entry is moved away below.
    if (!entry || !ids.insert(entry->Id).second) return std::nullopt;
    catalogue.Entries.push_back(std::move(*entry));
  }
  catalogue.Issued = *issued;
  // Keeps the full signed text, signature included, so the catalogue can be verified again from
  // it.
  catalogue.Text = std::string(text);
  catalogue.Sequence = *seq;
  return catalogue;
}

std::vector<CatalogueEntry> SignedCatalogue::Compatible(const SignedCatalogue& catalogue,
                                                        std::string_view programVersion) {
  std::vector<CatalogueEntry> out;
  auto program = AppVersion::Parse(programVersion);
  // A program version that cannot be parsed matches no pack, so the result is empty. Otherwise the
  // entries keep the catalogue's order.
  if (!program) return out;
  for (const CatalogueEntry& entry : catalogue.Entries) {
    auto needs = AppVersion::Parse(entry.MinApp);
    if (needs && needs->AtMost(*program)) out.push_back(entry);
  }
  return out;
}

}  // namespace oskel::shop
