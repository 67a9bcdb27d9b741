/*
 * Renders pointer kinds, hit targets and pointer events as one-line text, with events taking their
 * kind name from ToString and their coordinates from formatNumber.
 */
#include "island/logic/pointer_text.h"

#include "motion/vocabulary/geometry.h"

namespace oskel::island {

const char* ToString(PointerKind kind) {
  switch (kind) {
    case PointerKind::Enter:
      return "Enter";
    case PointerKind::Move:
      return "Move";
    case PointerKind::Leave:
      return "Leave";
    case PointerKind::Click:
      return "Click";
  }
  // Reached only by a value outside the enumerators, which then reads as Enter.
  return "Enter";
}

std::string ToText(const HitTarget& t) {
  return "HitTarget { Id = " + std::to_string(t.Id) + ", Bounds = " + t.Bounds.Text() +
         ", Hand = " + (t.Hand ? "True" : "False") + " }";
}

std::string ToText(const PointerEvent& e) {
  return std::string("PointerEvent { Kind = ") + ToString(e.Kind) +
         ", Id = " + std::to_string(e.Id) + ", X = " + motion::formatNumber(e.X) +
         ", Y = " + motion::formatNumber(e.Y) + " }";
}

}  // namespace oskel::island
