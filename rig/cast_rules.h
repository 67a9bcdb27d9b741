#pragma once
// The rules that go with a worn pack, shared by the island and the settings
// program: which dress the settings ask for, which states a try-on may show,
// the words that name a state, and how the settings pages show characters.
// A state's own word is `StateName` (character_state.h).

#include <optional>
#include <string>

#include "common/settings/oskel_settings.h"
#include "rig/character.h"
#include "rig/character_state.h"

namespace oskel::rig {

// Which pack is worn, and whether it is the user's own or a try-on.
struct Dress {
  std::string PackId;
  bool Own = true;
  bool operator==(const Dress&) const = default;
  // "gradient (worn)", "soft (trying on: rest and cheer only)"
  std::string Text() const;
};

// How characters show on the settings pages: stills drawn by the island
// program, or live at a motion level.
struct PreviewMode {
  bool Stills = true;
  MotionLevel Motion = MotionLevel::Still;
  bool operator==(const PreviewMode&) const = default;
  std::string Text() const;
};

struct CastRules {
  static Dress DressFor(const common::OskelSettings& settings);
  // A try-on shows only resting and cheering.
  static bool Allowed(CharacterState state, bool allowAll);
  // `state` itself when allowed, else Idle.
  static CharacterState Guard(CharacterState state, bool allowAll);
  // " Working " reads Think; words outside the table give none.
  static std::optional<CharacterState> ParseState(const std::optional<std::string>& text);
  // "accents"/"resting": live with accents; "still"/"live": live and
  // still; anything else stills. Trimmed, any case.
  static PreviewMode PreviewModeFor(const std::optional<std::string>& text);
};

}  // namespace oskel::rig
