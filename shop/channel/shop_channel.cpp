/*
 * Turns shop snapshots, commands and window requests into small JSON files under a root folder,
 * and reads them back into the same types. Writers build their text through `Json`, make the
 * private folder first and then hand the bytes to `SmallFile`. Readers fetch the bytes and pass
 * them to a parser that judges them without touching the disk. The state file stays in place when
 * read, while commands and window requests are deleted as they are taken. Nothing is held in
 * memory between calls, so the files are the whole link between the two sides.
 */
#include "shop/channel/shop_channel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "base/json_writer.h"
#include "base/time.h"
#include "common/state/small_file.h"
#include "shop/channel/command_folder.h"
#include "shop/store/shop_paths.h"
#include "shop/store/value_formats.h"

namespace oskel::shop {
namespace {

// Indexed by the value of `PackPhase`, so the words must stand in the order of the enumerators:
// "movingIn" is at index 3, as `MovingIn` is. Both `Name` and `PhaseOf` rest on this, and a phase
// added to the enum needs its word at the same place.
constexpr std::array<std::string_view, 10> kPhaseWords{
    "forSale", "notOnSale",   "inBrowser", "movingIn", "waitingForInternet", "couldNotGetThrough",
    "missing", "needsUpdate", "owned",     "wearing"};
// Verbs are compared exactly, case included: "Hire" is not a known verb.
constexpr std::array<std::string_view, 4> kVerbs{"hire", "refresh", "retry", "bringBack"};

// Fractions of a millisecond are cut off, not rounded.
std::int64_t unixMillis(ShopChannel::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Drops a UTF-8 byte-order mark, which some editors put before JSON.
std::string_view withoutMark(std::string_view bytes) {
  // On input shorter than three bytes `substr` yields what there is, so the comparison simply
  // fails.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes;
}

// Members appear in the file in the order they are set here, so moving a line changes the bytes
// written.
base::Json packJson(const ShopPack& pack) {
  base::Json o = base::Json::object();
  o["id"] = pack.Id;
  o["tier"] = ShopChannel::Word(pack.Tier);
  o["name"] = pack.Name;
  o["description"] = pack.Description;
  o["isNew"] = pack.IsNew;
  o["characters"] = pack.Characters;
  o["phase"] = ShopChannel::Name(pack.Phase);
  o["owned"] = pack.Owned;
  o["canRetry"] = pack.CanRetry;
  o["art"] = ShopChannel::Word(pack.Art);
  // The last three members are left out when they hold nothing. `readPack` refuses a
  // `welcomeUntil` of null as a wrong type, so writing null in place of leaving it out would make
  // the whole state unreadable.
  if (pack.Folder) o["folder"] = *pack.Folder;
  if (pack.WelcomeUntil) o["welcomeUntil"] = *pack.WelcomeUntil;
  if (pack.Back) o["back"] = true;
  return o;
}

// Absent, 1 and "true" all count as false; nothing but the JSON literal `true` passes.
bool literalTrue(const JsonValue& object, std::string_view name) {
  const JsonValue* v = object.Find(name);
  return v != nullptr && v->kind == JsonValue::Kind::Bool && v->boolean;
}

// Checked before a 64-bit JSON number is narrowed, as the cast alone would silently change a value
// that is too large.
bool fitsInt32(std::int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

// One pack element: the pack, nothing when only this element is skipped, or
// false in `usable` when the whole file is unreadable.
std::optional<ShopPack> readPack(const JsonValue& element, bool& usable) {
  // The order of the checks below decides how much is lost. A broken element or id condemns the
  // file, then an invalid id or unknown phase skips the pack, and the number types are looked at
  // last. A pack with the id "Bad" and the text "4" for `characters` is therefore skipped, while
  // the same text in a valid pack makes the file unreadable.
  if (!element.IsObject()) {
    usable = false;
    return std::nullopt;
  }
  const JsonValue* id = element.Find("id");
  if (id == nullptr || !(id->IsString() || id->IsNull())) {
    usable = false;
    return std::nullopt;
  }
  ShopPack pack;
  // A null id becomes empty text, which fails the id check below and skips the pack, whereas a
  // missing id has already spoiled the file.
  pack.Id = id->IsString() ? id->text : std::string();
  if (!common::PackShelf::ValidId(pack.Id)) return std::nullopt;
  const std::string* phaseWord = element.StringMember("phase");
  // A missing phase, one that is not text and an unknown word end alike: this pack is left out and
  // the others stay.
  auto phase = phaseWord ? ShopChannel::PhaseOf(*phaseWord) : std::nullopt;
  if (!phase) return std::nullopt;
  pack.Phase = *phase;
  // Numbers of the wrong JSON type spoil the whole file, not just the pack.
  const JsonValue* characters = element.Find("characters");
  const JsonValue* welcome = element.Find("welcomeUntil");
  // Null is not a number either, so `"characters": null` spoils the file, while leaving the member
  // out is fine.
  if ((characters != nullptr && !characters->IsNumber()) ||
      (welcome != nullptr && !welcome->IsNumber())) {
    usable = false;
    return std::nullopt;
  }
  const std::string* tier = element.StringMember("tier");
  // From here on odd values fall back to defaults instead of failing. Any tier but the exact word
  // "included" reads as paid, and a missing name shows the id.
  pack.Tier = tier && *tier == "included" ? PackTier::Included : PackTier::Paid;
  const std::string* name = element.StringMember("name");
  pack.Name = name ? *name : pack.Id;
  const std::string* description = element.StringMember("description");
  pack.Description = description ? *description : std::string();
  pack.IsNew = literalTrue(element, "isNew");
  pack.Owned = literalTrue(element, "owned");
  pack.CanRetry = literalTrue(element, "canRetry");
  pack.Back = literalTrue(element, "back");
  // A number such as 1.5, or one too large for 32 bits, passes the type check above but is not
  // taken over, so the count stays 0.
  if (characters != nullptr && characters->IsIntegral() && fitsInt32(characters->integral))
    pack.Characters = static_cast<std::int32_t>(characters->integral);
  const std::string* art = element.StringMember("art");
  pack.Art = !art                ? PackArt::None
             : *art == "full"    ? PackArt::Full
             : *art == "preview" ? PackArt::Preview
                                 : PackArt::None;
  if (const std::string* folder = element.StringMember("folder")) pack.Folder = *folder;
  // An instant outside years 1 to 9999 counts as none.
  if (welcome != nullptr && welcome->IsIntegral() && welcome->integral >= ShopChannel::kMinTime &&
      welcome->integral <= ShopChannel::kMaxTime)
    pack.WelcomeUntil = welcome->integral;
  return pack;
}

}  // namespace

// Scans the packs in order. The pointer refers into `Packs` and is valid until that vector is
// changed or destroyed.
const ShopPack* ShopSnapshot::operator[](std::string_view id) const {
  for (const auto& pack : Packs)
    if (pack.Id == id) return &pack;
  return nullptr;
}

// Carries over what describes a pack for display and leaves out its state, such as phase,
// ownership and folder. The row is filled by position, so the values must follow the member order
// of the catalogue's row type.
common::PackCatalogue ShopSnapshot::Catalogue() const {
  common::PackCatalogue catalogue;
  catalogue.Packs.reserve(Packs.size());
  for (const auto& p : Packs)
    catalogue.Packs.push_back({p.Id, p.Tier, p.Name, p.Description, p.IsNew, p.Characters});
  for (const auto& [code, text] : Price) catalogue.Prices.emplace(code, text);
  return catalogue;
}

// Packs without a folder have no entry.
std::map<std::string, std::string> ShopSnapshot::Overlay() const {
  // A pack listed twice keeps its first folder, as lookups by id do.
  std::map<std::string, std::string> overlay;
  for (const auto& p : Packs)
    if (p.Folder) overlay.emplace(p.Id, *p.Folder);
  return overlay;
}

// The other paths are built on this one. The separator is a forward slash on every platform.
std::string ShopChannel::Folder(const std::string& root) {
  return root + "/Shop";
}
std::string ShopChannel::StateFile(const std::string& root) {
  return Folder(root) + "/state.json";
}
std::string ShopChannel::CommandsFolder(const std::string& root) {
  return Folder(root) + "/Commands";
}
std::string ShopChannel::WindowFile(const std::string& root) {
  return Folder(root) + "/window.json";
}

// A value outside the enum gives "forSale" rather than reading past the table.
std::string_view ShopChannel::Name(PackPhase phase) {
  auto i = static_cast<std::size_t>(phase);
  return i < kPhaseWords.size() ? kPhaseWords[i] : kPhaseWords[0];
}

// The inverse of `Name`: the index of the word is the value of the phase. Case counts, so "Owned"
// finds nothing.
std::optional<PackPhase> ShopChannel::PhaseOf(std::string_view word) {
  for (std::size_t i = 0; i < kPhaseWords.size(); ++i)
    if (kPhaseWords[i] == word) return static_cast<PackPhase>(i);
  return std::nullopt;
}

std::string_view ShopChannel::Word(PackTier tier) {
  return tier == PackTier::Included ? "included" : "paid";
}

std::string_view ShopChannel::Word(PackArt art) {
  switch (art) {
    case PackArt::Preview:
      return "preview";
    case PackArt::Full:
      return "full";
    default:
      return "none";
  }
}

// `Send` uses this to refuse a verb before writing, and `ParseCommand` to refuse one it has read,
// so both sides accept the same set.
bool ShopChannel::KnownVerb(std::string_view verb) {
  for (auto v : kVerbs)
    if (v == verb) return true;
  return false;
}

// Of the known verbs, "refresh" alone can go without a pack. A new verb that acts on a pack must
// be added here as well as to `kVerbs`.
bool ShopChannel::NeedsPack(std::string_view verb) {
  return verb == "hire" || verb == "retry" || verb == "bringBack";
}

// The shared layout of the state, request and command files. It starts from the common writer
// options and changes just the indent and the colon; a value the writer cannot express throws.
std::string ShopChannel::Json(const std::function<void(base::Json& root)>& write) {
  base::Json root = base::Json::object();
  write(root);
  base::JsonWriteOptions options = common::CommonJson::WriterOptions();
  options.indent = 2;
  options.colon = ": ";
  return base::writeJsonOrThrow(root, options);
}

std::string ShopChannel::StateJson(const ShopSnapshot& snapshot) {
  return Json([&](base::Json& root) {
    // `ParseState` accepts exactly this number, so changing it here alone would make `WriteState`
    // refuse its own output.
    root["v"] = 1;
    root["serial"] = snapshot.Serial;
    root["island"] = base::Json::object();
    root["island"]["pid"] = snapshot.IslandPid;
    // Tick counts such as 639000000000000000 lie beyond 2^53, where a double can no longer hold
    // every integer, so this has to stay a 64-bit integer on the way through JSON.
    root["island"]["started"] = snapshot.IslandStarted;
    root["canHire"] = snapshot.CanHire;
    root["worn"] = snapshot.Worn ? base::Json(*snapshot.Worn) : base::Json(nullptr);
    base::Json price = base::Json::object();
    for (const auto& [code, text] : snapshot.Price) price[code] = text;
    root["price"] = std::move(price);
    base::Json packs = base::Json::array();
    for (const auto& pack : snapshot.Packs) packs.push_back(packJson(pack));
    root["packs"] = std::move(packs);
  });
}

base::Status ShopChannel::WriteState(const std::string& root, const ShopSnapshot& snapshot) {
  // The folder comes first, since the file is written inside it; if that fails, no write is tried.
  base::Status folder = CommandFolder::MakePrivate(Folder(root));
  if (!folder.ok()) return folder;
  // The settings program reads it back through `ParseState`: a state it
  // would refuse is not written, and the last one stands.
  return common::SmallFile::WriteReadable(StateFile(root), StateJson(snapshot),
                                          [](std::string_view bytes) -> base::Status {
                                            if (ParseState(bytes)) return base::okStatus();
                                            return base::Error{"not a shop state"};
                                          });
}

base::Status ShopChannel::WriteRequest(const std::string& root, const WindowRequest& request,
                                       Clock::time_point now) {
  base::Status folder = CommandFolder::MakePrivate(Folder(root));
  if (!folder.ok()) return folder;
  std::string bytes = Json([&](base::Json& o) {
    o["pane"] = request.Pane;
    if (request.Pack) o["pack"] = *request.Pack;
    // Any time other than 0 is kept as given, even an old one, and is judged when the request is
    // taken.
    o["issued"] = request.Issued != 0 ? request.Issued : unixMillis(now);
  });
  // There is a single window file, so a new request replaces one still waiting. The pane is not
  // checked here; `ParseRequest` turns down an unknown one.
  return common::SmallFile::WriteAtomic(WindowFile(root), bytes);
}

base::Expected<ShopCommand, std::string> ShopChannel::ParseCommand(std::string_view bytes,
                                                                   Clock::time_point now) {
  // `shop::Json` is the parsing type, not this class's `Json` function, which writes.
  auto parsed = shop::Json::Parse(bytes);
  if (!parsed) return std::string("not JSON");
  if (!parsed->IsObject()) return std::string("not a JSON object");
  const std::string* id = parsed->StringMember("id");
  const std::string* verb = parsed->StringMember("verb");
  if (!id || !verb || !KnownVerb(*verb)) return std::string("no id or no known verb");
  // A missing time counts as 0, the start of 1970. That lies within the allowed range, so the
  // command falls to the age check and is dropped silently.
  std::int64_t issued = parsed->Integer("issued").value_or(0);
  // The range check must precede the subtraction below, which could overflow for a time near the
  // limits of 64 bits.
  if (issued < kMinTime || issued > kMaxTime) return std::string("its time is not a time");
  // Exactly 120000 ms old is still accepted, 120001 ms is not. A time ahead of `now` gives a
  // negative age and passes. Since age is judged before the pack, a stale command with a bad pack
  // id is dropped silently too.
  if (unixMillis(now) - issued > std::chrono::milliseconds(kCommandLife).count())
    return std::string();  // stale: dropped without a word
  ShopCommand command{*id, *verb, std::nullopt, issued};
  // A pack that is present must be valid even for a verb that does not need one. A pack that is
  // not text, such as 5, counts as absent.
  if (const std::string* pack = parsed->StringMember("pack")) {
    if (!common::PackShelf::ValidId(*pack)) return *verb + " with an invalid pack id";
    command.Pack = *pack;
  } else if (NeedsPack(*verb)) {
    return *verb + " without a pack";
  }
  return command;
}

std::vector<ShopCommand> ShopChannel::Take(const std::string& root, Clock::time_point now,
                                           const LogLine& log) {
  std::vector<ShopCommand> commands;
  auto say = [&](const std::string& line) {
    // `log` may be empty, and calling an empty `std::function` throws.
    if (log) log(line);
  };
  for (const TakenFile& file : CommandFolder::TakeAll(CommandsFolder(root), kCommandLimit)) {
    // Files that vanished or could not be read are passed over silently; the remaining refusals
    // get a line with the file's name and the reason. Just the `Read` outcome goes on to be
    // parsed.
    switch (file.Result) {
      case TakenFile::Outcome::Read:
        break;
      case TakenFile::Outcome::Gone:
      case TakenFile::Outcome::Unreadable:
        continue;
      default:
        say("shop: a command file was skipped (" + file.Name + ": " +
            CommandFolder::Describe(file.Result) + ")");
        continue;
    }
    auto command = ParseCommand(file.Bytes, now);
    if (command) {
      commands.push_back(std::move(*command));
    } else if (!command.error().empty()) {
      say("shop: a command file was dropped (" + command.error() + ")");
    }
  }
  return commands;
}

// Version, island, packs and serial are required and their absence refuses the whole state. Price,
// `canHire` and `worn` are optional and fall back to defaults.
std::optional<ShopSnapshot> ShopChannel::ParseState(std::string_view bytes) {
  auto parsed = shop::Json::Parse(withoutMark(bytes));
  if (!parsed || !parsed->IsObject()) return std::nullopt;
  // An empty optional compares unequal to 1, so a missing version is refused as well.
  if (parsed->Integer("v") != 1) return std::nullopt;
  ShopSnapshot s;
  const JsonValue* island = parsed->Find("island");
  if (island == nullptr || !island->IsObject()) return std::nullopt;
  auto pid = island->Integer("pid");
  auto started = island->Integer("started");
  if (!pid || !fitsInt32(*pid) || !started) return std::nullopt;
  s.IslandPid = static_cast<std::int32_t>(*pid);
  s.IslandStarted = *started;
  if (const JsonValue* price = parsed->Find("price"); price != nullptr && price->IsObject())
    for (const auto& member : price->members) {
      // A price that is not text is skipped by itself. From "USD": "$0", "EUR": 2, "USD": "$1" the
      // list keeps one entry, USD with "$1".
      if (!member.value.IsString()) continue;
      // A code given twice keeps its first place and its last text.
      auto same = std::find_if(s.Price.begin(), s.Price.end(),
                               [&](const auto& entry) { return entry.first == member.name; });
      if (same != s.Price.end())
        same->second = member.value.text;
      else
        s.Price.emplace_back(member.name, member.value.text);
    }
  const JsonValue* packs = parsed->Find("packs");
  if (packs == nullptr || !packs->IsArray()) return std::nullopt;
  for (const auto& element : packs->items) {
    bool usable = true;
    auto pack = readPack(element, usable);
    // One element judged unusable gives up the packs already collected, whereas a merely skipped
    // one leaves `pack` empty and the loop goes on.
    if (!usable) return std::nullopt;
    if (pack) s.Packs.push_back(std::move(*pack));
  }
  auto serial = parsed->Integer("serial");
  if (!serial) return std::nullopt;
  s.Serial = *serial;
  s.CanHire = literalTrue(*parsed, "canHire");
  const std::string* worn = parsed->StringMember("worn");
  // None does not survive a round trip: it is written as null and comes back as "gradient".
  s.Worn = worn ? *worn : std::string("gradient");
  return s;
}

std::optional<ShopSnapshot> ShopChannel::ReadState(const std::string& root, const LogLine& log) {
  std::string bytes;
  common::SmallRead read = common::SmallFile::TryRead(StateFile(root), bytes);
  auto say = [&](const char* why) {
    if (log) log(std::string("shop: the state file was not read (") + why + ")");
  };
  switch (read) {
    case common::SmallRead::Read:
      break;
    case common::SmallRead::Missing:
      // A missing file is an ordinary state of affairs and is not logged.
      return std::nullopt;
    case common::SmallRead::TooLarge:
      say("larger than 1 MiB");
      return std::nullopt;
    case common::SmallRead::Blocked:
      say("unreadable");
      return std::nullopt;
  }
  auto snapshot = ParseState(bytes);
  // The temporary string lives until the end of the full expression, so the pointer from `c_str()`
  // is valid while `say` runs.
  if (!snapshot) say(("not a shop state, " + std::to_string(bytes.size()) + " bytes").c_str());
  return snapshot;
}

// Names sort by time because the ticks are padded to a fixed width, and `Take` works in name
// order. 2026-12-27T12:00:00Z is 639339696000000000 ticks, 18 digits, and becomes
// "0639339696000000000". Commands of the same tick sort by their ids.
std::string ShopChannel::CommandFileName(Clock::time_point now, std::string_view id) {
  auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
          now.time_since_epoch())
          .count() +
      base::kDotNetTicksUnixEpoch;
  // Room for the longest 64-bit number with its sign and the closing zero, 21 characters.
  char digits[24];
  std::snprintf(digits, sizeof digits, "%019lld", static_cast<long long>(ticks));
  return std::string(digits) + "-" + std::string(id) + ".json";
}

std::string ShopChannel::CommandJson(const ShopCommand& command) {
  return Json([&](base::Json& o) {
    o["id"] = command.Id;
    o["verb"] = command.Verb;
    if (command.Pack) o["pack"] = *command.Pack;
    o["issued"] = command.Issued;
  });
}

base::Expected<ShopCommand> ShopChannel::Send(const std::string& root, std::string_view verb,
                                              const std::optional<std::string>& pack,
                                              Clock::time_point now) {
  // An unknown verb is a mistake in the calling code, so it throws, while failures of the disk
  // come back as an error value.
  if (!KnownVerb(verb)) throw std::invalid_argument("unknown shop verb: " + std::string(verb));
  // The same `now` gives the issue time and the file name, so the two agree.
  ShopCommand command{RandomGuidHex(), std::string(verb), pack, unixMillis(now)};
  // The parent is made before the folder inside it, and the first failure ends the call before a
  // command is written.
  for (const auto& folder : {Folder(root), CommandsFolder(root)}) {
    base::Status made = CommandFolder::MakePrivate(folder);
    if (!made.ok()) return made.error();
  }
  base::Status written = common::SmallFile::WriteAtomic(
      CommandsFolder(root) + "/" + CommandFileName(now, command.Id), CommandJson(command));
  if (!written.ok()) return written.error();
  return command;
}

std::optional<WindowRequest> ShopChannel::ParseRequest(std::string_view bytes,
                                                       Clock::time_point now) {
  auto parsed = shop::Json::Parse(withoutMark(bytes));
  if (!parsed || !parsed->IsObject()) return std::nullopt;
  std::int64_t issued = parsed->Integer("issued").value_or(0);
  if (issued < kMinTime || issued > kMaxTime) return std::nullopt;
  // Exactly 60000 ms old still counts as fresh. The range check above keeps this subtraction from
  // overflowing.
  if (unixMillis(now) - issued > std::chrono::milliseconds(kRequestLife).count())
    return std::nullopt;
  const std::string* pane = parsed->StringMember("pane");
  if (!pane || !(*pane == "appearance" || *pane == "recruit" || *pane == "general"))
    return std::nullopt;
  WindowRequest request{*pane, std::nullopt, issued};
  // Unlike in a command, an invalid pack id does not spoil the request: the pane still opens,
  // without a pack.
  if (const std::string* pack = parsed->StringMember("pack");
      pack && common::PackShelf::ValidId(*pack))
    request.Pack = *pack;
  return request;
}

std::optional<WindowRequest> ShopChannel::TakeRequest(const std::string& root,
                                                      Clock::time_point now) {
  std::string bytes;
  const std::string path = WindowFile(root);
  // A file that could not be read is left where it is, since the removal comes after this return.
  if (common::SmallFile::TryRead(path, bytes) != common::SmallRead::Read) return std::nullopt;
  // Gone before it is looked at: a request is consumed once, usable or not.
  (void)common::FileAccess::System().Remove(path);
  return ParseRequest(bytes, now);
}

}  // namespace oskel::shop
