#pragma once
// A script run printed as a text timeline: the stage's journal interleaved
// with one-line descriptions of the frames sampled at the probe times. Every
// number is written in one invariant form, whatever the process locale.

#include <map>
#include <string>

#include "motion/scripts/script.h"
#include "motion/stage/stage_frame.h"

namespace oskel::motion {

struct Storyboard {
  using Names = std::map<std::string, std::string>;

  static std::string Render(const Script& script);
  // One line: the pill, every character, coin, "+n", bubble and moment.
  static std::string Probe(const StageFrame& frame, const Names& names);
};

}  // namespace oskel::motion
