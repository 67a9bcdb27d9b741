#pragma once
// The fixed library of named stage scripts the island plays without an
// engine: each exercises one behaviour with a small synthetic cast.

#include <string>
#include <utility>
#include <vector>

#include "motion/scripts/frame_script.h"
#include "motion/scripts/script.h"

namespace oskel::motion {

struct Scenarios {
  // Default settings wearing the "gradient2" pack.
  static StageSettings Settings();
  // A builder with the eight scripted teams declared.
  static FrameScript Cast();
  // The eighteen scenarios in their fixed order, built fresh.
  static std::vector<std::pair<std::string, Script>> All();
};

}  // namespace oskel::motion
