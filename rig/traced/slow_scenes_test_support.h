#pragma once
// The scenes found to pass the builder's bounds of their day and still cost
// seconds of building or drawing, or gigabytes, at the sizes they were found
// at, as counted scenes: one gradient of many stops, many paths each with
// its own brush over a many-stop gradient, fills under many nested clips,
// one path whose edges cross every row, and long keyframe tracks. The
// programs' tests wear packs of them; `WearEverywhere` makes such a pack.

#include <filesystem>
#include <fstream>
#include <string>

#include "rig/traced/costly_scenes_test_support.h"
#include "rig/traced/performance.h"

namespace oskel::rig::traced::testing {

inline CountedScene GradientOfManyStops() {
  return {CountedKind::Stops, 50'000, 1};
}
inline CountedScene BrushPerPathOverManyStops() {
  return {CountedKind::BrushPerPath, 4'000, 200};
}
inline CountedScene FillsUnderNestedClips() {
  return {CountedKind::ClipNest, 36, 350};
}
inline CountedScene EdgesAcrossEveryRow() {
  return {CountedKind::CrossRows, 19'000, 1};
}
inline CountedScene LongKeyframeTracks() {
  return {CountedKind::Keyframes, 100, 10'000};
}

// Every drawing of the pack in `folder` replaced by `json`, stored as packs
// store drawings (raw DEFLATE); how many files were replaced.
inline int WearEverywhere(const std::string& folder, const std::string& json) {
  const std::string bytes = Performance::Deflate(json);
  int replaced = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().string().ends_with(".json.zlib")) {
      std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << bytes;
      ++replaced;
    }
  return replaced;
}

}  // namespace oskel::rig::traced::testing
