#pragma once
// Scenes whose frames cost by the area they paint and the pictures they keep
// alive rather than by their geometry, as performance JSON in a 100-unit
// view box: many half-transparent paths over one colour-filter offscreen,
// groups of opacity nested inside one, many image nodes each scaled far
// down over one large picture, and blurs many view boxes wide; and scenes
// that cost by how many of something they hold, however small they are on
// screen (`CountedScene`). The rig's tests, the fuzz targets' generators and
// the benchmarks make them here, with a pack folder of the pictures they show.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "rig/comp/values.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/traced/traced_scene.h"

namespace oskel::rig::traced::testing {

enum class CostlyKind { Stack, Nest, Images, Blur };

struct CostlyScene {
  CostlyKind Kind = CostlyKind::Stack;
  // Paths, levels of nesting, image nodes or blurred groups.
  int Count = 100;
  // How many view boxes the shapes, the image rectangles (before the
  // transform that scales them down) or the blur's deviation span.
  double Span = 19;
  // A transform over all of it.
  double Scale = 1;
};

// The picture image nodes show, a file of the pack folder.
inline const char* const kCostlyPicture = "Traced-0123456789abcdef0123.png";

// A pack folder under the system's temporary folder, written once per
// process and removed when it ends, holding `kCostlyPicture` (4,096 pixels a
// side, as large as a pack may hold) and "small.png" (64 a side), two pixels
// of three opaque. Throws std::runtime_error when they cannot be written.
inline const std::string& CostlyPictureFolder() {
  namespace fs = std::filesystem;
  struct Folder {
    std::string path;
    Folder()
        : path((fs::temp_directory_path() /
                ("oskel-costly-pictures-" + std::to_string(std::random_device{}())))
                   .string()) {
      try {
        fs::create_directories(path);
        Write(kCostlyPicture, 4096);
        Write("small.png", 64);
      } catch (...) {
        Remove();
        throw;
      }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { Remove(); }
    void Write(const char* name, int side) const {
      comp::Pixels p = comp::Pixels::Make(side, side);
      for (std::size_t i = 0; i < p.Bgra->size(); i += 4) (*p.Bgra)[i + 3] = (i / 4) % 3 ? 255 : 0;
      auto png = gfx::EncodePng(p);
      std::ofstream out(fs::path(path) / name, std::ios::binary);
      if (!png.ok() || !(out << *png))
        throw std::runtime_error("the costly scenes' pictures are not written in " + path);
    }
    void Remove() const {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// A scene of the family read from a few bytes, as the fuzz targets make
// one: the kind, a count up to 2,000, a span up to 25.5 view boxes and a
// scale from 1/4 to 8 (missing bytes read as 0).
inline CostlyScene CostlyFromBytes(std::string_view bytes) {
  auto at = [&](std::size_t i) {
    return i < bytes.size() ? static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) : 0u;
  };
  CostlyScene s;
  s.Kind = static_cast<CostlyKind>(at(0) % 4);
  s.Count = 1 + static_cast<int>((at(1) | at(2) << 8) % 2000);
  s.Span = at(3) / 10.0;
  s.Scale = 0.25 + at(4) / 32.0;
  return s;
}

// The bytes `CostlyFromBytes` reads as `s` (the span in tenths, the scale
// in 32nds above 1/4).
inline std::string CostlyBytes(const CostlyScene& s) {
  int count = (s.Count - 1) % 2000;
  return {static_cast<char>(static_cast<int>(s.Kind)), static_cast<char>(count & 255),
          static_cast<char>(count >> 8), static_cast<char>(static_cast<int>(s.Span * 10 + 0.5)),
          static_cast<char>(static_cast<int>((s.Scale - 0.25) * 32 + 0.5))};
}

inline std::string CostlyJson(const CostlyScene& s) {
  auto num = [](double v) {
    std::string t = std::to_string(v);
    t.erase(t.find_last_not_of('0') + 1);
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
  };
  const char* colours[] = {"#000000", "#377a4f", "#6ef49e", "#a66eed", "#dde93c", "#15638c"};
  double lo = 50 - s.Span * 50, side = s.Span * 100;
  std::string rect = "M" + num(lo) + " " + num(lo) + " H" + num(lo + side) + " V" + num(lo + side) +
                     " H" + num(lo) + " Z";
  std::string out = R"({"name":"costly","duration":1,"once":false,"vb":[0,0,100,100],"nodes":[)"
                    R"({"id":"root","tag":"svg","props":{},"tracks":{}},)"
                    R"({"id":"defs","tag":"defs","parent":"root","props":{},"tracks":{}},)";
  // The first path moves, so that no offscreen is the last frame's kept one.
  bool moved = false;
  auto node = [&](const std::string& id, const char* tag, const std::string& parent,
                  const std::string& props, const std::string& attrs = "") {
    bool moves = !moved && std::string_view(tag) == "path";
    moved = moved || moves;
    out += R"({"id":")" + id + R"(","tag":")" + tag + R"(","parent":")" + parent +
           R"(","props":{)" + props + R"(},"tracks":{)" +
           (moves ? R"("transform":{"times":[0,1],"values":[[1,0,0,1,0,0],[1,0,0,1,1,0]],)"
                    R"("discrete":false})"
                  : "") +
           "}" + (attrs.empty() ? "" : R"(,"attrs":{)" + attrs + "}") + "},";
  };
  std::string scale = R"("transform":[)" + num(s.Scale) + ",0,0," + num(s.Scale) + ",0,0]";
  if (s.Kind == CostlyKind::Blur) {
    node("bf", "filter", "defs", "",
         R"("id":"bf","x":")" + num(-s.Span * 100) + R"(%","y":")" + num(-s.Span * 100) +
             R"(%","width":")" + num(s.Span * 200 + 100) + R"(%","height":")" +
             num(s.Span * 200 + 100) + R"(%")");
    node("bb", "feGaussianBlur", "bf", R"("stdDeviation":[)" + num(side) + "]");
    node("g", "g", "root", scale);
    for (int i = 0; i < s.Count; ++i) {
      std::string id = "b" + std::to_string(i);
      node(id, "g", "g", R"j("filter":"url(#bf)")j");
      node(id + "r", "path", id,
           R"("path":"M20 20 H80 V80 H20 Z","fill":")" + std::string(colours[i % 6]) + R"(")");
    }
  } else {
    node("cf", "filter", "defs", "",
         R"("id":"cf","x":"0%","y":"0%","width":"100%","height":"100%")");
    node("cm", "feColorMatrix", "cf", R"("type":"saturate","values":[0.5])");
    node("g", "g", "root", R"j("filter":"url(#cf)",)j" + scale);
    std::string parent = "g";
    for (int i = 0; i < s.Count; ++i) {
      std::string id = "n" + std::to_string(i);
      std::string fill = R"("fill":")" + std::string(colours[i % 6]) + R"(")";
      switch (s.Kind) {
        case CostlyKind::Stack:
          node(id, "path", "g", R"("path":")" + rect + R"(",)" + fill + R"(,"opacity":[0.5])");
          break;
        case CostlyKind::Nest:
          node(id, "g", parent, R"("opacity":[0.9])");
          node(id + "r", "path", id, R"("path":")" + rect + R"(",)" + fill);
          parent = id;
          break;
        default:
          node(id, "image", "g",
               R"("href":")" + std::string(kCostlyPicture) + R"(","width":[)" + num(side) +
                   R"(],"height":[)" + num(side) + R"(],"transform":[)" + num(1 / s.Span) +
                   ",0,0," + num(1 / s.Span) + ",0,0]");
          break;
      }
    }
  }
  out.pop_back();
  return out + "]}";
}

// Whether what a built scene's rasterising, clips and gradients cost is
// within the builder's bounds.
inline bool CountedCostsWithinBounds(const SceneResult& r) {
  return r.EdgeRows <= kEdgeRowLimit && r.EdgeCrossings <= kEdgeCrossingLimit &&
         r.ClipPairs <= kClipPairLimit && r.StopsKept <= kStopLimit &&
         r.StopSteps <= kStopStepLimit;
}

// Scenes that cost by a count, each of one kind: a gradient of many stops
// over one triangle; many triangles painted with one gradient, each with a
// brush of its own; fills under a nest of clips, each clip a 64-gon whose
// start jumps across it, so that the clips' edges cross; one still path of
// segments from the top of the view box to its bottom, each edge across
// every row; groups with long transform tracks; a path with a long path
// track; stops in the definitions that nothing uses; and a small drawing
// whose text holds much white space after its first brace.
enum class CountedKind {
  Stops,
  BrushPerPath,
  ClipNest,
  CrossRows,
  Keyframes,
  PathKeyframes,
  Unused,
  Blanks
};
inline constexpr int kCountedKinds = 8;

struct CountedScene {
  CountedKind Kind = CountedKind::Stops;
  // Stops, triangles, clips, segments, tracks, key frames, stops unused or
  // KiB of white space.
  int Count = 100;
  // Per triangle's gradient the stops, per nest the fills, per track its
  // key frames, per path key frame its segments (others read none).
  int Each = 1;
};

// The most parts a counted scene read from bytes holds (stops, paths, key
// frames, segments of a path track): its document stays near a megabyte,
// which a fuzzer reads and builds in a second, and five times what any bound
// lets through.
inline constexpr int kCountedPartLimit = 20000;

// A counted scene read from a few bytes, as the fuzz targets make one: the
// kind, a count and a number each up to 65,536 (missing bytes read as 0),
// both cut so that the document holds at most `kCountedPartLimit` parts.
inline CountedScene CountedFromBytes(std::string_view bytes) {
  auto at = [&](std::size_t i) {
    return i < bytes.size() ? static_cast<int>(static_cast<unsigned char>(bytes[i])) : 0;
  };
  CountedScene s;
  s.Kind = static_cast<CountedKind>(at(0) % kCountedKinds);
  s.Count = std::min(1 + (at(1) | at(2) << 8), kCountedPartLimit);
  s.Each = 1 + (at(3) | at(4) << 8);
  bool multiplies = s.Kind == CountedKind::Keyframes || s.Kind == CountedKind::PathKeyframes;
  s.Each =
      std::max(1, std::min(s.Each, multiplies ? kCountedPartLimit / s.Count : kCountedPartLimit));
  if (s.Kind == CountedKind::ClipNest) s.Count = std::min(s.Count, 38);
  // Just past the longest text a drawing may have.
  if (s.Kind == CountedKind::Blanks) s.Count = std::min(s.Count, 4200);
  return s;
}

// The bytes `CountedFromBytes` reads as `s`.
inline std::string CountedBytes(const CountedScene& s) {
  int count = s.Count - 1, each = s.Each - 1;
  return {static_cast<char>(static_cast<int>(s.Kind)), static_cast<char>(count & 255),
          static_cast<char>(count >> 8 & 255), static_cast<char>(each & 255),
          static_cast<char>(each >> 8 & 255)};
}

inline std::string CountedJson(const CountedScene& s) {
  auto num = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return std::string(buf);
  };
  auto colour = [](int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(i) * 2654435761u % 0xffffffu);
    return std::string(buf);
  };
  std::string out = R"({"name":"counted","duration":1,"once":false,"vb":[0,0,100,100],"nodes":[)"
                    R"({"id":"root","tag":"svg","props":{},"tracks":{}},)"
                    R"({"id":"defs","tag":"defs","parent":"root","props":{},"tracks":{}},)"
                    // The group moves, so that nothing under it is a kept still.
                    R"({"id":"g","tag":"g","parent":"root","props":{},"tracks":{"transform":)"
                    R"({"times":[0,1],"values":[[1,0,0,1,0,0],[1,0,0,1,1,0]],"discrete":false}}},)";
  auto node = [&](const std::string& id, const char* tag, const std::string& parent,
                  const std::string& props, const std::string& tracks = "",
                  const std::string& attrs = "") {
    out += R"({"id":")" + id + R"(","tag":")" + tag + R"(","parent":")" + parent +
           R"(","props":{)" + props + R"(},"tracks":{)" + tracks + "}" +
           (attrs.empty() ? "" : R"(,"attrs":{)" + attrs + "}") + "},";
  };
  auto gradient = [&](const std::string& id, int stops) {
    node(id, "linearGradient", "defs", "", "", R"("id":")" + id + R"(")");
    for (int i = 0; i < stops; ++i)
      node(id + "s" + std::to_string(i), "stop", id,
           R"("offset":[)" + num(stops > 1 ? static_cast<double>(i) / (stops - 1) : 0) +
               R"(],"stop-color":")" + colour(i) + R"(")");
  };
  auto triangle = [&](int i) {
    return "M" + num(std::fmod(i * 1.4, 90)) + " " + num(std::fmod((i / 64) * 1.4, 90)) +
           " l10 0 l-10 10 Z";
  };
  switch (s.Kind) {
    case CountedKind::Stops:
      gradient("lg", s.Count);
      node("p", "path", "g", R"j("path":"M0 0 l10 0 l-10 10 Z","fill":"url(#lg)")j");
      break;
    case CountedKind::BrushPerPath:
      gradient("lg", s.Each);
      for (int i = 0; i < s.Count; ++i)
        node("p" + std::to_string(i), "path", "g",
             R"("path":")" + triangle(i) + R"j(","fill":"url(#lg)")j");
      break;
    case CountedKind::ClipNest: {
      std::string parent = "g";
      for (int d = 0; d < s.Count; ++d) {
        std::string id = std::to_string(d), path = "M99 50";
        for (int k = 0; k < 64; ++k) {
          double a = (k + d * 7) * 2 * 3.14159265358979 / 64;
          path += " L" + num(50 + 49 * std::cos(a)) + " " + num(50 + 49 * std::sin(a));
        }
        node("cp" + id, "clipPath", "defs", "", "", R"("id":"cp)" + id + R"(")");
        node("cpp" + id, "path", "cp" + id, R"("path":")" + path + R"( Z")");
        node("n" + id, "g", parent, R"j("clip-path":"url(#cp)j" + id + R"j()")j");
        parent = "n" + id;
      }
      for (int i = 0; i < s.Each; ++i)
        node("r" + std::to_string(i), "path", parent,
             R"("path":"M0 0 H100 V100 H0 Z","fill":")" + colour(i) + R"(")");
      break;
    }
    case CountedKind::CrossRows: {
      std::string path = "M0 0";
      for (int i = 0; i < s.Count; ++i)
        path += " L" + std::to_string(i * 37 % 100) + (i % 2 ? " 0" : " 100");
      node("p", "path", "g",
           R"("path":")" + path + R"( Z","fill":"#336699","fill-rule":"evenodd")");
      break;
    }
    case CountedKind::Keyframes:
      for (int t = 0; t < s.Count; ++t) {
        std::string id = std::to_string(t), times, values;
        for (int k = 0; k < s.Each; ++k) {
          times += (k ? "," : "") + num(s.Each > 1 ? static_cast<double>(k) / (s.Each - 1) : 0);
          values += std::string(k ? "," : "") + "[1,0,0,1," + std::to_string((k * 7 + t) % 50) +
                    "," + std::to_string((k * 3 + t) % 50) + "]";
        }
        node("k" + id, "g", "g", "",
             R"("transform":{"times":[)" + times + R"(],"values":[)" + values +
                 R"(],"discrete":false})");
        node("kr" + id, "path", "k" + id,
             R"("path":"M0 0 h5 v5 h-5 Z","fill":")" + colour(t) + R"(")");
      }
      break;
    case CountedKind::PathKeyframes: {
      std::string times, values;
      for (int k = 0; k < s.Count; ++k) {
        times += (k ? "," : "") + num(s.Count > 1 ? static_cast<double>(k) / (s.Count - 1) : 0);
        std::string path = "M0 0";
        for (int i = 0; i < s.Each; ++i)
          path += " L" + std::to_string((i * 13 + k) % 100) + " " + std::to_string((i * 29) % 100);
        values += std::string(k ? "," : "") + "\"" + path + " Z\"";
      }
      node("p", "path", "g", R"("path":"M0 0 L1 1 Z","fill":"#336699")",
           R"("path":{"times":[)" + times + R"(],"values":[)" + values + R"(],"discrete":true})");
      break;
    }
    case CountedKind::Unused:
      gradient("lg", s.Count);
      node("p", "path", "g", R"("path":"M0 0 l10 0 l-10 10 Z","fill":"#336699")");
      break;
    case CountedKind::Blanks:
      node("p", "path", "g", R"("path":"M0 0 l10 0 l-10 10 Z","fill":"#336699")");
      out.insert(1, std::string(static_cast<std::size_t>(s.Count) << 10, ' '));
      break;
  }
  out.pop_back();
  return out + "]}";
}

}  // namespace oskel::rig::traced::testing
