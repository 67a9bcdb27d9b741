#pragma once
// The record text forms of hit targets and pointer events, as log lines and
// the dump print them: "HitTarget { Id = 3, Bounds = [10,20 30x40], Hand = False }".

#include <string>

#include "island/logic/hit_math.h"

namespace oskel::island {

const char* ToString(PointerKind kind);
std::string ToText(const HitTarget& target);
std::string ToText(const PointerEvent& event);

}  // namespace oskel::island
