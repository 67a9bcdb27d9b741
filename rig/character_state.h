#pragma once
// What a character is doing; its lower-case word keys pack catalogues and
// names performance files. The stage's pose has the same members in the
// same order.

#include <optional>
#include <string_view>

namespace oskel::rig {

enum class CharacterState { Idle = 0, Think, Read, Edit, Run, Help, Done, Dizzy, Asleep };
inline constexpr int kCharacterStates = 9;

// "idle", "think", ... "asleep".
std::string_view StateName(CharacterState state);
// The state whose word is exactly `text` (case-sensitive); no synonyms.
std::optional<CharacterState> ParseState(std::string_view text);

}  // namespace oskel::rig
