#pragma once
// A pack: one folder with a descriptor (pack.json), a catalogue of traced
// drawings (Traced-<id>.json) and one compressed performance per character,
// state and variant. Loading reads the two small JSON files only; each
// performance is opened when its clip plays.
//
// Pack folders come from outside (the shop installs them), so every name
// read from one is checked: the id must be a shelf identifier, and file
// names (textures, images) must be plain names that stay in the folder.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rig/character_state.h"
#include "rig/traced/rig_error.h"
#include "rig/traced/scene_records.h"

namespace oskel::rig {

using RigKind = traced::RigKind;

struct CharacterInfo {
  double Left = 0, Right = 1, Centre = 0.5, Top = 0, Foot = 1;  // fractions of the drawing box
  std::optional<double> Temperament;
  std::optional<std::string> Work;
  bool operator==(const CharacterInfo&) const = default;
};

struct PackWorkingSpec {
  std::optional<std::string> Carrier;
  std::vector<std::string> Pieces;
  std::vector<std::string> Orbiting;
  std::optional<std::string> Waiting;
  std::vector<std::string> Phrases;
  bool operator==(const PackWorkingSpec&) const = default;
};

class Pack {
 public:
  struct CatalogCharacter {
    std::string Name;
    std::map<std::string, int> States;                     // state word → variant count
    std::map<std::string, int> Signatures;                 // state word → signature variant
    std::optional<std::map<std::string, double>> Lengths;  // "think.2" → seconds
  };

  // Throws `RigError`; the invalid-data messages are part of the format.
  static std::shared_ptr<Pack> Load(const std::string& folder);

  int Wrap(int index) const;
  CharacterState Plays(CharacterState state) const;
  int FirstVariant(int index, CharacterState state) const;
  bool EveryCharacterHas(CharacterState state, int variant) const;
  // (found, seconds): from the catalogue, else from the performance file's
  // duration; every answer is kept, misses included.
  std::pair<bool, double> Length(int index, CharacterState state, int variant);
  // The file a character plays for a state; `seed` spreads the variants.
  std::string PerformanceFile(int index, CharacterState state, std::int32_t seed) const;
  std::string PerformanceName(int index, CharacterState state, int variant) const;
  // The last part of a path: how log lines name a pack's files.
  static std::string FileName(const std::string& path);

  // The full path of a plain file name inside the pack folder, or none for
  // a name that is empty, absolute, holds a separator or "..", or resolves
  // (through a link) outside the folder.
  std::optional<std::string> FileIn(const std::string& name) const;

  std::string Id;
  std::string Folder;
  RigKind Rig = RigKind::Gradient;
  double BodyFill = 1;
  bool GazeEyes = false;
  bool Preview = false;
  std::vector<CharacterInfo> Characters;
  std::vector<std::string> Textures;
  std::optional<PackWorkingSpec> Working;
  std::vector<CatalogCharacter> Catalog;

  // What the drawing check told of the poses (every drawing a character
  // plays but its first rest drawing): whether it has judged them, and the
  // files it refused, by name, with why. A character draws its rest drawing
  // in place of a pose refused, or of any pose while they are not judged
  // (its pack worn as soon as the rest drawings are), without trying the
  // pose's file. A pack loaded without the check has every pose judged and
  // none refused.
  bool PosesJudged = true;
  std::map<std::string, std::string> RefusedPoses;
  // Whether `file` (a path or a name) is a pose drawn as the rest drawing.
  bool DrawsAsRest(const std::string& file) const;

  // Performance files above this size are not read: a longer raw DEFLATE
  // stream inflates past the text a drawing may hold
  // (`traced::Performance::kInflateLimit`), unless it is padded out with
  // empty blocks.
  static constexpr std::size_t kPerformanceFileLimit = 4u * 1024 * 1024 + 64 * 1024;

 private:
  std::map<std::string, std::pair<bool, double>> lengthCache_;
};

}  // namespace oskel::rig
