/*
 * Loads a pack's descriptor and catalogue into one checked object and answers which performance
 * file a character plays and how long it lasts. Load reads pack.json first, because its id names
 * the catalogue file, then requires both to list equally many characters, so that one wrapped
 * index serves both lists. The lookups build on each other: Plays picks the state, the catalogue's
 * counts bound the variant, and PerformanceName spells the file. Malformed required data ends in a
 * RigError, while many optional fields of the wrong type are simply passed over.
 */
#include "rig/pack.h"

#include <cmath>
#include <functional>
#include <string_view>

#include "base/file_io.h"
#include "base/json.h"
#include "common/packs/pack_shelf.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/pack_read.h"
#include "rig/traced/performance.h"

namespace oskel::rig {

namespace {

using base::Json;
using Kind = RigError::Kind;

// The kind matters beyond the message: Length turns some kinds into "no length" and passes the
// others on.
[[noreturn]] void Fail(Kind kind, const std::string& message) {
  throw RigError(kind, message);
}

std::string ReadFile(const std::string& path, std::size_t limit) {
  auto bytes = base::readFileLimited(path, limit);
  if (!bytes) Fail(Kind::FileSystem, path + ": " + bytes.error().message);
  return std::move(*bytes);
}

// What a pack's descriptor or catalogue may keep once parsed, while it is
// read (it is let go once its records are taken): as much as a drawing's.
constexpr std::size_t kParsedShare = traced::Performance::kDocumentShare;

// The JSON file `name` of the pack in `folder`, read as every pack file is
// (`traced::PackRead`: charged, timed and looked at as it is read), with
// `repeated` told of a key written twice in one object.
Json ReadJson(const std::string& folder, const std::string& name, std::size_t limit,
              std::function<void(std::string_view, std::string_view)> repeated = {}) {
  try {
    // One read over its processor budget may be the machine's (a clock that
    // charged time slept): it is read again, and that read decides.
    for (int attempt = 0;; ++attempt) {
      try {
        // Each attempt makes its own PackRead, so the second isn't charged for what the first one
        // spent.
        traced::PackRead read(name, kParsedShare);
        const std::string text = read.File(folder + "/" + name, limit);
        auto parsed = read.Parse(text, common::PackShelf::kDepthLimit, repeated);
        if (!parsed) Fail(Kind::Parse, name + ": " + parsed.error().message);
        return std::move(*parsed);
      } catch (const BudgetError&) {
        // The first overrun is swallowed and the loop runs again; the second leaves the function.
        // Other errors aren't retried.
        if (attempt > 0) throw;
      }
    }
  } catch (const RoomHeldError&) {
    // No verdict on the pack, in the words the drawing check gives.
    throw RoomHeldError("cannot be drawn just now: the process's drawings hold the room " + name +
                        " needs");
  }
}

// The result refers into `o`, so `o` must outlive it. A key whose value is null counts as present;
// the caller judges its type.
const Json& Require(const Json& o, const char* key, const std::string& file) {
  auto it = o.find(key);
  if (it == o.end()) Fail(Kind::MissingKey, file + ": missing key '" + key + "'");
  return *it;
}

[[noreturn]] void WrongType(const std::string& file, const char* key, const Json& v) {
  Fail(Kind::WrongType, file + ": '" + key + "' is " + v.type_name());
}

// Lenient, for optional lists: a missing key or a value that isn't an array gives an empty list,
// and entries that aren't strings are dropped, so ["a", 3, "b"] gives "a" and "b".
std::vector<std::string> Names(const Json& o, const char* key) {
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  for (const Json& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::optional<std::string> OptionalText(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The catalogue, read with a watch for a state word written twice in a
// "states" or "signatures" object.
Json ReadCatalogue(const std::string& folder, const std::string& file) {
  std::string duplicate;
  // Repeats have to be caught during the parse, since the finished object holds one value per key.
  // Only the first is remembered, and it is reported after ReadJson returns, so a syntax error is
  // told before a repeat.
  Json doc = ReadJson(folder, file, common::PackShelf::kPerformanceCatalogueLimit,
                      [&](std::string_view under, std::string_view key) {
                        if (duplicate.empty() && (under == "states" || under == "signatures"))
                          duplicate = std::string(under) + " '" + std::string(key) + "'";
                      });
  if (!duplicate.empty()) Fail(Kind::DuplicateKey, file + ": " + duplicate + " written twice");
  return doc;
}

// Counts must be written as integers: 2 passes, 2.0 is refused. Zero and negative values are let
// through here; PerformanceFile refuses a state whose count is not above zero.
std::map<std::string, int> StateCounts(const Json& o, const char* key, const std::string& file) {
  std::map<std::string, int> out;
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (!it->is_number_integer())
      Fail(Kind::Format, file + ": " + key + " '" + it.key() + "' is not an integer");
    std::int64_t v = it->get<std::int64_t>();
    if (v < INT32_MIN || v > INT32_MAX)
      Fail(Kind::Format, file + ": " + key + " '" + it.key() + "' is out of range");
    out[it.key()] = static_cast<int>(v);
  }
  return out;
}

}  // namespace

std::shared_ptr<Pack> Pack::Load(const std::string& folder) {
  auto pack = std::make_shared<Pack>();
  pack->Folder = folder;
  const std::string pf = "pack.json";
  {
    // The block ends the parsed descriptor's life before the catalogue is read, so the two
    // documents aren't held at once. What is needed from it is copied into the pack.
    const Json parsed = ReadJson(folder, pf, common::PackShelf::kDescriptorLimit);
    const Json& d = parsed;
    if (!d.is_object()) Fail(Kind::WrongType, pf + ": not an object");

    const Json& id = Require(d, "id", pf);
    if (id.is_null()) Fail(Kind::InvalidData, "pack.json: id");
    if (!id.is_string()) WrongType(pf, "id", id);
    pack->Id = id.get<std::string>();
    // The id names files in the folder: only a shelf identifier may.
    if (!common::PackShelf::ValidId(pack->Id)) Fail(Kind::InvalidData, "pack.json: id");

    const Json& rig = Require(d, "rig", pf);
    if (!rig.is_string() && !rig.is_null()) WrongType(pf, "rig", rig);
    // A null rig becomes an empty word and fails below as an unknown rig, not as a wrong type.
    std::string word = rig.is_string() ? rig.get<std::string>() : "";
    if (word == "gradient")
      pack->Rig = RigKind::Gradient;
    else if (word == "face")
      pack->Rig = RigKind::Face;
    else if (word == "soft")
      pack->Rig = RigKind::Soft;
    else
      Fail(Kind::InvalidData, "pack.json: unknown rig '" + word + "'");

    const Json& fill = Require(d, "bodyFill", pf);
    if (!fill.is_number()) WrongType(pf, "bodyFill", fill);
    pack->BodyFill = fill.get<double>();
    if (!(pack->BodyFill > 0 && pack->BodyFill <= 1))
      Fail(Kind::InvalidData, "pack.json: bodyFill");

    auto gaze = d.find("gaze");
    pack->GazeEyes = gaze != d.end() && gaze->is_string() && gaze->get<std::string>() == "eyes";

    const Json& chars = Require(d, "characters", pf);
    if (!chars.is_array()) WrongType(pf, "characters", chars);
    for (const Json& c : chars) {
      if (!c.is_object()) Fail(Kind::WrongType, pf + ": a character is not an object");
      const Json& body = Require(c, "body", pf);
      if (!body.is_array()) WrongType(pf, "body", body);
      // Types are checked before the count, so a list that is both too short and holds a string is
      // reported as a wrong type. The five numbers are left, right, centre, top and foot, in that
      // order.
      for (const Json& b : body)
        if (!b.is_number()) WrongType(pf, "body", b);
      if (body.size() != 5) Fail(Kind::InvalidData, "pack.json: body");
      CharacterInfo info{body[0].get<double>(), body[1].get<double>(), body[2].get<double>(),
                         body[3].get<double>(), body[4].get<double>(), std::nullopt,
                         std::nullopt};
      // Refuses a box that is reversed or has no width or height. Centre isn't compared with the
      // sides.
      if (!(info.Right > info.Left) || !(info.Foot > info.Top))
        Fail(Kind::InvalidData, "pack.json: body");
      if (auto t = c.find("temperament"); t != c.end() && t->is_number())
        info.Temperament = t->get<double>();
      info.Work = OptionalText(c, "work");
      pack->Characters.push_back(std::move(info));
    }
    if (pack->Characters.empty()) Fail(Kind::InvalidData, "pack.json: no characters");

    if (auto w = d.find("working"); w != d.end() && w->is_object()) {
      PackWorkingSpec spec;
      spec.Carrier = OptionalText(*w, "carrier");
      spec.Pieces = Names(*w, "pieces");
      spec.Orbiting = Names(*w, "orbiting");
      spec.Waiting = OptionalText(*w, "waiting");
      spec.Phrases = Names(*w, "phrases");
      pack->Working = std::move(spec);
    }
  }

  // The id becomes part of a path here, which is why it had to pass ValidId first.
  const std::string cf = "Traced-" + pack->Id + ".json";
  Json cat = ReadCatalogue(folder, cf);
  if (!cat.is_object()) Fail(Kind::WrongType, cf + ": not an object");
  const Json& list = Require(cat, "characters", cf);
  if (!list.is_array()) WrongType(cf, "characters", list);
  for (const Json& c : list) {
    if (!c.is_object()) Fail(Kind::WrongType, cf + ": a drawing is not an object");
    CatalogCharacter entry;
    const Json& states = Require(c, "states", cf);
    if (!states.is_object()) WrongType(cf, "states", states);
    entry.States = StateCounts(states, "states", cf);
    // Signatures are optional, but once they are an object their values must pass the same integer
    // check as the states.
    if (auto s = c.find("signatures"); s != c.end() && s->is_object())
      entry.Signatures = StateCounts(*s, "signatures", cf);
    if (auto n = c.find("name"); n != c.end() && n->is_string()) entry.Name = n->get<std::string>();
    if (auto l = c.find("lengths"); l != c.end() && l->is_object()) {
      entry.Lengths.emplace();
      // Lengths that aren't finite and positive are dropped without an error; Length then finds no
      // entry and opens the performance file instead.
      for (auto it = l->begin(); it != l->end(); ++it)
        if (it->is_number() && std::isfinite(it->get<double>()) && it->get<double>() > 0)
          (*entry.Lengths)[it.key()] = it->get<double>();
    }
    pack->Catalog.push_back(std::move(entry));
  }
  // Wrap takes its range from Characters, yet its result indexes Catalog, so unequal sizes would
  // let lookups run past the end.
  if (pack->Catalog.size() != pack->Characters.size())
    Fail(Kind::InvalidData, pack->Id + ": catalogue lists " + std::to_string(pack->Catalog.size()) +
                                " drawings, descriptor " + std::to_string(pack->Characters.size()));
  auto preview = cat.find("preview");
  pack->Preview = preview != cat.end() && preview->is_boolean() && preview->get<bool>();
  if (auto t = cat.find("textures"); t != cat.end() && t->is_array()) {
    for (const Json& e : *t) {
      if (e.is_null()) {
        // A null keeps its place as an empty name, so the textures after it keep their positions
        // in the list.
        pack->Textures.push_back("");
        continue;
      }
      if (!e.is_string()) WrongType(cf, "textures", e);
      std::string name = e.get<std::string>();
      // A texture is a file of this pack: a name that points elsewhere is refused.
      if (!name.empty() && !pack->FileIn(name))
        Fail(Kind::InvalidData, cf + ": texture '" + name + "' is not a file of the pack");
      pack->Textures.push_back(std::move(name));
    }
  }
  return pack;
}

// Brings any index, negative ones too, into 0 to n - 1: with three characters, 4 gives 1 and -1
// gives 2. The second remainder is needed because C++ keeps the sign of the left operand. The pack
// must have a character, which Load makes sure of.
int Pack::Wrap(int index) const {
  int n = static_cast<int>(Characters.size());
  return ((index % n) + n) % n;
}

// A preview pack plays idle in place of every state but idle and done.
CharacterState Pack::Plays(CharacterState state) const {
  if (Preview && state != CharacterState::Idle && state != CharacterState::Done)
    return CharacterState::Idle;
  return state;
}

// A state without a signature gives variant 0. The catalogue's number is returned as it stands,
// not compared with the state's variant count.
int Pack::FirstVariant(int index, CharacterState state) const {
  const auto& sig = Catalog[static_cast<std::size_t>(Wrap(index))].Signatures;
  auto it = sig.find(std::string(StateName(state)));
  return it == sig.end() ? 0 : it->second;
}

// Variants count from 0, so a count of 2 covers variants 0 and 1 and the count must be greater
// than `variant`. The state is looked up as given, without the change Plays makes for previews.
bool Pack::EveryCharacterHas(CharacterState state, int variant) const {
  for (const auto& c : Catalog) {
    auto it = c.States.find(std::string(StateName(state)));
    if (it == c.States.end() || it->second <= variant) return false;
  }
  return true;
}

// For id "blobs", character 1, state think and variant 2 this gives
// "Traced-blobs-1-think-2.json.zlib". Neither the variant nor the file's existence is checked.
std::string Pack::PerformanceName(int index, CharacterState state, int variant) const {
  return "Traced-" + Id + "-" + std::to_string(Wrap(index)) + "-" + std::string(StateName(state)) +
         "-" + std::to_string(variant) + ".json.zlib";
}

std::pair<bool, double> Pack::Length(int index, CharacterState state, int variant) {
  int d = Wrap(index);
  std::string word(StateName(state));
  // Built from the wrapped index, so in a pack of three, characters 1 and 4 share one entry.
  std::string key = std::to_string(d) + "|" + word + "|" + std::to_string(variant);
  if (auto it = lengthCache_.find(key); it != lengthCache_.end()) return it->second;
  std::pair<bool, double> result{false, 0};
  const auto& lengths = Catalog[static_cast<std::size_t>(d)].Lengths;
  auto listed = lengths ? lengths->find(word + "." + std::to_string(variant))
                        : std::map<std::string, double>::const_iterator{};
  // `lengths` is tested first because without it `listed` is an empty iterator that must not be
  // compared or read.
  if (lengths && listed != lengths->end()) {
    result = {true, listed->second};
  } else {
    std::string path = Folder + "/" + PerformanceName(d, state, variant);
    if (base::fileExists(path)) {
      try {
        auto p = traced::KnownDrawings::Process().Read(ReadFile(path, kPerformanceFileLimit));
        // A duration of zero or less counts as not found, like a file that doesn't exist.
        if (p->Duration > 0) result = {true, p->Duration};
      } catch (const RigError& e) {
        switch (e.kind()) {
          case Kind::FileSystem:
          case Kind::Decompressor:
          case Kind::Parse:
          case Kind::InvalidData:
          case Kind::MissingKey:
            break;  // a broken file has no length
          default:
            // Any other kind leaves before the result is stored, so nothing is cached for it and
            // the next call tries again.
            throw;
        }
      }
    }
  }
  lengthCache_[key] = result;
  return result;
}

std::string Pack::PerformanceFile(int index, CharacterState state, std::int32_t seed) const {
  int d = Wrap(index);
  CharacterState s = Plays(state);
  const auto& states = Catalog[static_cast<std::size_t>(d)].States;
  auto it = states.find(std::string(StateName(s)));
  int n = it == states.end() ? 0 : it->second;
  if (n <= 0)
    Fail(Kind::InvalidData,
         Id + " #" + std::to_string(d) + " has no '" + std::string(StateName(s)) + "'");
  // The double remainder keeps negative seeds in range: with three variants, seed 5 gives 2 and
  // seed -1 also gives 2. A preview pack ignores the seed and plays the signature variant.
  int variant = Preview ? FirstVariant(d, s) : static_cast<int>(((seed % n) + n) % n);
  return Folder + "/" + PerformanceName(d, s, variant);
}

std::optional<std::string> Pack::FileIn(const std::string& name) const {
  return traced::FileInFolder(Folder, name);
}

// While the poses aren't judged this is true for any file, without a check that it is a pose at
// all. Afterwards the refused names decide, and they are compared without their folder.
bool Pack::DrawsAsRest(const std::string& file) const {
  return !PosesJudged || RefusedPoses.count(FileName(file)) > 0;
}

// A path without a slash is returned whole, so a bare name passes through unchanged; one that ends
// in a slash gives an empty name.
std::string Pack::FileName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace oskel::rig
