#pragma once
// The scenes found to pass the builder's bounds of their day and still cost
// seconds of building or drawing, or gigabytes, at the sizes they were found
// at, as counted scenes: one gradient of many stops, many paths each with
// its own brush over a many-stop gradient, fills under many nested clips,
// one path whose edges cross every row, long keyframe tracks, white space
// and a few brushes of many stops each. The
// programs' tests wear packs of them; `WearEverywhere` makes such a pack.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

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
// A small drawing whose text begins with 63 MiB of white space, and twelve
// paths each with a brush of its own over a gradient of 330 stops: what the
// island drew and the boards could not hold.
inline CountedScene WhiteSpaceInADrawing() {
  return {CountedKind::Blanks, 63 * 1024, 1};
}
inline CountedScene ManyBrushesOfManyStops() {
  return {CountedKind::BrushPerPath, 12, 330};
}

// Every shape found so far, as the programs' tests wear them.
inline std::vector<CountedScene> FoundShapes() {
  return {GradientOfManyStops(),   BrushPerPathOverManyStops(), FillsUnderNestedClips(),
          EdgesAcrossEveryRow(),   LongKeyframeTracks(),        WhiteSpaceInADrawing(),
          ManyBrushesOfManyStops()};
}

// What a program wearing one of these packs may hold resident beyond what it
// holds wearing a built-in one: the parsed document's share (16 MiB) and the
// scenes' account (48 MiB) are all a pack's drawings may take, so a pack that
// is refused as it is taken stays within them. The bound is relative because
// the sanitized test build keeps shadow memory, red zones and a quarantine of
// freed blocks, and its programs hold 400-600 MB wearing a built-in pack;
// where the build is as shipped, the process's own bound holds too.
inline constexpr std::size_t kCostlyPackMemoryBeyondPlain = 64u << 20;
inline constexpr std::size_t kProcessMemoryBound = 256'000'000;

// Expects `costly`, the most a program held wearing a costly pack, within
// what it may hold beside `plain`, its most wearing a built-in pack.
inline void ExpectMemoryWithinBounds(std::size_t costly, std::size_t plain) {
  EXPECT_LE(costly, plain + kCostlyPackMemoryBeyondPlain) << "a built-in pack: " << plain;
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(costly, kProcessMemoryBound);
#endif
}

// `peak(scene)` is the most a program held wearing a pack of `scene`
// everywhere (none: the built-in pack): expects it within the bounds for
// every shape found.
inline void ExpectFoundShapesWithinMemory(
    const std::function<std::size_t(const CountedScene*)>& peak) {
  const std::size_t plain = peak(nullptr);
  for (const CountedScene& scene : FoundShapes()) {
    SCOPED_TRACE("shape " + std::to_string(static_cast<int>(scene.Kind)));
    ExpectMemoryWithinBounds(peak(&scene), plain);
  }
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
