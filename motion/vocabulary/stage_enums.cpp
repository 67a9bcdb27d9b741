/*
 * Turns the stage's enumerations into text by using each value as an index into a table of names.
 * The toString overloads differ in their table and share enumNameOf for the lookup and its bounds
 * check.
 */
#include "motion/vocabulary/stage_enums.h"

#include <array>
#include <cstddef>

namespace oskel::motion {
namespace {

// A value outside the enumeration prints as the empty name.
template <typename E, std::size_t N>
std::string_view enumNameOf(E value, const std::array<std::string_view, N>& names) {
  // A negative value turns into a huge unsigned one, so the single comparison below rejects both
  // ends of the range.
  auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view{};
}

}  // namespace

std::string_view toString(MotionLevel value) {
  // Names stand in the order of the enumerator values, so Full = 2 reads names[2]. Inserting or
  // reordering an enumerator needs the same change here. The views point at string literals and
  // stay valid after the call.
  static constexpr std::array<std::string_view, 3> names{"Still", "Accents", "Full"};
  return enumNameOf(value, names);
}

std::string_view toString(Arrangement value) {
  static constexpr std::array<std::string_view, 2> names{"BothSides", "LeftOnly"};
  return enumNameOf(value, names);
}

std::string_view toString(PointerTargetKind value) {
  static constexpr std::array<std::string_view, 8> names{"None",      "Character",     "Overflow",
                                                         "Middle",    "Panel",         "PanelTab",
                                                         "PanelTeam", "PanelCharacter"};
  return enumNameOf(value, names);
}

std::string_view toString(PanelPhase value) {
  static constexpr std::array<std::string_view, 4> names{"Closed", "Opening", "Open", "Closing"};
  return enumNameOf(value, names);
}

std::string_view toString(PanelTab value) {
  static constexpr std::array<std::string_view, 3> names{"List", "Stage", "Hours"};
  return enumNameOf(value, names);
}

std::string_view toString(RigState value) {
  static constexpr std::array<std::string_view, 9> names{"Idle", "Think", "Read",  "Edit",  "Run",
                                                         "Help", "Done",  "Dizzy", "Asleep"};
  return enumNameOf(value, names);
}

}  // namespace oskel::motion
