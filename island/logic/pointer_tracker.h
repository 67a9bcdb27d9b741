#pragma once
// Turns the input window's raw pointer stream (moves, the left button,
// leaving the window) into enter, move, leave and click events per target.

#include <cstdint>
#include <optional>
#include <vector>

#include "island/logic/hit_math.h"

namespace oskel::island {

class PointerTracker {
 public:
  using Events = std::vector<PointerEvent>;
  using Target = std::optional<std::int32_t>;

  Events Move(Target target, double x, double y);
  Events Up(Target target, double x, double y);
  Events Leave();
  // A pointer at rest: events only when the target under it changed.
  Events Recheck(Target target, double x, double y);
  Events Retarget(const std::vector<HitTarget>& targets);

  Target Current;
  // Set by the input window when the left button goes down.
  Target Pressed;
};

}  // namespace oskel::island
