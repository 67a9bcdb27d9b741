/*
 * Compares the target under the pointer with Current and reports the difference as events;
 * Pressed, set from outside, lasts only while the pointer stays on one target.
 */
#include "island/logic/pointer_tracker.h"

namespace oskel::island {

PointerTracker::Events PointerTracker::Move(Target target, double x, double y) {
  Events out;
  if (target != Current) {
    if (Current) out.push_back({PointerKind::Leave, *Current, x, y});
    Current = target;
    if (target) out.push_back({PointerKind::Enter, *target, x, y});
    // Coming back before the release therefore gives no click.
    Pressed.reset();
  } else if (target) {
    out.push_back({PointerKind::Move, *target, x, y});
  }
  return out;
}

PointerTracker::Events PointerTracker::Up(Target target, double x, double y) {
  Events out;
  if (target && Pressed && *target == *Pressed) out.push_back({PointerKind::Click, *target, x, y});
  // Cleared even without a click, so one press cannot count twice.
  Pressed.reset();
  return out;
}

PointerTracker::Events PointerTracker::Leave() {
  Events out;
  // No position is known here, so the event carries zeros.
  if (Current) out.push_back({PointerKind::Leave, *Current, 0, 0});
  Current.reset();
  Pressed.reset();
  return out;
}

PointerTracker::Events PointerTracker::Recheck(Target target, double x, double y) {
  if (target != Current) return Move(target, x, y);
  return {};
}

PointerTracker::Events PointerTracker::Retarget(const std::vector<HitTarget>& targets) {
  if (!Current) return {};
  for (const auto& t : targets)
    if (t.Id == *Current) return {};
  return Leave();
}

}  // namespace oskel::island
