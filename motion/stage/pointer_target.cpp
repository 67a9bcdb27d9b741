/*
 * Turns a pointer target into short English chosen by its kind; a missing id simply leaves the
 * fixed words alone.
 */
#include "motion/stage/pointer_target.h"

namespace oskel::motion {

std::string PointerTarget::toString() const {
  switch (Kind) {
    case PointerTargetKind::Character:
      // The agent's key wins over the team's id: Agent "a1" with Id "t1" reads "character a1".
      return "character " + Agent.value_or(Id.value_or(""));
    case PointerTargetKind::Overflow:
      return "+n";
    case PointerTargetKind::Middle:
      return "the middle";
    case PointerTargetKind::Panel:
      return "the panel";
    case PointerTargetKind::PanelTab:
      return "tab " + std::string(motion::toString(Tab));
    case PointerTargetKind::PanelTeam:
      return "row " + Id.value_or("");
    case PointerTargetKind::PanelCharacter:
      return "panel character " + Id.value_or("");
    case PointerTargetKind::None:
      break;
  }
  return "nothing";
}

}  // namespace oskel::motion
