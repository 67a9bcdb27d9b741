/*
 * Turns a character state into its word and back through one table indexed by the enum's value.
 */
#include "rig/character_state.h"

namespace oskel::rig {

namespace {
constexpr std::string_view kWords[kCharacterStates] = {"idle", "think", "read",  "edit",  "run",
                                                       "help", "done",  "dizzy", "asleep"};
}

// A value outside the enum, such as 9, gives "idle".
std::string_view StateName(CharacterState state) {
  int i = static_cast<int>(state);
  return i >= 0 && i < kCharacterStates ? kWords[i] : std::string_view("idle");
}

std::optional<CharacterState> ParseState(std::string_view text) {
  for (int i = 0; i < kCharacterStates; ++i)
    if (kWords[i] == text) return static_cast<CharacterState>(i);
  return std::nullopt;
}

}  // namespace oskel::rig
