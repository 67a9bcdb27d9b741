/*
 * Reads settings.json into OskelSettings, writes it back and guards the file against being lost on
 * the way. Parse and Document are the two directions; members that Parse does not know travel
 * through Extra so that a save keeps them. Loads go through loadKeeping, which also copies an
 * unusable file aside. Update is the full cycle of lock, load, change and save, and it stops
 * before writing when the old content could not be read or kept. Save checks that its text can be
 * read back before it touches the file. Cache reloads only when the file's stamp changes.
 */
#include "common/settings/oskel_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>

#include "base/file_io.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "common/kernel/named_objects.h"
#include "common/state/state_root.h"

namespace oskel::common {
namespace {

// Names missing from this list are treated as foreign and go to Extra. A new setting needs an
// entry here as well as a line in Parse and one in Document.
constexpr std::array<const char*, 19> kKeys{
    "version",           "monitor",     "size",           "wings",       "glassClarity",
    "panelTransparency", "panelBoard",  "panelBoardMine", "edgeSurface", "edgeShape",
    "edgeShow",          "placements",  "pack",           "names",       "moments",
    "loginDecided",      "loginWanted", "tryOn",          "settingsPane"};

// Unsigned values are tested first because they count as integers too: 18446744073709551615 read
// as signed 64-bit would become -1 and pass the range check. Fractions, and numbers written like
// 3.0, give nothing.
std::optional<long long> int32Of(const base::Json& node) {
  if (node.is_number_unsigned()) {
    auto v = node.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return std::nullopt;
    return static_cast<long long>(v);
  }
  if (node.is_number_integer()) {
    auto v = node.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return v;
  }
  return std::nullopt;
}

// An empty string counts as absent, so callers keep their default for it just as for a wrong type.
std::optional<std::string> nonEmptyString(const base::Json& node) {
  if (!node.is_string() || node.get_ref<const std::string&>().empty()) return std::nullopt;
  return node.get<std::string>();
}

std::optional<bool> boolOf(const base::Json& node) {
  if (!node.is_boolean()) return std::nullopt;
  return node.get<bool>();
}

std::optional<double> numberOf(const base::Json& node) {
  if (!node.is_number()) return std::nullopt;
  return node.get<double>();
}

// Three decimals, half to even, and never "-0".
double roundedForFile(double value) {
  // 0.0625 becomes 62.5, rounds to the even 62 and is written as 0.062. Adding 0.0 turns a
  // negative zero into a plain one.
  return std::nearbyint(value * 1000.0) / 1000.0 + 0.0;
}

// The cap counts accepted entries, so a bad key or choice takes no room. Once the cap is reached,
// the remaining entries are not looked at.
std::vector<std::pair<std::string, PlaceChoice>> readPlacements(const base::Json& node) {
  std::vector<std::pair<std::string, PlaceChoice>> out;
  if (!node.is_object()) return out;
  for (auto it = node.begin(); it != node.end() && out.size() < OskelSettings::kMaxPlacements;
       ++it) {
    const std::string& key = it.key();
    // The key's length is counted in UTF-16 units, not bytes: a character beyond the basic plane
    // counts as two.
    if (key.empty() || base::utf16Length(key) > OskelSettings::kMaxDisplayKeyLength) continue;
    auto choice = PlaceChoice::Parse(it.value());
    if (!choice) continue;
    out.emplace_back(key, *choice);
  }
  return out;
}

// Shared by saving, the dry run and the measuring of members. They have to agree, or the sizes
// reported would not be those of the file.
base::JsonWriteOptions fileOptions() {
  base::JsonWriteOptions options = base::JsonWriteOptions::pretty(2, ": ");
  options.newline = "\r\n";
  options.escapeBeyondBmp = true;
  return options;
}

bool isKnownKey(std::string_view name) {
  return std::find(kKeys.begin(), kKeys.end(), name) != kKeys.end();
}

// The largest member of a file that would be written as `bytes`: each member
// is measured as its own lines in the file, written alone at the same depth.
// Only a refused save pays for it. Each member is lent to the measure and
// given back, not copied.
OskelSettings::Refusal refusalOf(base::Json& document, std::size_t bytes) {
  OskelSettings::Refusal refusal;
  refusal.Bytes = bytes;
  const base::JsonWriteOptions options = fileOptions();
  // "{", a line end, the member's lines, a line end and "}".
  const std::size_t frame = 2 + 2 * options.newline.size();
  for (auto it = document.begin(); it != document.end(); ++it) {
    base::Json alone = base::Json::object();
    base::Json& lent = alone[it.key()];
    // The value is moved out and back under an unchanged key, so the iterator stays valid and the
    // document ends up as it began.
    lent = std::move(it.value());
    // With CRLF the frame is 2 + 2 * 2 = 6 bytes. A lone "names": true takes 21 bytes with its
    // two-space indent, so 15 are counted for the member.
    const std::size_t written = base::writeJsonOrThrow(alone, options).size() - frame;
    it.value() = std::move(lent);
    // On a tie the earlier member stays.
    if (written <= refusal.LargestBytes) continue;
    refusal.Largest = it.key();
    refusal.LargestBytes = written;
    refusal.Known = isKnownKey(it.key());
  }
  return refusal;
}

// What the log says of a refused save's cause, after the refusal itself.
std::string causeLine(const OskelSettings::Refusal& cause) {
  // Without a named member there is nothing to advise, and the refusal stands alone.
  if (cause.Largest.empty()) return "";
  std::string line = "; its largest member is ";
  if (cause.Known) line += "the setting ";
  line += "\"" + cause.LargestShown() + "\" (" + std::to_string(cause.LargestBytes) +
          " bytes as written)";
  line += cause.Known ? ": taking it out of the file (it then has its default)"
                      : ", which the settings do not use: taking it out of the file";
  return line + ", or moving the file away to start afresh, lets the settings be saved again";
}

}  // namespace

// The key comes from the user's file and goes into a log line, so it is shown in its JSON escaped
// form: a line break appears as \n and cannot split the line. The outer quotes are cut off, and an
// ellipsis marks a name longer than 40 graphemes.
std::string OskelSettings::Refusal::LargestShown() const {
  constexpr std::size_t kShown = 40;
  std::string escaped = base::writeJsonOrThrow(base::Json(Largest));
  std::string_view inside = std::string_view(escaped).substr(1, escaped.size() - 2);
  std::string_view head = base::prefixGraphemes(inside, kShown);
  return head.size() == inside.size() ? std::string(inside) : std::string(head) + "\u2026";
}

// Fails only when the text is not JSON within the limits or its root is not an object. A member of
// the wrong type or with an unknown word does not fail the file; that setting alone falls back.
base::Expected<OskelSettings> OskelSettings::Parse(std::string_view text) {
  // Text decoded from UTF-16 can be half again as long as the file's cap.
  // A settings file keeps about six times its text.
  auto parsed = base::parseJson(base::withoutCommentsAndTrailingCommas(text),
                                base::JsonLimits{4 * SmallFile::kLimit, kMaxDepth, kMaxKept});
  if (!parsed.ok()) return parsed.error();
  const base::Json& root = *parsed;
  if (!root.is_object()) return base::Error{"settings.json is not an object"};

  OskelSettings s;
  // Gives a pointer into the parsed tree, or null for an absent member, which leaves the field at
  // its default.
  auto member = [&](const char* key) -> const base::Json* {
    auto it = root.find(key);
    return it == root.end() ? nullptr : &*it;
  };
  // A version that is no 32-bit integer becomes 0, which Document raises to 1 on writing.
  if (auto* n = member("version")) s.version = static_cast<int>(int32Of(*n).value_or(0));
  if (auto* n = member("monitor")) s.monitor = nonEmptyString(*n).value_or(s.monitor);
  // Unlike its neighbours, this passes a missing integer on to Normalize, which picks the size for
  // bad input too.
  if (auto* n = member("size")) s.size = IslandSize::Normalize(int32Of(*n));
  if (auto* n = member("wings"); n && n->is_string()) {
    s.wings = IslandSurfaces::Parse(n->get_ref<const std::string&>()).value_or(s.wings);
  }
  if (auto* n = member("glassClarity"); n && n->is_number())
    s.glassClarity = IslandSurfaces::Clarity(numberOf(*n));
  if (auto* n = member("panelTransparency"); n && n->is_number()) {
    s.panelTransparency = PanelTransparencyOf(numberOf(*n));
  }
  // Read gives no value for something that is not a board, and the setting is then unset, not kept
  // from a default.
  if (auto* n = member("panelBoard")) s.panelBoard = BoardStyle::Read(*n);
  if (auto* n = member("panelBoardMine")) s.panelBoardMine = BoardStyle::Read(*n);
  if (auto* n = member("edgeSurface"); n && n->is_string()) {
    s.edgeSurface = IslandSurfaces::Parse(n->get_ref<const std::string&>()).value_or(s.edgeSurface);
  }
  if (auto* n = member("edgeShape"); n && n->is_string()) {
    s.edgeShape = EdgeLooks::ParseShape(n->get_ref<const std::string&>()).value_or(s.edgeShape);
  }
  if (auto* n = member("edgeShow"); n && n->is_string()) {
    s.edgeShow = EdgeLooks::ParseShow(n->get_ref<const std::string&>()).value_or(s.edgeShow);
  }
  if (auto* n = member("placements")) s.placements = readPlacements(*n);
  if (auto* n = member("pack")) s.pack = nonEmptyString(*n).value_or(s.pack);
  if (auto* n = member("names")) s.names = boolOf(*n).value_or(s.names);
  if (auto* n = member("moments")) s.moments = boolOf(*n).value_or(s.moments);
  if (auto* n = member("loginDecided")) s.loginDecided = boolOf(*n).value_or(s.loginDecided);
  // Stays optional: unset differs from false, and Document writes it only when it is set.
  if (auto* n = member("loginWanted")) s.loginWanted = boolOf(*n);
  if (auto* n = member("tryOn")) s.tryOn = nonEmptyString(*n);
  if (auto* n = member("settingsPane");
      n && n->is_string() && WindowPages::IsSettingsPane(n->get_ref<const std::string&>())) {
    s.settingsPane = n->get<std::string>();
  }
  // Unknown members are kept as they are, so saving does not strip what another program stored in
  // the file.
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!isKnownKey(it.key())) s.Extra[it.key()] = it.value();
  }
  return s;
}

// Builds the file's content from the fields. Ranges are enforced again here, since fields can be
// changed after Parse. Unset optionals and an empty placement list are left out, not written as
// null.
base::Json OskelSettings::Document() const {
  base::Json out = base::Json::object();
  out["version"] = std::max(version, 1);
  out["monitor"] = monitor;
  out["size"] = IslandSize::Normalize(size);
  out["wings"] = IslandSurfaces::Word(wings);
  out["glassClarity"] = roundedForFile(IslandSurfaces::Clarity(glassClarity));
  out["panelTransparency"] = roundedForFile(PanelTransparencyOf(panelTransparency));
  if (panelBoard) out["panelBoard"] = BoardStyle::ToJson(*panelBoard);
  if (panelBoardMine) out["panelBoardMine"] = BoardStyle::ToJson(*panelBoardMine);
  out["edgeSurface"] = IslandSurfaces::Word(edgeSurface);
  out["edgeShape"] = EdgeLooks::Word(edgeShape);
  out["edgeShow"] = EdgeLooks::Word(edgeShow);
  if (!placements.empty()) {
    base::Json places = base::Json::object();
    for (const auto& [key, choice] : placements) places[key] = choice.ToJson();
    out["placements"] = std::move(places);
  }
  out["pack"] = pack;
  out["names"] = names;
  out["moments"] = moments;
  out["loginDecided"] = loginDecided;
  if (loginWanted) out["loginWanted"] = *loginWanted;
  if (tryOn) out["tryOn"] = *tryOn;
  if (settingsPane) out["settingsPane"] = *settingsPane;
  if (Extra.is_object()) {
    for (auto it = Extra.begin(); it != Extra.end(); ++it) {
      // Runs after the settings are in place, so a setting already written wins over an entry of
      // the same name in Extra.
      if (!out.contains(it.key())) out[it.key()] = it.value();
    }
  }
  return out;
}

std::string OskelSettings::ToJson() const {
  return base::writeJsonOrThrow(Document(), fileOptions());
}

namespace {

// Load, telling also whether an unusable file's bytes are safe aside: copied
// now, or the same bytes kept by an earlier load; and, when `problem` is
// given, why the defaults stand in for the file.
OskelSettings loadKeeping(const std::string& stateRoot, SmallRead& outcome, bool& unusableKept,
                          FileAccess& files,
                          std::optional<OskelSettings::LoadProblem>* problem = nullptr) {
  const std::string path = stateRoot + "/" + OskelSettings::kFileName;
  const std::string aside = stateRoot + "/" + OskelSettings::kUnreadableName;
  // Does nothing when the caller asked for no explanation. The path is put in front here, so each
  // reason starts with a space.
  const auto say = [&](bool unusable, const std::string& why) {
    if (problem) *problem = OskelSettings::LoadProblem{unusable, path + why};
  };
  // True unless an unusable file is found that could not be kept. A missing or blocked file leaves
  // it true, so callers must look at the outcome as well.
  unusableKept = true;
  // A link may point anywhere: it is neither read nor written over.
  if (files.IsLink(path)) {
    outcome = SmallRead::Blocked;
    say(false,
        " could not be read: it is a link, which is neither followed nor written over; the "
        "defaults are used");
    return OskelSettings{};
  }
  std::string bytes;
  outcome = SmallFile::TryRead(path, bytes, files);
  // No file is the normal first start: defaults, and no problem reported.
  if (outcome == SmallRead::Missing) return OskelSettings{};
  if (outcome == SmallRead::Blocked) {
    if (problem) {
      // The kind is looked up after the failed read and only for the message. The file may have
      // gone in between, so missing and unknown share the general wording.
      const base::FileKind kind = base::fileKindAt(path);
      // Anything but a file (a FIFO, a folder, a device) is never opened.
      if (kind != base::FileKind::file && kind != base::FileKind::missing &&
          kind != base::FileKind::unknown)
        say(false, " could not be read: it is " + std::string(base::describeFileKind(kind)) +
                       "; the defaults are used");
      else
        say(false,
            " is there but could not be read (held or denied through every retry); the "
            "defaults are used");
    }
    return OskelSettings{};
  }
  std::string why;
  if (outcome == SmallRead::Read) {
    auto parsed = OskelSettings::Parse(SmallFile::Text(bytes));
    if (parsed.ok()) return std::move(parsed).value();
  } else {
    why = " it is larger than any settings file (over " + std::to_string(SmallFile::kLimit) +
          " bytes);";
  }
  // Keep the first unusable version for the user; the copy is made only
  // where no file of that name exists, so an earlier one is never replaced.
  if (files.CopyNew(path, aside).answer == FileAnswer::Done) {
    say(true, " could not be read:" + why + " kept as " + aside + "; the defaults are used");
    return OskelSettings{};
  }
  // The copy was not made, often because an earlier one exists. Loading the same broken file twice
  // ends here: the bytes match, so it counts as kept. If either file cannot be read in full within
  // the limit, or they differ, it does not.
  auto whole = files.ReadWhole(path, 64 * SmallFile::kLimit);
  auto kept = files.ReadWhole(aside, 64 * SmallFile::kLimit);
  unusableKept = whole.answer == FileAnswer::Done && kept.answer == FileAnswer::Done &&
                 whole.bytes == kept.bytes;
  // The three messages separate a copy that is already there, a copy that could not be made, and a
  // name taken by other content.
  if (unusableKept)
    say(true, " could not be read:" + why + " kept as " + aside + "; the defaults are used");
  else if (kept.answer == FileAnswer::Missing)
    say(true, " could not be read:" + why + " it could not be kept as " + aside +
                  ", so it is not written over; the defaults are used");
  else
    say(true, " could not be read:" + why + " " + aside +
                  " holds an earlier unreadable version, so this one is not written over; the "
                  "defaults are used");
  return OskelSettings{};
}

}  // namespace

OskelSettings OskelSettings::Load(const std::string& stateRoot, SmallRead& outcome,
                                  FileAccess& files) {
  // The flag matters only to Update and is dropped here. Even a plain load can create the copy of
  // an unusable file.
  bool kept = true;
  return loadKeeping(stateRoot, outcome, kept, files);
}

OskelSettings OskelSettings::Load(const std::string& stateRoot, SmallRead& outcome,
                                  std::optional<LoadProblem>& problem, FileAccess& files) {
  bool kept = true;
  // Clears what an earlier call left, since loadKeeping sets a problem only when there is one.
  problem.reset();
  return loadKeeping(stateRoot, outcome, kept, files, &problem);
}

namespace {

// Written in this program's form the file can grow past what both programs
// read (indents and CRLF on a compact file): such a file would be set aside
// at the next load and the defaults used, so it is never written and the
// user's file stays.
std::optional<OskelSettings::SaveError> refusalOfText(const std::string& path, base::Json& document,
                                                      const std::string& text) {
  // Uses the same decoding and Parse as a load, so a text that passes is one the next load
  // accepts.
  const auto readsBack = [](std::string_view bytes) -> base::Status {
    auto parsed = OskelSettings::Parse(SmallFile::Text(bytes));
    if (!parsed.ok()) return parsed.error();
    return base::okStatus();
  };
  auto why = SmallFile::Refusal(text, readsBack);
  if (!why) return std::nullopt;
  // Measuring writes each member once more, so it waits until the refusal is certain.
  OskelSettings::Refusal cause = refusalOf(document, text.size());
  return OskelSettings::SaveError{SmallFile::RefusedWrite(path, *why) + causeLine(cause), true,
                                  cause};
}

}  // namespace

// A dry run of Save's check: it builds the same text and gives the same refusal without writing a
// file.
std::optional<OskelSettings::SaveError> OskelSettings::Refused(const std::string& stateRoot) const {
  base::Json document = Document();
  return refusalOfText(stateRoot + "/" + kFileName, document,
                       base::writeJsonOrThrow(document, fileOptions()));
}

// Takes no lock itself. A caller that loaded the settings earlier can overwrite a change made
// since; Update exists for that case.
base::Expected<std::monostate, OskelSettings::SaveError> OskelSettings::Save(
    const std::string& stateRoot, FileAccess& files) const {
  const std::string path = stateRoot + "/" + kFileName;
  // Kept as a local copy that can be changed, because measuring a refused save moves members out
  // for a moment.
  base::Json document = Document();
  const std::string text = base::writeJsonOrThrow(document, fileOptions());
  if (auto refused = refusalOfText(path, document, text)) return *refused;
  base::Status written = SmallFile::WriteAtomic(path, text, files);
  if (!written.ok()) return SaveError{written.error().message};
  return std::monostate{};
}

// Changes the file as it is now, not as the caller last saw it. Each early return leaves
// settings.json as it was.
base::Expected<OskelSettings, OskelSettings::SaveError> OskelSettings::Update(
    const std::string& stateRoot, const std::function<void(OskelSettings&)>& change,
    FileAccess& files) {
  // The lock is taken before the load and covers the save. Otherwise two programs could load the
  // same version, and the later save would undo the earlier change.
  auto mutex = NamedMutex::Open(MutexName(stateRoot));
  if (!mutex.ok())
    return SaveError{"cannot open the settings lock (" + mutex.error().message +
                     "); nothing was written"};
  // The wait is limited, so a program that holds the lock too long leads to an error and not to a
  // hang.
  if (!mutex->Wait(kLockWait)) {
    return SaveError{"settings.json is being changed by another program; nothing was written"};
  }
  SmallRead outcome = SmallRead::Missing;
  bool unusableKept = true;
  OskelSettings settings = loadKeeping(stateRoot, outcome, unusableKept, files);
  // The settings in hand are defaults at this point, and saving them would wipe a file that merely
  // could not be read. A missing file passes: defaults plus the change become the new file.
  if (outcome == SmallRead::Blocked) {
    return SaveError{"settings.json is there but could not be read; nothing was written"};
  }
  // An unusable file is replaced only once its bytes are safe aside.
  if (!unusableKept) {
    return SaveError{
        "settings.json is unusable and settings.unreadable.json holds an earlier version; nothing "
        "was written"};
  }
  // Runs with the lock held, so a slow change makes other programs wait and perhaps give up.
  change(settings);
  auto saved = settings.Save(stateRoot, files);
  if (!saved.ok()) return saved.error();
  // Save is const and wrote at least 1 through Document. This makes the returned settings agree
  // with the file.
  settings.version = std::max(settings.version, 1);
  return settings;
}

// Each program that changes the file has to derive the name in this same way, or they would hold
// different locks and not exclude one another.
std::string OskelSettings::MutexName(const std::string& stateRoot) {
  return StateRoot::InstanceName(StateRoot::FullPath(stateRoot), "settings-file");
}

// A display without an entry gets a default PlaceChoice, so callers cannot tell it from one that
// was set to the default.
PlaceChoice OskelSettings::PlaceFor(std::string_view displayKey) const {
  for (const auto& [key, choice] : placements) {
    if (key == displayKey) return choice;
  }
  return PlaceChoice{};
}

// The old entry is removed and the new one put at the end, so the front holds the one set longest
// ago and goes first when the cap is passed. Setting a in a, b, c gives b, c, a, and b is next to
// go.
void OskelSettings::SetPlace(std::string_view displayKey, PlaceChoice choice) {
  std::erase_if(placements, [&](const auto& entry) { return entry.first == displayKey; });
  placements.emplace_back(std::string(displayKey), choice);
  while (placements.size() > kMaxPlacements) placements.erase(placements.begin());
}

OskelSettings::Stamp OskelSettings::StampOf(const std::string& stateRoot) {
  const std::string path = stateRoot + "/" + kFileName;
  std::error_code ec;
  Stamp stamp;
  // The error_code forms do not throw. If the size cannot be read, the stamp stays as constructed;
  // if only the time fails, it still has the length.
  auto size = std::filesystem::file_size(path, ec);
  if (!ec) {
    stamp.Length = static_cast<std::int64_t>(size);
    auto time = std::filesystem::last_write_time(path, ec);
    if (!ec) stamp.Written = time.time_since_epoch().count();
  }
  return stamp;
}

OskelSettings OskelSettings::Cache::Current() {
  // Taken before the load on purpose. If the file changes between the two, the older stamp is
  // remembered and the next call sees a difference and reloads; taken afterwards, it could hide
  // that change for good.
  const Stamp now = StampOf(Folder);
  std::lock_guard<std::mutex> g(Gate);
  if (!Value || !Stamped || now != Seen) {
    SmallRead outcome = SmallRead::Missing;
    Value = Load(Folder, outcome);
    // After a blocked load the value is the defaults, and no stamp is trusted, so the next call
    // tries again even if the file has not changed.
    Stamped = outcome != SmallRead::Blocked;
    Seen = Stamped ? now : Stamp{0, 0};
    ++LoadCount;
  }
  // Returns a copy made under the lock, so the caller's settings do not change when another thread
  // reloads.
  return *Value;
}

int OskelSettings::Cache::Loads() const {
  // The count is raised under the same lock in Current.
  std::lock_guard<std::mutex> g(Gate);
  return LoadCount;
}

// Keeps the value within 0 to 1: -0.2 gives 0 and 1.7 gives 1. Infinity fails the first test and
// so gives 0, not 1, as do NaN and no value.
double OskelSettings::PanelTransparencyOf(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value < 0) return 0;
  if (*value > 1) return 1;
  return *value;
}

}  // namespace oskel::common
