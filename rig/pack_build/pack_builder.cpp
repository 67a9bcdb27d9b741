/*
 * Turns a pack's descriptor, art.json and SVG sources into a folder the rig can load. Build merges
 * the defaults and clips of included files with the pack's own, paints the textures, then expands
 * the one template for each character's clips, compiles the result and writes it deflated. Two
 * values run through the whole build: digestInput gathers source text for the catalogue's hash,
 * and made gathers the names written, first to refuse repeated clips and at the end to decide
 * which old files go. The helpers throw at the first fault and return no status.
 */
#include "rig/pack_build/pack_builder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "rig/character_state.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/graphics.h"
#include "rig/pack_build/svg_compiler.h"
#include "rig/pack_build/svg_document.h"
#include "rig/pack_build/template_text.h"
#include "rig/traced/performance.h"
#include "rig/traced/traced_scene.h"

namespace oskel::rig::packbuild {

namespace {

namespace fs = std::filesystem;
using Json = base::Json;

constexpr std::size_t kSourceLimit = 4 * 1024 * 1024;

std::string Read(const std::string& path) {
  auto bytes = base::readFileLimited(path, kSourceLimit);
  if (!bytes) throw PackBuildError(path + ": " + bytes.error().message);
  return *bytes;
}

// Build outputs: a run that breaks off leaves no stamp, so the next build
// writes every file again; nothing here needs to reach the disk at once.
void Write(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing comes before the test because buffered bytes may reach the file only here, so a full
  // disk shows in the stream state after close. A failed open leaves the stream failed as well, so
  // the one test covers all the steps.
  out.close();
  if (!out) throw PackBuildError(path + ": could not be written");
}

// Parameters are kept as text whatever their JSON type, since the template pastes them into SVG.
// Numbers go through the same formatter as the body numbers; null, lists and objects throw.
std::string Text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return TemplateText::Number(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  throw PackBuildError("parameter values are strings or numbers, not " +
                       std::string(v.type_name()));
}

ParameterLayer Layer(const Json& object, const std::string& where) {
  ParameterLayer layer;
  // Callers pass null for an absent key, so leaving out "defaults" or "slots" means no parameters
  // and is no error.
  if (object.is_null()) return layer;
  if (!object.is_object()) throw PackBuildError(where + " is not an object");
  for (auto it = object.begin(); it != object.end(); ++it) layer[it.key()] = Text(it.value());
  return layer;
}

// One entry of "clips"; State and Variant together identify it within a character. Characters
// without a value means that every character has the clip, while an empty set means that none
// does.
struct Clip {
  std::string State;
  int Variant = 0;
  double Duration = 0;
  bool Once = false;
  std::string Name;
  std::optional<std::set<int>> Characters;
  ParameterLayer Slots;
};

std::vector<Clip> ReadClips(const Json& art, const std::string& where, int characters) {
  std::vector<Clip> clips;
  if (!art["clips"].is_array()) throw PackBuildError(where + ": clips is not a list");
  for (const Json& c : art["clips"]) {
    Clip clip;
    clip.State = c.value("state", "");
    std::string at = where + ": clip " + clip.State + "." + std::to_string(c.value("variant", -1));
    if (!ParseState(clip.State)) throw PackBuildError(at + ": not a state word");
    clip.Variant = c.value("variant", -1);
    clip.Duration = c.value("duration", 0.0);
    clip.Once = c.value("once", false);
    clip.Name = c.value("name", "");
    // An absent variant reads as -1 and an absent duration as 0, so both are refused here; exactly
    // 60 passes.
    if (clip.Variant < 0 || !(clip.Duration > 0) || clip.Duration > 60)
      throw PackBuildError(at + ": needs a variant and a duration of up to 60 s");
    if (c.contains("characters")) {
      // Engaged before the loop, so that "characters": [] stays an empty set and does not turn
      // into "all characters".
      clip.Characters.emplace();
      for (const Json& i : c["characters"]) {
        if (!i.is_number_integer() || i.get<int>() < 0 || i.get<int>() >= characters)
          throw PackBuildError(at + ": character index out of range");
        clip.Characters->insert(i.get<int>());
      }
    }
    clip.Slots = Layer(c.value("slots", Json()), at + " slots");
    clips.push_back(std::move(clip));
  }
  return clips;
}

// The descriptor gives five fractions of the view box in the order L, R, C, T, F; the rest is
// derived. With box 100, [0.1, 0.9, 0.5, 0.2, 0.8] gives L 10, R 90, W 80, H 60, MX 50 and MY 50.
// A list that is too short makes at() throw, which Build reports under the pack's id.
ParameterLayer BodyNumbers(const Json& character, double box) {
  const Json& body = character.at("body");
  double l = body.at(0).get<double>() * box, r = body.at(1).get<double>() * box,
         c = body.at(2).get<double>() * box;
  double t = body.at(3).get<double>() * box, f = body.at(4).get<double>() * box;
  auto n = TemplateText::Number;
  return {{"L", n(l)},           {"R", n(r)},     {"C", n(c)},     {"T", n(t)},
          {"F", n(f)},           {"W", n(r - l)}, {"H", n(f - t)}, {"MX", n((l + r) / 2)},
          {"MY", n((t + f) / 2)}};
}

// Paints a texture from its own SVG source with the rig, as a still.
void PaintTexture(const std::string& svg, int size, const std::string& outFolder,
                  const std::string& file) {
  SvgElement root = SvgDocument::Parse(svg);
  // A texture takes the same route as a clip: compiled, deflated, loaded, then drawn at time 0.
  // The clip details are fillers that the compiler copies into the document, which is not kept;
  // only the PNG is.
  ClipInfo info{file, 1, true, "", 0, "idle", 0};
  std::string text = base::writeJsonOrThrow(SvgCompiler::Compile(root, info));
  auto performance = traced::Performance::Load(traced::Performance::Deflate(text));
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  traced::SceneOptions options;
  options.Size = size;
  options.Scale = 1;
  options.Time = 0;
  auto scene = traced::TracedScene::Build(graphics, nullptr,
                                          traced::ScenePack{outFolder, traced::RigKind::Gradient},
                                          *performance, options);
  int w = static_cast<int>(std::ceil(scene->Size.X)),
      h = static_cast<int>(std::ceil(scene->Size.Y));
  auto pixels = gfx::CairoRenderer::Render(*scene->Visual, 0, w, h, 1);
  scene->Release();
  performance->Dispose();
  if (auto s = gfx::WritePng(pixels, outFolder + "/" + file); !s.ok())
    throw PackBuildError(file + ": " + s.error().message);
}

// The empty test must stay first, as name[0] is read at the end.
bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name != "." && name != ".." && name[0] != '.';
}

// A source path under the art root: relative, "/"-separated plain names.
std::string SourcePath(const std::string& root, const std::string& path, const std::string& where) {
  std::size_t at = 0;
  // Checks one segment per turn: "shared/dot.svg" gives "shared", then "dot.svg". A leading,
  // doubled or trailing slash makes an empty segment, so absolute paths are refused, and so is the
  // empty path that an absent "template" leaves.
  while (true) {
    std::size_t slash = path.find('/', at);
    if (!PlainName(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at)))
      throw PackBuildError(where + ": '" + path +
                           "' is not a path of plain names under the art folder");
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return root + "/" + path;
}

}  // namespace

PackBuildSummary PackBuilder::Build(const PackSources& sources, const std::string& outFolder) {
  const std::string where = sources.Id;
  try {
    std::string descriptorText = Read(sources.DescriptorFile);
    auto descriptor = base::parseJson(descriptorText);
    if (!descriptor || !descriptor->is_object())
      throw PackBuildError(sources.DescriptorFile + ": not a JSON object");
    // Output names are made from sources.Id, so a descriptor with another id is refused before
    // anything is written.
    if (descriptor->value("id", "") != sources.Id)
      throw PackBuildError(sources.DescriptorFile + ": id is not " + sources.Id);
    const Json& people = descriptor->at("characters");
    int count = static_cast<int>(people.size());

    std::string artFile = sources.ArtRoot + "/" + sources.Id + "/art.json";
    std::string artText = Read(artFile);
    auto artParsed = base::parseJson(artText);
    if (!artParsed || !artParsed->is_object())
      throw PackBuildError(artFile + ": not a JSON object");
    const Json& art = *artParsed;
    // The hash depends on the order of joining: descriptor, art.json, includes as listed,
    // template, texture sources. Any further source that is read must be added too, or a change to
    // it would leave sourceSHA256 as it was.
    std::string digestInput = descriptorText + artText;

    // Included files give defaults and clips first; the pack's own come after
    // and win.
    ParameterLayer defaults;
    std::vector<Clip> clips;
    // Only "defaults" and "clips" of an included file are used, so an include inside it has no
    // effect. Where two includes set the same default, the one listed later wins.
    for (const Json& include : art.value("include", Json::array())) {
      if (!include.is_string()) throw PackBuildError(artFile + ": include names files");
      std::string path = SourcePath(sources.ArtRoot, include.get<std::string>(), artFile);
      std::string text = Read(path);
      digestInput += text;
      auto parsed = base::parseJson(text);
      if (!parsed || !parsed->is_object()) throw PackBuildError(path + ": not a JSON object");
      for (auto& [k, v] : Layer(parsed->value("defaults", Json()), path + " defaults"))
        defaults[k] = v;
      if (parsed->contains("clips"))
        for (auto& c : ReadClips(*parsed, path, count)) clips.push_back(std::move(c));
    }
    for (auto& [k, v] : Layer(art.value("defaults", Json()), artFile + " defaults"))
      defaults[k] = v;
    // Clips are appended, not merged: one that repeats an included state and variant for the same
    // character is refused further down as listed twice.
    if (art.contains("clips"))
      for (auto& c : ReadClips(art, artFile, count)) clips.push_back(std::move(c));
    if (clips.empty()) throw PackBuildError(artFile + ": no clips");

    std::string templatePath = SourcePath(sources.ArtRoot, art.value("template", ""), artFile);
    std::string templateText = Read(templatePath);
    digestInput += templateText;
    // Taken from the merged defaults alone; a "box" set by a character or a clip does not change
    // the body numbers.
    double box = defaults.count("box") ? std::stod(defaults["box"]) : 100;
    const Json& characters =
        art.value("characters", Json()).is_array() ? art["characters"] : Json::array();
    // Characters are paired with the descriptor's by position, so the counts must agree before
    // either list is indexed. An absent "characters" counts as an empty list.
    if (static_cast<int>(characters.size()) != count)
      throw PackBuildError(artFile + ": " + std::to_string(characters.size()) +
                           " characters, the descriptor has " + std::to_string(count));

    fs::create_directories(outFolder);
    std::set<std::string> made;
    PackBuildSummary summary{sources.Id, count, 0, 0};

    Json textures = Json::array();
    for (const Json& t : art.value("textures", Json::array())) {
      std::string file = t.value("file", ""), source = t.value("template", "");
      int size = t.value("size", 0);
      if (!PlainName(file) || size < 1 || size > 1024)
        throw PackBuildError(
            artFile + ": a texture needs a plain file name, a template and a size of 1 to 1024");
      std::string svg = Read(SourcePath(sources.ArtRoot, source, artFile));
      digestInput += svg;
      ParameterLayer own = Layer(t.value("slots", Json()), artFile + " texture " + file);
      // The digest took the SVG before expansion, which is enough: the slots and defaults are
      // already in it through art.json and the includes. There is no character or body layer here,
      // so {{MX}} is known only if a slot or default supplies it.
      PaintTexture(TemplateText({&own, &defaults}).Expand(svg), size, outFolder, file);
      textures.push_back(file);
      made.insert(file);
      ++summary.Textures;
    }

    Json catalogue = Json::object();
    catalogue["version"] = descriptor->value("version", 1);
    catalogue["source"] = "resources/packs/" + sources.Id;
    catalogue["sourceSHA256"] = base::sha256Hex(digestInput);
    catalogue["textures"] = textures;
    Json drawings = Json::array();
    for (int index = 0; index < count; ++index) {
      ParameterLayer own = Layer(characters[static_cast<std::size_t>(index)],
                                 artFile + " character " + std::to_string(index));
      // Set after the character's parameters are read, so one named "index" is replaced.
      own["index"] = std::to_string(index);
      ParameterLayer body = BodyNumbers(people[static_cast<std::size_t>(index)], box);
      std::map<std::string, std::vector<int>> variants;
      Json lengths = Json::object();
      for (const Clip& clip : clips) {
        if (clip.Characters && !clip.Characters->count(index)) continue;
        std::string key = clip.State + "." + std::to_string(clip.Variant);
        std::string at = where + " #" + std::to_string(index) + " " + key;
        // A copy, since the same clip serves the next character; the three names set below replace
        // slots of the same name.
        ParameterLayer slots = clip.Slots;
        slots["state"] = clip.State;
        slots["variant"] = std::to_string(clip.Variant);
        slots["duration"] = TemplateText::Number(clip.Duration);
        std::string svg;
        try {
          svg = TemplateText({&slots, &own, &body, &defaults}).Expand(templateText);
        } catch (const TemplateError& e) {
          throw PackBuildError(at + ": " + e.what());
        }
        ClipInfo info{clip.Name.empty() ? key : clip.Name,
                      clip.Duration,
                      clip.Once,
                      sources.Id,
                      index,
                      clip.State,
                      clip.Variant};
        Json performance;
        try {
          performance = SvgCompiler::Compile(SvgDocument::Parse(svg), info);
        } catch (const SvgError& e) {
          throw PackBuildError(at + ": " + e.what());
        }
        std::string name = "Traced-" + sources.Id + "-" + std::to_string(index) + "-" + clip.State +
                           "-" + std::to_string(clip.Variant) + ".json.zlib";
        // Among clips, a repeated name means the same state and variant twice for this character.
        // Two entries for "think.1" with the character lists [0] and [1] give two names and pass.
        // Testing before the write keeps the first file from being overwritten.
        if (made.count(name)) throw PackBuildError(at + ": the clip is listed twice");
        Write(outFolder + "/" + name,
              traced::Performance::Deflate(base::writeJsonOrThrow(performance)));
        made.insert(name);
        variants[clip.State].push_back(clip.Variant);
        lengths[key] = clip.Duration;
        ++summary.Performances;
      }
      Json states = Json::object();
      for (int s = 0; s < kCharacterStates; ++s) {
        std::string word(StateName(static_cast<CharacterState>(s)));
        auto it = variants.find(word);
        if (it == variants.end())
          throw PackBuildError(where + " #" + std::to_string(index) + " has no " + word);
        // Sorting makes the order in art.json irrelevant. Repeats are already refused, so
        // comparing value with position finds any gap: 0, 2 fails at v = 1 with "not 0 to 1".
        // Because the run has no gaps, the catalogue can store just the count.
        std::sort(it->second.begin(), it->second.end());
        for (std::size_t v = 0; v < it->second.size(); ++v)
          if (it->second[v] != static_cast<int>(v))
            throw PackBuildError(where + " #" + std::to_string(index) + ": the " + word +
                                 " variants are not 0 to " + std::to_string(it->second.size() - 1));
        states[word] = static_cast<int>(it->second.size());
      }
      Json drawing = Json::object();
      drawing["name"] = own.count("name") ? own["name"] : sources.Id + " " + std::to_string(index);
      drawing["states"] = std::move(states);
      drawing["lengths"] = std::move(lengths);
      drawings.push_back(std::move(drawing));
    }
    catalogue["characters"] = std::move(drawings);

    // Reached only when every character has passed its checks. A failure before this point can
    // leave new performances beside an older pack.json and catalogue.
    Write(outFolder + "/pack.json", descriptorText);
    made.insert("pack.json");
    std::string catalogueName = "Traced-" + sources.Id + ".json";
    Write(outFolder + "/" + catalogueName,
          base::writeJsonOrThrow(catalogue, base::JsonWriteOptions::pretty()) + "\n");
    // The set must be complete before the sweep below: an output whose name is not inserted would
    // be deleted right after it was written.
    made.insert(catalogueName);

    // What an earlier build made and this one did not goes.
    for (const auto& entry : fs::directory_iterator(outFolder))
      if (entry.is_regular_file() && !made.count(entry.path().filename().string()))
        fs::remove(entry.path());
    return summary;
  } catch (const PackBuildError&) {
    // These already carry the file or clip at fault and pass unchanged; others, such as a JSON
    // type error or a failed stod, get the pack id put in front.
    throw;
  } catch (const std::exception& e) {
    throw PackBuildError(where + ": " + e.what());
  }
}

}  // namespace oskel::rig::packbuild
