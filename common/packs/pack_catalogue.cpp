/*
 * Turns the embedded catalogue files into a list of packs and a table of price texts. The built-in
 * catalogue is made by collecting the descriptor texts by pack identifier, then handing them with
 * the pack and price texts to Parse, which does no file access itself and so can be tested with
 * plain strings. Structural errors stop the parse with an exception, while a wrong type in an
 * optional member falls back to a default. Lookups afterwards read the finished object.
 */
#include "common/packs/pack_catalogue.h"

#include <stdexcept>

#include "base/json.h"
#include "common/resources/embedded_resources.h"
#include "common/state/small_file.h"

namespace oskel::common {
namespace {

constexpr std::string_view kDescriptorsPrefix = "catalogue/descriptors/";
constexpr std::string_view kDescriptorSuffix = "/pack.json";

base::Json ParseOrThrow(std::string_view text, const char* what) {
  base::Expected<base::Json> parsed = base::parseJson(text);
  if (!parsed) throw std::invalid_argument(std::string(what) + ": " + parsed.error().message);
  return std::move(parsed).value();
}

std::string EmbeddedText(std::string_view name) {
  std::optional<std::string_view> bytes = EmbeddedResources::Find(name);
  if (!bytes) throw std::logic_error(std::string(name) + " is not embedded");
  return SmallFile::Text(*bytes);
}

PackCatalogue BuildBuiltIn() {
  std::map<std::string, std::string> descriptors;
  for (const EmbeddedResource& resource : EmbeddedResources::All()) {
    // The name is copied so its separators can be made "/" before matching; the resource's own
    // name stays as it is.
    std::string name(resource.Name);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    if (!name.starts_with(kDescriptorsPrefix) || !name.ends_with(kDescriptorSuffix)) continue;
    // The prefix ends and the suffix begins with "/", so "catalogue/descriptors/pack.json" (31
    // characters) passes both tests by sharing one slash. Without this check 31 - 22 - 10 would
    // wrap around below.
    if (name.size() < kDescriptorsPrefix.size() + kDescriptorSuffix.size()) continue;
    // For "catalogue/descriptors/soft/pack.json" this is 36 - 22 - 10 = 4 characters from position
    // 22: "soft".
    std::string id =
        name.substr(kDescriptorsPrefix.size(),
                    name.size() - kDescriptorsPrefix.size() - kDescriptorSuffix.size());
    descriptors.insert_or_assign(std::move(id), SmallFile::Text(resource.Bytes));
  }
  try {
    return PackCatalogue::Parse(EmbeddedText("catalogue/packs.json"),
                                EmbeddedText("catalogue/price.json"), descriptors);
  } catch (const std::invalid_argument& e) {
    // Bad embedded text is a fault of the program, not of an argument, so it leaves as a plain
    // logic_error, like the one EmbeddedText throws.
    throw std::logic_error(e.what());
  }
}

}  // namespace

const PackCatalogue& PackCatalogue::BuiltIn() {
  // Never deleted, so references and PackInfo pointers stay valid even while other statics are
  // destroyed at exit. If building throws, the next call tries again.
  static const PackCatalogue* catalogue = new PackCatalogue(BuildBuiltIn());
  return *catalogue;
}

PackCatalogue PackCatalogue::Parse(std::string_view packsText, std::string_view pricesText,
                                   const std::map<std::string, std::string>& descriptors) {
  base::Json packs = ParseOrThrow(packsText, "catalogue/packs.json");
  if (!packs.is_array()) throw std::invalid_argument("catalogue/packs.json: not an array");
  PackCatalogue catalogue;
  for (const base::Json& element : packs) {
    if (!element.is_object() || !element.contains("id")) {
      throw std::invalid_argument("catalogue/packs.json: a pack without \"id\"");
    }
    const base::Json& idValue = element["id"];
    // A null or empty identifier skips the pack quietly, whereas an absent one has already thrown.
    if (!idValue.is_string() || idValue.get_ref<const std::string&>().empty()) continue;
    PackInfo info;
    info.Id = idValue.get<std::string>();
    auto tier = element.find("tier");
    // The match is exact: "Included", a number or no tier at all gives Paid, so a pack is never
    // included by mistake of spelling.
    info.Tier = tier != element.end() && tier->is_string() && *tier == "included"
                    ? PackTier::Included
                    : PackTier::Paid;
    auto name = element.find("name");
    info.Name = name != element.end() && name->is_string() ? name->get<std::string>() : info.Id;
    auto description = element.find("description");
    info.Description = description != element.end() && description->is_string()
                           ? description->get<std::string>()
                           : std::string();
    auto isNew = element.find("isNew");
    info.IsNew = isNew != element.end() && isNew->is_boolean() && isNew->get<bool>();
    auto descriptor = descriptors.find(info.Id);
    info.Characters = descriptor == descriptors.end() ? 0 : CharacterCount(descriptor->second);
    catalogue.Packs.push_back(std::move(info));
  }
  base::Json prices = ParseOrThrow(pricesText, "catalogue/price.json");
  if (!prices.is_object()) throw std::invalid_argument("catalogue/price.json: not an object");
  for (const auto& [currency, value] : prices.items()) {
    // Amounts given as numbers are passed over, since the table holds display texts.
    if (value.is_string()) catalogue.Prices.insert_or_assign(currency, value.get<std::string>());
  }
  return catalogue;
}

// The pointer refers into Packs and lasts until that vector changes. With duplicate identifiers
// the first in file order wins.
const PackInfo* PackCatalogue::operator[](std::string_view id) const {
  for (const PackInfo& info : Packs) {
    if (info.Id == id) return &info;
  }
  return nullptr;
}

std::string PackCatalogue::PaidPrice(std::string_view region) const {
  bool china = region.size() == 2 && (region[0] == 'C' || region[0] == 'c') &&
               (region[1] == 'N' || region[1] == 'n');
  auto found = Prices.find(china ? "CNY" : "USD");
  // A missing "CNY" gives an empty text and does not fall back to "USD".
  return found == Prices.end() ? std::string() : found->second;
}

std::int32_t PackCatalogue::CharacterCount(std::string_view descriptor) {
  base::Expected<base::Json> parsed = base::parseJson(descriptor, kDescriptorLimits);
  if (!parsed || !parsed->is_object()) return 0;
  auto characters = parsed->find("characters");
  if (characters == parsed->end() || !characters->is_array()) return 0;
  return static_cast<std::int32_t>(characters->size());
}

std::optional<std::string_view> PackCatalogue::EmbeddedFile(std::string_view name) {
  return EmbeddedResources::Find("catalogue/" + std::string(name));
}

}  // namespace oskel::common
