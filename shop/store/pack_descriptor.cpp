/*
 * Turns untrusted JSON bytes into small checked records and judges whether path names can exist on
 * Windows. The JSON readers share one pattern: parse, fetch the members, refuse a missing or
 * mistyped one, then check values and copy out what callers keep. A refusal is an empty optional
 * without a reason, so a caller gets a whole record or nothing. The name checks stand apart from
 * the JSON and work from a whole path down to its segments and their reserved stems.
 */
#include "shop/store/pack_descriptor.h"

#include <cmath>

#include "base/lowercase.h"
#include "base/utf8.h"

namespace oskel::shop {
namespace {

// Accepts a null pointer, so the result of a Find can be passed straight in and a missing member
// counts as not a number.
bool finiteNumber(const JsonValue* v) {
  return v != nullptr && v->IsNumber() && std::isfinite(v->number);
}

// Items 0 and 1, and items 3 and 4, are pairs that must strictly increase, while item 2 only has
// to lie within -4 to 4. So 0, 1, 0, 0, 1 passes, but 0, 0, 0, 0, 1 fails because the first pair
// has no extent.
bool validBody(const JsonValue* body) {
  if (body == nullptr || !body->IsArray() || body->items.size() != 5) return false;
  for (const JsonValue& n : body->items)
    if (!finiteNumber(&n) || n.number < -4 || n.number > 4) return false;
  return body->items[1].number > body->items[0].number &&
         body->items[4].number > body->items[3].number;
}

}  // namespace

const RigNames& PackDescriptor::DefaultRigs() {
  static const RigNames rigs{"gradient", "face", "soft"};
  return rigs;
}

std::optional<PackDescriptor> PackDescriptor::Read(std::string_view bytes, const RigNames& rigs) {
  auto root = Json::Parse(bytes);
  if (!root || !root->IsObject()) return std::nullopt;
  auto v = root->Integer("v");
  const std::string* id = root->StringMember("id");
  auto version = root->Integer("version");
  const std::string* minApp = root->StringMember("minApp");
  const std::string* rig = root->StringMember("rig");
  const JsonValue* bodyFill = root->Find("bodyFill");
  const JsonValue* characters = root->Find("characters");
  // Presence is settled here, before the next condition dereferences these optionals and pointers.
  if (!v || id == nullptr || !version || minApp == nullptr || rig == nullptr ||
      bodyFill == nullptr || !bodyFill->IsNumber() || characters == nullptr)
    return std::nullopt;
  if (!characters->IsArray() || *v != 1 || !PackId::Valid(*id) || *version < 1 ||
      *version > kMaxSafeInteger || !AppVersion::Parse(*minApp) || rigs.count(*rig) == 0 ||
      !std::isfinite(bodyFill->number) || bodyFill->number <= 0 || bodyFill->number > 1)
    return std::nullopt;
  // For the optional members an explicit null means the same as absence; a value of the wrong type
  // still refuses the whole descriptor.
  const JsonValue* gaze = root->Find("gaze");
  if (gaze != nullptr && !gaze->IsNull() && !gaze->IsString()) return std::nullopt;
  const JsonValue* scale = root->Find("recruitScale");
  if (scale != nullptr && !scale->IsNull() &&
      (!finiteNumber(scale) || scale->number <= 0 || scale->number > 1))
    return std::nullopt;
  // The cap also keeps the narrowing of the count to 32 bits at the end lossless.
  if (characters->items.empty() || characters->items.size() > 4096) return std::nullopt;
  for (const JsonValue& c : characters->items) {
    if (!c.IsObject() || !validBody(c.Find("body"))) return std::nullopt;
    const JsonValue* temperament = c.Find("temperament");
    if (temperament != nullptr && !temperament->IsNull() && !finiteNumber(temperament))
      return std::nullopt;
  }
  return PackDescriptor{*id, *version, *minApp, *rig,
                        static_cast<std::int32_t>(characters->items.size())};
}

// Needs no other member and does not consult a rig set, so it can name a rig that Read would
// refuse.
std::optional<std::string> PackDescriptor::RigName(std::string_view bytes) {
  auto root = Json::Parse(bytes);
  if (!root || !root->IsObject()) return std::nullopt;
  const std::string* rig = root->StringMember("rig");
  if (rig == nullptr) return std::nullopt;
  return *rig;
}

const std::vector<std::string>& TracedCatalog::StateNames() {
  static const std::vector<std::string> names{"idle", "think", "read",  "edit",  "run",
                                              "help", "done",  "dizzy", "asleep"};
  return names;
}

// All or nothing: one value that is not integral discards the map, while an empty object gives an
// empty map. Names are not compared with StateNames here.
std::optional<std::map<std::string, std::int64_t>> TracedCatalog::ReadCounts(
    const JsonValue& element) {
  if (!element.IsObject()) return std::nullopt;
  std::map<std::string, std::int64_t> counts;
  for (const auto& [name, value] : element.members) {
    if (!value.IsIntegral()) return std::nullopt;
    counts[name] = value.integral;
  }
  return counts;
}

std::optional<TracedCatalog> TracedCatalog::Read(std::string_view bytes) {
  auto root = Json::Parse(bytes);
  if (!root || !root->IsObject()) return std::nullopt;
  auto version = root->Integer("version");
  const JsonValue* textures = root->Find("textures");
  const JsonValue* characters = root->Find("characters");
  if (!version || root->StringMember("source") == nullptr ||
      root->StringMember("sourceSHA256") == nullptr || textures == nullptr ||
      !textures->IsArray() || characters == nullptr || !characters->IsArray())
    return std::nullopt;
  TracedCatalog catalog;
  catalog.Version = *version;
  const JsonValue* preview = root->Find("preview");
  if (preview != nullptr && !preview->IsNull()) {
    if (preview->kind != JsonValue::Kind::Bool) return std::nullopt;
    catalog.Preview = preview->boolean;
  }
  for (const JsonValue& t : textures->items) {
    if (!t.IsString()) return std::nullopt;
    catalog.Textures.push_back(t.text);
  }
  for (const JsonValue& c : characters->items) {
    if (!c.IsObject() || c.StringMember("name") == nullptr) return std::nullopt;
    const JsonValue* states = c.Find("states");
    if (states == nullptr) return std::nullopt;
    TracedCharacter character;
    auto counts = ReadCounts(*states);
    if (!counts) return std::nullopt;
    character.States = std::move(*counts);
    const JsonValue* signatures = c.Find("signatures");
    if (signatures != nullptr && !signatures->IsNull()) {
      // Signatures stays unset when the member is absent or null, so an empty result at this point
      // can only mean malformed counts.
      character.Signatures = ReadCounts(*signatures);
      if (!character.Signatures) return std::nullopt;
    }
    catalog.Characters.push_back(std::move(character));
  }
  return catalog;
}

// Compares the whole name, ignoring case; the caller must cut off any extension first. The
// superscript digits are listed because Windows also treats them as device numbers.
bool WindowsNames::Reserved(std::string_view name) {
  static const std::set<std::string> names = [] {
    std::set<std::string> out{"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* stem : {"com", "lpt"}) {
      for (char d = '1'; d <= '9'; ++d) out.insert(std::string(stem) + d);
      for (const char* sup : {"\u00b9", "\u00b2", "\u00b3"}) out.insert(std::string(stem) + sup);
    }
    return out;
  }();
  return names.count(base::lowercased(name)) != 0;
}

// Splits at each slash and checks every piece, so a leading, trailing or doubled slash fails
// through its empty segment: "a//b" yields "a", then "". The empty path fails likewise.
bool WindowsNames::Safe(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (!SafeSegment(path.substr(start, slash == std::string_view::npos ? slash : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Refusing a final dot also rules out "." and "..", so a path cannot climb through them.
bool WindowsNames::SafeSegment(std::string_view segment) {
  // Lengths count UTF-16 units, as Windows does.
  if (segment.empty() || base::utf16Length(segment) >= 256 || segment.back() == '.' ||
      segment.back() == ' ')
    return false;
  for (char c : segment) {
    // Without the cast, bytes of non-ASCII UTF-8 text would be negative where char is signed, and
    // would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) return false;
  }
  // Windows reserves a device name whatever extension follows, and ignores spaces before the dot:
  // "con .txt" is cut to "con ", trimmed to "con" and refused.
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return !Reserved(stem);
}

}  // namespace oskel::shop
