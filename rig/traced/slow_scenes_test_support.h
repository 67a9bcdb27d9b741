#pragma once
// Scenes that pass the builder's bounds and still cost seconds of building
// or drawing, or gigabytes, each in a way of its own, as performance JSON in
// a 100-unit view box: one gradient of many stops, many paths each with its
// own brush over a many-stop gradient, fills under many nested clips, one
// path whose edges cross every row, and long keyframe tracks. The programs'
// tests wear packs of them; `WearEverywhere` makes such a pack.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "rig/traced/performance.h"

namespace oskel::rig::traced::testing {

enum class SlowKind { Stops, BrushPerPath, NestedClips, RowCrossing, Keyframes };

struct SlowScene {
  SlowKind Kind = SlowKind::Stops;
  // Stops (of the one gradient), paths (each with its brush), fills under
  // the clips, segments of the path, or groups with a track.
  int Count = 1;
  // Stops of the gradient the paths share, nested clips, or keyframes of
  // each track; unused for the others.
  int Each = 0;
};

// The shapes found costly, at the sizes they were found at.
inline SlowScene GradientOfManyStops() {
  return {SlowKind::Stops, 50'000, 0};
}
inline SlowScene BrushPerPathOverManyStops() {
  return {SlowKind::BrushPerPath, 4'000, 200};
}
inline SlowScene FillsUnderNestedClips() {
  return {SlowKind::NestedClips, 350, 36};
}
inline SlowScene EdgesAcrossEveryRow() {
  return {SlowKind::RowCrossing, 19'000, 0};
}
inline SlowScene LongKeyframeTracks() {
  return {SlowKind::Keyframes, 100, 10'000};
}

namespace slow {

inline std::string Node(const std::string& id, const std::string& tag, const std::string& parent,
                        const std::string& props, const std::string& tracks = "{}",
                        const std::string& attrs = "") {
  std::string out = R"({"id":")" + id + R"(","tag":")" + tag + R"(")";
  if (!parent.empty()) out += R"(,"parent":")" + parent + R"(")";
  out += R"(,"props":)" + props + R"(,"tracks":)" + tracks;
  if (!attrs.empty()) out += R"(,"attrs":)" + attrs;
  return out + "}";
}

// A gradient "lg" of `stops` stops in the defs.
inline void Gradient(std::string& nodes, int stops) {
  nodes += "," + Node("lg", "linearGradient", "defs", "{}", "{}", R"({"id":"lg"})");
  static const char* const colours[] = {"#000000", "#377a4f", "#6ef49e", "#a56eed", "#dce93c"};
  for (int i = 0; i < stops; ++i)
    nodes += "," + Node("s" + std::to_string(i), "stop", "lg",
                        R"({"offset":[)" + std::to_string(stops > 1 ? i / (stops - 1.0) : 0.0) +
                            R"(],"stop-color":")" + colours[i % 5] + R"("})");
}

}  // namespace slow

inline std::string SlowJson(const SlowScene& s) {
  using slow::Node;
  // A group that moves, so that the scene animates as characters do.
  std::string nodes =
      Node("root", "svg", "", "{}") + "," + Node("defs", "defs", "root", "{}") + "," +
      Node("g", "g", "root", "{}",
           R"j({"transform":{"times":[0,1],"values":[[1,0,0,1,0,0],[1,0,0,1,1,0]],)j"
           R"j("discrete":false}})j");
  const std::string shared = R"j(,"fill":"url(#lg)"})j";
  switch (s.Kind) {
    case SlowKind::Stops:
      slow::Gradient(nodes, s.Count);
      nodes += "," + Node("p0", "path", "g", R"j({"path":"M0 0 l10 0 l-10 10 Z")j" + shared);
      break;
    case SlowKind::BrushPerPath:
      slow::Gradient(nodes, s.Each);
      for (int i = 0; i < s.Count; ++i)
        nodes +=
            "," + Node("p" + std::to_string(i), "path", "g",
                       R"j({"path":"M)j" + std::to_string(i % 64 * 1.4) + " " +
                           std::to_string(i / 64 % 80 * 1.0) + R"j( l10 0 l-10 10 Z")j" + shared);
      break;
    case SlowKind::NestedClips: {
      // Each clip a 64-gon inside the view box, each group clipped by its own.
      for (int c = 0; c < s.Each; ++c) {
        std::string id = std::to_string(c), path = "M99 50";
        for (int k = 1; k <= 64; ++k) {
          double a = k * 6.283185307179586 / 64;
          path += " L" + std::to_string(50 + 49 * std::cos(a)) + " " +
                  std::to_string(50 + 49 * std::sin(a));
        }
        nodes += "," +
                 Node("cp" + id, "clipPath", "defs", "{}", "{}", R"j({"id":"cp)j" + id + R"j("})j");
        nodes += "," + Node("cpp" + id, "path", "cp" + id, R"j({"path":")j" + path + R"j( Z"})j");
        nodes += "," + Node("n" + id, "g", c == 0 ? "g" : "n" + std::to_string(c - 1),
                            R"j({"clip-path":"url(#cp)j" + id + R"j()"})j");
      }
      std::string inner = s.Each > 0 ? "n" + std::to_string(s.Each - 1) : "g";
      static const char* const fills[] = {"#32c960", "#6a43af", "#a1bdfe"};
      for (int i = 0; i < s.Count; ++i)
        nodes += "," + Node("r" + std::to_string(i), "path", inner,
                            R"j({"path":"M0 0 H100 V100 H0 Z","fill":")j" +
                                std::string(fills[i % 3]) + R"j("})j");
      break;
    }
    case SlowKind::RowCrossing: {
      // From the top edge to the bottom and back, across the whole box.
      std::string path = "M0 0";
      for (int i = 1; i <= s.Count; ++i)
        path += " L" + std::to_string(i * 37 % 100) + (i % 2 ? " 100" : " 0");
      nodes +=
          "," + Node("p", "path", "g",
                     R"j({"path":")j" + path + R"j( Z","fill":"#336699","fill-rule":"evenodd"})j");
      break;
    }
    case SlowKind::Keyframes:
      for (int g = 0; g < s.Count; ++g) {
        std::string id = std::to_string(g), times, values;
        for (int k = 0; k < s.Each; ++k) {
          times += (k ? "," : "") + std::to_string(static_cast<double>(k) / s.Each);
          values += std::string(k ? "," : "") + "[1,0,0,1," + std::to_string(k * 7 % 50) + "," +
                    std::to_string(k * 3 % 50) + "]";
        }
        nodes += "," + Node("k" + id, "g", "g", "{}",
                            R"j({"transform":{"times":[)j" + times + R"j(],"values":[)j" + values +
                                R"j(],"discrete":false}})j");
        nodes += "," + Node("kr" + id, "path", "k" + id,
                            R"j({"path":"M0 0 h5 v5 h-5 Z","fill":"#744ca2"})j");
      }
      break;
  }
  return R"j({"name":"slow","duration":1,"once":false,"vb":[0,0,100,100],"nodes":[)j" + nodes +
         "]}";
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
