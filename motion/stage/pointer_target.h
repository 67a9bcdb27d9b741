#pragma once
// What the pointer is over: given to the stage director on every pointer move
// and click, and carried by every hit area of a stage frame.

#include <optional>
#include <string>

#include "motion/vocabulary/stage_enums.h"

namespace oskel::motion {

struct PointerTarget {
  PointerTargetKind Kind = PointerTargetKind::None;
  // Character: the team's id; PanelTeam: the row's team; PanelCharacter: its key.
  std::optional<std::string> Id;
  // A per-agent Character: the agent's key.
  std::optional<std::string> Agent;
  PanelTab Tab = PanelTab::List;  // for PanelTab

  static PointerTarget None() { return {}; }
  static PointerTarget Overflow() { return {PointerTargetKind::Overflow}; }
  static PointerTarget Middle() { return {PointerTargetKind::Middle}; }
  static PointerTarget Panel() { return {PointerTargetKind::Panel}; }

  bool operator==(const PointerTarget&) const = default;
  // "character …", "+n", "the middle", "the panel", "tab …", "row …",
  // "panel character …", or "nothing".
  std::string toString() const;
};

}  // namespace oskel::motion
