#pragma once
// The small enumerations of the stage's inputs, with their member names as
// the stage's journal prints them.

#include <string_view>

namespace oskel::motion {

// How much idle motion characters show.
enum class MotionLevel { Still = 0, Accents = 1, Full = 2 };
// Heads over both wings of the pill, or all of them in the left wing.
enum class Arrangement { BothSides = 0, LeftOnly = 1 };
enum class PointerTargetKind {
  None = 0,
  Character,
  Overflow,
  Middle,
  Panel,
  PanelTab,
  PanelTeam,
  PanelCharacter
};
enum class PanelPhase { Closed = 0, Opening, Open, Closing };
enum class PanelTab { List = 0, Stage, Hours };
// The state a character is animated in.
enum class RigState { Idle = 0, Think, Read, Edit, Run, Help, Done, Dizzy, Asleep };

std::string_view toString(MotionLevel value);
std::string_view toString(Arrangement value);
std::string_view toString(PointerTargetKind value);
std::string_view toString(PanelPhase value);
std::string_view toString(PanelTab value);
std::string_view toString(RigState value);

}  // namespace oskel::motion
