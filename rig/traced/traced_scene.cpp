#include "rig/traced/traced_scene.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "base/json_writer.h"
#include "rig/comp/rounded_byte.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/effect.h"
#include "rig/gfx/pixel_filters.h"
#include "rig/gfx/svg_path.h"
#include "rig/gfx/work_limit.h"
#include "rig/traced/drawing_cost.h"
#include "rig/traced/track_math.h"

namespace oskel::rig::traced {

namespace {

using comp::Animation;
using comp::Color;
using comp::ObjectKind;
using comp::Value;
using comp::ValueKind;
using comp::Vector2;
using comp::Vector3;
using comp::Vector4;
namespace prop = comp::prop;

constexpr int kDepthLimit = 40;
// `use` can fan out: a few kilobytes that reuse each other at every level
// make an exponential tree within the depth limit, so the count is bounded too.
constexpr int kVisualLimit = 10000;
const std::set<std::string, std::less<>> kDefinitionTags = {
    "defs", "clipPath", "filter", "radialGradient", "linearGradient", "mask"};

bool StartsWith(const std::string& s, std::string_view p) {
  return s.compare(0, p.size(), p) == 0;
}

comp::Matrix3x2 ToMatrix3x2(const Affine& m) {
  return {static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]),
          static_cast<float>(m[3]), static_cast<float>(m[4]), static_cast<float>(m[5])};
}

// "#rgb", "#rrggbb" (read as hexadecimal after its first character) and
// "rgba(r, g, b, a)"; "none" and references give nothing.
std::optional<Color> ParseColour(std::string text) {
  if (text == "none" || StartsWith(text, "url(")) return std::nullopt;
  if (text.size() == 4 && text[0] == '#')
    text = std::string("#") + text[1] + text[1] + text[2] + text[2] + text[3] + text[3];
  if (!StartsWith(text, "rgba(")) {
    std::string digits = text.empty() ? "" : text.substr(1);
    std::uint32_t v = 0;
    bool ok = !digits.empty() && digits.size() <= 8 &&
              std::all_of(digits.begin(), digits.end(),
                          [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (ok) v = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
    return Color{255, static_cast<std::uint8_t>((v >> 16) & 0xFF),
                 static_cast<std::uint8_t>((v >> 8) & 0xFF), static_cast<std::uint8_t>(v & 0xFF)};
  }
  std::string inner = text.size() > 6 ? text.substr(5, text.size() - 6) : "";
  std::vector<double> numbers;
  std::size_t start = 0;
  while (start <= inner.size()) {
    std::size_t comma = inner.find(',', start);
    std::string piece =
        inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto b = piece.find_first_not_of(" \t\r\n"), e = piece.find_last_not_of(" \t\r\n");
    if (b != std::string::npos)
      if (auto v = Values::TryParse(std::string_view(piece).substr(b, e - b + 1)))
        numbers.push_back(*v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (numbers.size() < 4) return std::nullopt;
  return Color{comp::RoundedByte(std::clamp(numbers[3], 0.0, 1.0) * 255),
               comp::RoundedByte(std::clamp(numbers[0], 0.0, 255.0)),
               comp::RoundedByte(std::clamp(numbers[1], 0.0, 255.0)),
               comp::RoundedByte(std::clamp(numbers[2], 0.0, 255.0))};
}

double ParsePercent(const std::string* text, double fallback) {
  if (!text || text->empty()) return fallback;
  std::string t = *text;
  bool percent = t.back() == '%';
  if (percent) t.pop_back();
  auto v = Values::TryParse(t);
  if (!v) return fallback;
  return percent ? *v / 100 : *v;
}

class Builder {
 public:
  Builder(gfx::Graphics& g, SceneClock* clock, const ScenePack& pack, const Performance& perf,
          const SceneOptions& o, SceneMemory& memory)
      : g_(g),
        c_(g.Compositor()),
        clock_(clock),
        pack_(pack),
        perf_(perf),
        o_(o),
        memory_(std::make_shared<SceneMemory::Hold>(memory)),
        budget_(memory.Budget()),
        time_(gfx::kBuildSeconds) {}

  std::shared_ptr<SceneResult> Build() {
    Check(true);
    phaseOffset_ = perf_.Once || !(perf_.Duration > 0) ? 0 : std::fmod(o_.Phase, perf_.Duration);
    // The view box is fitted into the character's place keeping its aspect:
    // as wide as the place, unless that would make it taller than the
    // place, then as tall as it and centred across it. A drawing of any
    // shape so stays where the view puts the character.
    const double place = PlaceHeight(pack_.Rig, o_.Size);
    unitSize_ = o_.Size / perf_.ViewW;
    if (perf_.ViewH * unitSize_ > place) {
      fitted_ = true;
      unitSize_ = place / perf_.ViewH;
    }
    // (Worked out as before where the width sets it, to the last bit.)
    auto perUnit = [&](double dips) {
      return fitted_ ? dips * unitSize_ : dips * o_.Size / perf_.ViewW;
    };
    textureScale_ = perUnit(std::max(1.0, o_.Scale));
    pixelScale_ = perUnit(o_.Scale);
    if (o_.RiseLimit)
      riseLimit_ = fitted_ ? *o_.RiseLimit / unitSize_ : *o_.RiseLimit * perf_.ViewW / o_.Size;
    pictureArea_ = textureScale_ * textureScale_ * perf_.ViewW * perf_.ViewH;
    if (!(pictureArea_ >= 1)) pictureArea_ = 1;
    // Outside an offscreen a drawing paints into the window around it:
    // counted as the view box with one side of it all around.
    targets_.push_back({textureScale_, 1, 9 * pictureArea_});
    if (perf_.Nodes.empty()) throw RigError(RigError::Kind::Index, "performance: no nodes");
    const Node& root = *perf_.Nodes.front();
    if (pack_.Rig == RigKind::Face) {
      if (const Node* g = FirstChildTagged(root, "g", 0); g && g->Children.size() > 2) {
        const Node* third = g->Children[2];
        if (!third->Children.empty()) faceGazeId_ = third->Children[0]->Id;
      }
    }
    if (pack_.Rig == RigKind::Soft) {
      if (const Node* g = FirstChildTagged(root, "g", 1)) {
        // Every node has one parent, so a node met twice closes a parent cycle.
        std::vector<const Node*> stack{g};
        std::set<const Node*> visited;
        while (!stack.empty()) {
          Check();
          const Node* n = stack.back();
          stack.pop_back();
          if (!visited.insert(n).second)
            throw RigError(RigError::Kind::InvalidData, "Cyclic compiled SVG reference");
          const std::string* fill = n->Attr("fill");
          if (n->Tag == "path" && fill && *fill == "#121212" && n->Parent)
            softGazeGroups_.insert(*n->Parent);
          for (const Node* k : n->Children) stack.push_back(k);
        }
      }
    }
    if (o_.Animate && clock_)
      registration_ = clock_->Register(perf_.Once ? perf_.Duration : perf_.Duration + kLoopTail,
                                       perf_.Once, phaseOffset_, o_.Speed);
    try {
      auto result = Finish();
      // All it keeps is held, to the last byte counted.
      heldTreeBytes_ = treeBytes_;
      HoldMemory();
      memory_->Built();
      return result;
    } catch (...) {
      for (auto& [object, name] : started_) object->StopAnimation(name);
      if (registration_) registration_->Dispose();
      memory_->Built();
      throw;
    }
  }

 private:
  static const Node* FirstChildTagged(const Node& n, std::string_view tag, int skip) {
    for (const Node* k : n.Children)
      if (k->Tag == tag && skip-- == 0) return k;
    return nullptr;
  }

  // Between nodes (`now`) and every so many steps of a long loop, the build
  // looks at its thread's end and at the processor time it has taken: a
  // scene whose cost no bound foresaw is stopped at its budget.
  void Check(bool now = false) {
    if (!now && ++steps_ % 256 != 0) return;
    if (gfx::EndAsked()) throw gfx::WorkEnded("a scene's build stopped: its program is ending");
    if (time_.Spent())
      throw BudgetError("performance: building the scene takes more than " +
                        base::formatShortestDouble(time_.Seconds()) + " s of processor time");
  }

  void Once(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
  }

  // The renderer paints an offscreen picture when a frame draws it and lets
  // it go once painted back (unless it stands still and is one of the few it
  // keeps for the next frame, from a share of its own); the groups it pushes
  // live while what they hold is drawn. Together they are bounded in
  // proportion to the picture the scene is drawn for. A flipbook's level is
  // kept while the scene lives, and alive while a frame draws it.
  void CountSurfaceBytes(double bytes, bool kept = false) {
    surfaceBytes_ += bytes;
    if (kept) flipbookBytes_ += bytes;
    CheckLive();
  }

  // With `more` bytes about to be kept.
  void CheckLive(double more = 0) {
    double live = (surfaceBytes_ + groupBytes_ + blurPlanes_ + more) / (4 * pictureArea_);
    livePictures_ = std::max(livePictures_, live);
    frameBytes_ =
        std::max(frameBytes_, surfaceBytes_ - shownLevelBytes_ + groupBytes_ + blurPlanes_);
    if (!(live <= kLivePicturesLimit))
      throw RigError(RigError::Kind::InvalidData,
                     "performance: offscreen pictures and groups alive at once take more than " +
                         std::to_string(static_cast<int>(kLivePicturesLimit)) +
                         " pictures of its size");
    HoldMemory();
  }

  // Pictures made while the scene is built and let go once it is.
  void NoteScratch(double bytes) { scratchBytes_ = std::max(scratchBytes_, bytes); }

  // What decoding a picture at `limit` takes is reserved before it is
  // decoded, so that a scene refused for its pictures has not made them
  // first: what the decode holds while it runs, and the picture it makes,
  // which the scene keeps (`keep`) or lets go once it has drawn it.
  void ReserveDecode(const std::string& file, int limit, bool keep) {
    auto bytes = g_.DecodingBytes(file, limit);
    NoteScratch(static_cast<double>(bytes.Held + (keep ? 0 : bytes.Made)));
    if (keep) {
      reservedPicture_ = static_cast<double>(bytes.Made);
      KeepPictureBytes(reservedPicture_);
    }
    HoldMemory();
  }

  // What the scene needs, held from the process's account: what it keeps
  // while it lives (the levels of its flipbooks it made and its decoded
  // pictures), the most the renderer paints and pushes at once while it
  // draws one of its frames (offscreens, groups and blur planes), and the
  // pictures it makes while it is built.
  void HoldMemory() {
    auto bytes = [](double b) {
      return b <= 0 ? std::size_t{0} : static_cast<std::size_t>(std::min(std::ceil(b), 1e18));
    };
    SceneMemory::Need need{bytes(flipbookBytes_ + pictureBytes_ + treeBytes_),
                           bytes(frameBytes_ + patternBytes_), bytes(scratchBytes_)};
    // Named by what the scene takes most of.
    const char* what = treeBytes_ > flipbookBytes_ + pictureBytes_ + frameBytes_ + scratchBytes_
                           ? "drawing (objects, paths, key frames and stops)"
                           : "offscreen and decoded pictures";
    std::string over = "performance: the scenes alive in this process would keep more than " +
                       std::to_string(budget_ >> 20) + " MiB of " + what;
    // Its own document is held from the account too.
    if (!(need.Bytes() + perf_.ParsedBytes <= budget_))
      throw RigError(RigError::Kind::InvalidData, over);
    // The scene alone fits the account: what it lacks is held by others.
    if (!memory_->GrowTo(need)) throw RoomHeldError(over);
  }

  // What the scene keeps besides its pictures: the objects of its tree, its
  // layers, the key frames of its animations and its paths, each counted
  // before it is made and held from the account as the count grows (a step
  // at a time, so that the account is not asked for every object): a scene
  // of a million key frames or stops is refused as it grows past the room,
  // whatever bound it passed.
  void Keep(double bytes) {
    treeBytes_ += bytes;
    if (treeBytes_ >= heldTreeBytes_ + kKeepStep) {
      heldTreeBytes_ = treeBytes_;
      HoldMemory();
    }
  }

  comp::ObjectRef Create(ObjectKind kind) {
    Keep(kObjectBytes);
    return c_.Create(kind);
  }

  comp::PathRef KeepPath(comp::PathRef path) {
    if (path) Keep(static_cast<double>(path->Data.Segments.size()) * sizeof(comp::PathSegment));
    return path;
  }

  // The surface a drawing is painted into while it is built: its pixels per
  // unit, the stretch of the transforms above it when it was entered, and
  // its area in device pixels.
  struct Target {
    double Res, Stretch, Area;
  };

  // Enters the offscreen a node's drawing is painted into while it lives.
  class Into {
   public:
    Into(Builder& b, const std::optional<Box>& box, double res) : b_(b), on_(box.has_value()) {
      if (!on_) return;
      double pixels = OffscreenPixels(*box, res);
      // An offscreen too large to keep is refused before what it holds is built.
      b_.CheckLive(4 * pixels);
      b_.targets_.push_back({res, b_.stretch_, pixels});
      // What is painted into an offscreen is cut by no clip above it.
      clipsAbove_ = b_.clipEdges_;
      b_.clipEdges_ = 0;
    }
    Into(const Into&) = delete;
    Into& operator=(const Into&) = delete;
    ~Into() {
      if (!on_) return;
      b_.targets_.pop_back();
      b_.clipEdges_ = clipsAbove_;
    }

   private:
    Builder& b_;
    bool on_;
    double clipsAbove_ = 0;
  };

  // The device pixels an area of `units` (in the units of what is being
  // built) covers in the surface it is painted into, at most that surface.
  double DeviceScale() const {
    const Target& t = targets_.back();
    return t.Res * stretch_ / t.Stretch;
  }

  double DeviceArea(double units) const {
    const Target& t = targets_.back();
    double s = DeviceScale();
    double a = std::fabs(units) * s * s;
    return a <= t.Area ? a : t.Area;
  }

  // Counts `pixels` device pixels painted each frame.
  void CountPixels(double pixels) {
    paintedPixels_ += pixels;
    if (!(paintedPixels_ <= kPaintedPicturesLimit * pictureArea_))
      throw RigError(RigError::Kind::InvalidData,
                     "performance: a frame paints more than " +
                         std::to_string(static_cast<int>(kPaintedPicturesLimit)) +
                         " pictures of its size");
  }

  // Counts painting an area of `units` `times` over; returns its device pixels.
  double CountPaint(double units, double times = 1) {
    double a = DeviceArea(units);
    CountPixels(a * times);
    return a;
  }

  static double OffscreenPixels(const Box& box, double resolution) {
    double side = 16384;
    double w = std::clamp(std::ceil(resolution * box.W), 0.0, side);
    double h = std::clamp(std::ceil(resolution * box.H), 0.0, side);
    if (std::isnan(w) || std::isnan(h)) w = h = side;
    return w * h;
  }

  // How a node's filter is drawn: baked into a flipbook, as a colour brush
  // on its images, or through an offscreen over `Region`.
  struct FilterPlan {
    const Node* Filter = nullptr;
    const Node* Blur = nullptr;
    bool Colour = false, Bake = false, OnImages = false, Surface = false;
    Box Region, Blurred;
    // With `OnImages`, each image node the node draws, once, and how many
    // sprites of it were made before the node's drawing (those belong to
    // another node's).
    std::vector<std::pair<const Node*, std::size_t>> Images;
  };

  // How a node's mask or clip is drawn: as a geometric clip, through an
  // offscreen over `Region` (drawn only when `Shown`), or as nothing.
  struct MaskPlan {
    const Node* Mask = nullptr;
    bool Clip = false, Surface = false, Shown = false;
    Box Region;
  };

  // What one outline of the scene paints with: a fill, a stroke of some
  // width (0 for none) and its joins and caps.
  struct Painted {
    bool Fill = true;
    double StrokeWidth = 0;
    bool RoundJoins = false, RoundCaps = false;
  };

  // What a frame costs to draw grows with the path segments it fills and
  // strokes, and `use` draws one path again for every use: each path counts
  // its segments (the longest of its track's when it changes) once per time
  // the scene draws it. Its edges are counted the same way once flattened at
  // the size the scene is drawn at, through the transforms above it; its
  // points, and a stroke's width, must stay within reach of the view box.
  // Returns the edges of one drawing of it.
  double CountGeometry(const std::string& text, bool evenOdd, const Track* track,
                       const Painted& painted) {
    widestStroke_ = std::max(widestStroke_, painted.StrokeWidth / ViewSide());
    if (!(painted.StrokeWidth / ViewSide() <= kStrokeLimit))
      throw RigError(RigError::Kind::InvalidData, "performance: a stroke wider than " +
                                                      std::to_string(kStrokeLimit) + " view boxes");
    double scale = textureScale_ * stretch_;
    std::size_t most = 0;
    double edges = 0, area = 0;
    DrawingCost::Raster raster;
    EachOutline(text, evenOdd, track, [&](const std::string& t, const comp::PathData& data) {
      most = std::max(most, data.Segments.size());
      Reached(DrawingCost::Reach(data, ViewBoxBox()));
      double e = painted.Fill ? DrawingCost::FilledEdges(data, scale) : 0;
      if (painted.StrokeWidth > 0)
        e += DrawingCost::StrokedEdges(data, scale, painted.StrokeWidth, painted.RoundJoins,
                                       painted.RoundCaps);
      edges = std::max(edges, e);
      // An outline over the edge bound is refused below, before it is walked.
      if (edgeCount_ + e <= static_cast<double>(kEdgeLimit)) {
        DrawingCost::Raster both;
        for (bool stroked : {false, true})
          if (stroked ? painted.StrokeWidth > 0 : painted.Fill) {
            const auto& r = RasterOf(t, data, scale, stroked);
            both.Rows += r.Rows;
            both.Crossings += r.Crossings;
          }
        raster.Rows = std::max(raster.Rows, both.Rows);
        raster.Crossings = std::max(raster.Crossings, both.Crossings);
      }
      if (auto b = g_.PathBounds(t); b && (painted.Fill || painted.StrokeWidth > 0)) {
        double pen = painted.StrokeWidth;
        area = std::max(area, (static_cast<double>((*b)[2]) - (*b)[0] + pen) *
                                  (static_cast<double>((*b)[3]) - (*b)[1] + pen));
      }
    });
    CountPaint(area);
    segmentCount_ += static_cast<std::int64_t>(most);
    if (segmentCount_ > kSegmentLimit)
      throw RigError(
          RigError::Kind::InvalidData,
          "performance: more than " + std::to_string(kSegmentLimit) + " path segments to draw");
    edgeCount_ += edges;
    if (!(edgeCount_ <= static_cast<double>(kEdgeLimit)))
      throw RigError(
          RigError::Kind::InvalidData,
          "performance: more than " + std::to_string(kEdgeLimit) + " edges to draw at this size");
    CountRaster(raster);
    return edges;
  }

  // The outline's text and each its track steps through, read: `take(text,
  // data)` for each.
  template <class Take>
  void EachOutline(const std::string& text, bool evenOdd, const Track* track, Take take) {
    take(text, *g_.PathDataOf(text, evenOdd));
    if (track)
      for (const Json* v : track->Values) {
        Check();
        if (!v || !v->is_string()) continue;
        const auto& t = v->get_ref<const std::string&>();
        std::shared_ptr<const comp::PathData> data;
        try {
          data = g_.PathDataOf(t, evenOdd);
        } catch (const gfx::PathFormatError&) {
          // Refused where the value is used, if it ever is.
          continue;
        }
        take(t, *data);
      }
  }

  // What rasterising an outline costs, once per outline, size and way it
  // is drawn however often the scene draws it.
  const DrawingCost::Raster& RasterOf(const std::string& text, const comp::PathData& data,
                                      double scale, bool stroked) {
    auto key = std::make_tuple(text, scale, stroked);
    auto it = rasters_.find(key);
    if (it == rasters_.end()) {
      // The pairs a scene tests are bounded too: a path track of thousands
      // of outlines is counted, past them, by what may cross.
      auto r = DrawingCost::Rasterised(data, scale, stroked, std::min(1e6, crossingTests_));
      crossingTests_ -= r.Tested;
      it = rasters_.emplace(key, r).first;
    }
    return it->second;
  }

  // What the rasteriser does with a frame's outlines beyond their edges:
  // the rows it steps them through and the crossings it reorders them at.
  void CountRaster(const DrawingCost::Raster& r) {
    Count(edgeRows_, r.Rows, kEdgeRowLimit, "edges cross more than ", " rows a frame at this size");
    Count(edgeCrossings_, r.Crossings, kEdgeCrossingLimit, "edges cross more than ",
          " times a frame");
  }

  // Adds `n` to `count`, and refuses the scene once that passes `limit`:
  // "performance: `before` (the limit) `after`".
  static void Count(double& count, double n, double limit, const char* before, const char* after) {
    count += n;
    if (!(count <= limit))
      throw RigError(RigError::Kind::InvalidData,
                     std::string("performance: ") + before +
                         std::to_string(static_cast<std::int64_t>(limit)) + after);
  }

  // The edges of a node's geometric clip at the size it is drawn (the most
  // of the outlines its track steps through).
  double ClipEdges(const MaskPlan& plan) {
    if (!plan.Clip) return 0;
    const Node* kid = nullptr;
    for (const Node* k : plan.Mask->Children)
      if (!kDefinitionTags.count(k->Tag)) {
        kid = k;
        break;
      }
    const std::string* pd = kid ? kid->Text("path") : nullptr;
    if (!pd) return 0;
    const std::string* cr = kid->Text("clip-rule");
    const std::string* fr = kid->Text("fill-rule");
    bool evenOdd = (cr && *cr == "evenodd") || (fr && *fr == "evenodd");
    double scale = textureScale_ * stretch_ * OwnStretch(*plan.Mask) * OwnStretch(*kid);
    double most = 0;
    EachOutline(*pd, evenOdd, kid->TrackOf("path"), [&](const std::string&, const auto& data) {
      most = std::max(most, DrawingCost::FilledEdges(data, scale));
    });
    return most;
  }

  // A fill of `edges` edges under the clips above it: the renderer cuts it
  // by all of them at once, and each clip edge may cross every other one
  // and each of the fill's own, so every fill under a nest of clips pays
  // for the whole nest again.
  void CountClipped(double edges) {
    if (clipEdges_ <= 0) return;
    Count(clipPairs_, clipEdges_ * (clipEdges_ / 2 + edges), kClipPairLimit,
          "fills under clips meet more than ", " pairs of clip edges a frame");
  }

  // A brush made for a gradient of `stops` stops: every shape painted with
  // one keeps a brush and stops of its own, and the renderer adds a
  // pattern's stops one at a time, each after every stop added before it.
  void CountStops(std::size_t stops) {
    auto n = static_cast<double>(stops);
    Count(stopsKept_, n, kStopLimit, "gradients keep more than ", " stops");
    Count(stopSteps_, n * (n + 1) / 2, kStopStepLimit, "a frame takes more than ",
          " steps to add its gradient stops");
  }

  // Multiplies the stretch of what is built while it lives.
  class StretchedBy {
   public:
    StretchedBy(double& at, double factor) : at_(at), before_(at) { at_ *= factor; }
    StretchedBy(const StretchedBy&) = delete;
    StretchedBy& operator=(const StretchedBy&) = delete;
    ~StretchedBy() { at_ = before_; }

   private:
    double& at_;
    double before_;
  };

  void Reached(double reach) {
    reach_ = std::max(reach_, reach);
    if (!(reach <= kReachLimit))
      throw RigError(RigError::Kind::InvalidData, "performance: a point more than " +
                                                      std::to_string(kReachLimit) +
                                                      " view boxes outside the view box");
  }

  double ViewSide() const {
    double side = std::max(perf_.ViewW, perf_.ViewH);
    return side > 0 ? side : 1;
  }

  // The most a node's own transform, at any of its key frames, stretches
  // what it draws; its offsets are points like any other.
  double OwnStretch(const Node& n) {
    std::optional<double> most;
    auto take = [&](const Json* v) {
      Check();
      Affine m = Values::Affine(v);
      Reached(DrawingCost::Reach(m[4], m[5], ViewBoxBox()));
      most = std::max(most.value_or(0), DrawingCost::Stretch(m));
    };
    if (const Json* p = n.Prop("transform")) take(p);
    if (const Track* t = n.TrackOf("transform"))
      for (const Json* v : t->Values) take(v);
    return most.value_or(1);
  }

  // Where the node's own transform, at each of its key frames, moves its
  // origin in the view box, through the transforms above it.
  void ReachOffsets(const Node& n) {
    auto take = [&](const Json* v) {
      Check();
      Affine m = Values::Affine(v);
      Affine at = TrackMath::Compose(placed_, m);
      Reached(DrawingCost::Reach(at[4], at[5], ViewBoxBox()));
    };
    if (const Json* p = n.Prop("transform")) take(p);
    if (const Track* t = n.TrackOf("transform"))
      for (const Json* v : t->Values) take(v);
  }

  // The decoded pictures a scene holds, each once however many images
  // show it.
  // Returns the picture's pixels.
  double CountPicture(const comp::ObjectRef& texture) {
    comp::Value v = texture->Get(prop::Pixels);
    auto* p = std::get_if<comp::Pixels>(&v);
    double pixels = p ? static_cast<double>(p->Width) * p->Height : 0;
    if (!pictures_.insert(texture.get()).second) return pixels;
    // What its decode reserved for it is now known.
    KeepPictureBytes(4.0 * pixels - reservedPicture_);
    reservedPicture_ = 0;
    return pixels;
  }

  void KeepPictureBytes(double bytes) {
    pictureBytes_ += bytes;
    if (!(pictureBytes_ <= static_cast<double>(kScenePictureBytesLimit)))
      throw RigError(RigError::Kind::InvalidData,
                     "performance: pictures take more than " +
                         std::to_string(kScenePictureBytesLimit >> 20) + " MiB decoded");
    HoldMemory();
  }

  void CountVisuals(int n) {
    visualCount_ += n;
    if (visualCount_ > kVisualLimit)
      throw RigError(RigError::Kind::InvalidData,
                     "performance: more than " + std::to_string(kVisualLimit) + " visuals");
  }

  LayerRef NewLayer(std::string name) {
    CountVisuals(1);
    Keep(sizeof(Layer) + 64);
    return std::make_shared<Layer>(Create(ObjectKind::ContainerVisual), std::move(name));
  }

  const Node& NodeAt(const std::string& id) const {
    const Node* n = perf_.ById(id);
    if (!n) throw RigError(RigError::Kind::InvalidData, "performance: no node '" + id + "'");
    return *n;
  }

  static bool Hidden(const Node& n) { return n.Num("opacity", 1) == 0 && !n.TrackOf("opacity"); }

  std::shared_ptr<SceneResult> Finish() {
    LayerRef content = Make(perf_.Nodes.front()->Id, false, 0);
    LayerRef character = NewLayer("character");
    float w = static_cast<float>(o_.Size),
          h = static_cast<float>(fitted_ ? PlaceHeight(pack_.Rig, o_.Size)
                                         : o_.Size * perf_.ViewH / perf_.ViewW);
    character->Visual->Set(prop::Size, Vector2{w, h});
    character->Visual->Set(prop::BorderMode, static_cast<std::int32_t>(comp::BorderMode::Soft));
    LayerRef frame = NewLayer("frame");
    const double k = fitted_ ? unitSize_ : o_.Size / perf_.ViewW;
    const double across = fitted_ ? (o_.Size - perf_.ViewW * k) / 2 : 0;
    Affine m{k, 0, 0, k, across - perf_.ViewX * k, -perf_.ViewY * k};
    frame->Transform = ToMatrix3x2(m);
    frame->Visual->Set(prop::TransformMatrix, comp::Matrix4x4::From(frame->Transform));
    frame->Add(content);
    character->Add(frame);

    auto r = std::make_shared<SceneResult>();
    r->Visual = character->Visual;
    r->Root = character;
    r->GazeLayers = gaze_;
    r->BlinkTargets = BlinkTargets();
    r->Name = perf_.Name;
    r->Unsupported = unsupported_;
    r->Notes = notes_;
    r->Registration = registration_;
    r->Started = started_;
    r->Duration = perf_.Duration;
    r->Once = perf_.Once;
    r->AnimationCount = animationCount_;
    r->VisualCount = visualCount_;
    r->SegmentCount = segmentCount_;
    r->EdgeCount = static_cast<std::int64_t>(edgeCount_);
    r->Reach = reach_;
    r->WidestStroke = widestStroke_;
    r->PictureArea = pictureArea_;
    r->PaintedPictures = paintedPixels_ / pictureArea_;
    r->LivePictures = livePictures_;
    r->WidestBlur = widestBlur_;
    r->StopsKept = stopsKept_;
    r->StopSteps = stopSteps_;
    r->ClipPairs = clipPairs_;
    r->EdgeRows = edgeRows_;
    r->EdgeCrossings = edgeCrossings_;
    r->Size = {w, h};
    r->BuildSeconds = time_.Used();
    r->Memory = memory_;
    return r;
  }

  // ----- building nodes -----

  LayerRef Make(const std::string& id, bool mask, int depth) {
    Check(true);
    // A reference cycle ends here too, but so does a tree merely nested this
    // deep: the message names both.
    if (depth >= kDepthLimit)
      throw RigError(RigError::Kind::InvalidData, "Compiled SVG nested more than " +
                                                      std::to_string(kDepthLimit) +
                                                      " deep (or a reference cycle)");
    const Node& n = NodeAt(id);
    if (Hidden(n)) return NewLayer("");
    // The node's offsets are points too, wherever the transforms above it
    // (as they stand at the scene's time) take them.
    Affine placed = placed_;
    ReachOffsets(n);
    placed_ = TrackMath::Compose(placed_, StaticAffine(n));
    // Everything the node draws, its mask and clip included, is drawn
    // through its transform.
    StretchedBy stretched(stretch_, OwnStretch(n));
    FilterPlan filter = mask ? FilterPlan{} : PlanFilter(n);
    MaskPlan masking = PlanMask(n);
    // What the node draws, its filter's picture included, is cut by its clip.
    double clipsAbove = clipEdges_;
    clipEdges_ += ClipEdges(masking);
    double siblingGroups = groupPeak_;
    groupPeak_ = 0;
    bool gradient = false;
    LayerRef layer;
    {
      // What the node draws is painted into its filter's offscreen, else
      // into its mask's.
      std::optional<Box> into;
      if (filter.Surface)
        into = filter.Region;
      else if (masking.Surface && masking.Shown)
        into = masking.Region;
      Into entered(*this, into, OffscreenRes());
      layer = Content(n, mask, depth, gradient);
    }
    LayerRef decorated = Decorate(layer, n, mask, depth, filter, masking);
    clipEdges_ = clipsAbove;
    // The renderer pushes a group for an opacity below 1 over more than one
    // paint; it lives while everything inside it is drawn.
    double own = 0;
    if (Translucent(n) && !gfx::PaintsAlone(*layer->Visual, 0))
      if (auto b = layer->DrawnBounds(true, true, true)) own = 4 * CountPaint(b->W * b->H, 2);
    groupBytes_ = groupPeak_ + own;
    CheckLive();
    groupPeak_ = std::max(siblingGroups, groupBytes_);
    placed_ = placed;
    if (gradient) return decorated;
    const std::string* cx = n.Attr("cx");
    const std::string* cy = n.Attr("cy");
    bool origin0 =
        pack_.Rig != RigKind::Soft && n.Tag == "circle" && cx && *cx == "0" && cy && *cy == "0";
    if (!mask && (origin0 || (faceGazeId_ && n.Id == *faceGazeId_))) {
      LayerRef gaze = NewLayer("gaze." + n.Id);
      gaze->Add(decorated);
      gaze_.push_back(gaze);
      return gaze;
    }
    return decorated;
  }

  // Whether the node's opacity is below 1 at any time.
  bool Translucent(const Node& n) {
    if (n.Num("opacity", 1) < 1) return true;
    if (const Track* t = n.TrackOf("opacity"))
      for (const Json* v : t->Values) {
        Check();
        if (Values::Scalar(v) < 1) return true;
      }
    return false;
  }

  // The node's drawing before it is decorated; `gradient` tells a shape
  // painted with a gradient.
  LayerRef Content(const Node& n, bool mask, int depth, bool& gradient) {
    LayerRef layer;
    if (n.Prop("path")) {
      const std::string* f = n.Text("fill");
      std::string fill = f ? *f : "#000000";
      if (mask && !StartsWith(fill, "url(")) fill = "#ffffff";
      const Node* paint = perf_.Reference(fill);
      gradient = paint != nullptr;
      layer = Shape(n, fill, paint, mask);
    } else if (n.Tag == "image") {
      layer = Image(n);
    } else if (n.Tag != "use") {
      layer = NewLayer("");
      LayerRef target = layer;
      const std::string* cls = n.Attr("class");
      if (!mask && (softGazeGroups_.count(n.Id) || (cls && *cls == "eye"))) {
        LayerRef gaze = NewLayer("gaze." + n.Id), eye = NewLayer("eye." + n.Id);
        gaze->Add(eye);
        layer->Add(gaze);
        gaze_.push_back(gaze);
        target = eye;
      }
      for (const Node* k : n.Children)
        if (!kDefinitionTags.count(k->Tag)) target->Add(Make(k->Id, mask, depth + 1));
    } else {
      layer = NewLayer("");
      const std::string* href = n.Text("href");
      if (href && !href->empty()) {
        auto it = perf_.IdsByAnchor.find(std::string_view(*href).substr(1));
        if (it != perf_.IdsByAnchor.end()) layer->Add(Make(it->second, mask, depth + 1));
      }
    }
    return layer;
  }

  LayerRef Decorate(LayerRef layer, const Node& n, bool mask, int depth, const FilterPlan& filter,
                    const MaskPlan& masking) {
    layer->Name = "traced." + n.Id;
    BindTransform(n, *layer);
    BindOpacity(n, *layer);
    if (!mask) ApplyFilters(*layer, n, filter);
    ApplyMask(*layer, masking, depth);
    if (const Track* present = n.TrackOf("present")) {
      LayerRef presence = NewLayer("presence." + n.Id);
      presence->Add(layer);
      Layer* p = presence.get();
      InstallScalar(
          *present,
          [](const Json* v) {
            if (v && v->is_string())
              if (auto d = Values::TryParse(v->get_ref<const std::string&>()))
                return static_cast<float>(*d);
            return 0.0f;
          },
          [p](float v) {
            p->Visual->Set(prop::Opacity, static_cast<double>(v));
            p->Opacity = v;
          },
          [this, p](comp::AnimationRef a) {
            Run(p->Visual, std::string(prop::Opacity), std::move(a));
          },
          true, 0);
      return presence;
    }
    return layer;
  }

  // ----- key-frame binding -----

  double Progress() const {
    return TrackMath::Shown(o_.Time, phaseOffset_, perf_.Duration, perf_.Once);
  }

  KeyPosition Locate(const Track& t) const {
    KeyPosition k = TrackMath::Locate(t.Times, Progress());
    if (k.I1 >= t.Values.size())
      throw RigError(RigError::Kind::Index, "track: fewer values than key times");
    return k;
  }

  void Run(const comp::ObjectRef& target, const std::string& property, comp::AnimationRef a) {
    target->StartAnimation(property, std::move(a),
                           registration_ ? registration_->Controller() : nullptr);
    started_.push_back({target, property});
  }

  void Follow(const comp::ObjectRef& target, const std::string& property, comp::AnimationRef a) {
    target->StartAnimation(property, std::move(a));
    started_.push_back({target, property});
  }

  // One key-frame animation over the clip's timeline (plus the loop's tail).
  void StartKeyFrames(const std::vector<double>& times, bool discrete, ValueKind type,
                      const std::vector<Value>& values,
                      const std::function<void(comp::AnimationRef)>& start, Value closing) {
    if (values.empty() || times.empty()) return;
    auto ease = discrete ? comp::Easing::Step() : comp::Easing::Linear();
    double d = perf_.Duration, l = perf_.Once ? d : d + kLoopTail;
    if (!std::isfinite(l)) throw std::invalid_argument("animation length is not a number");
    auto a = Animation::KeyFrames(type);
    std::size_t n = std::min(times.size(), values.size());
    auto at = [&](double k) { return static_cast<float>(std::clamp(k * d / l, 0.0, 1.0)); };
    if (at(times[0]) > 0) a->Insert(0, values[0], comp::Easing::Linear());
    for (std::size_t i = 0; i < n; ++i) {
      Check();
      Keep(kKeyFrameBytes);
      a->Insert(at(times[i]), values[i], i == 0 ? comp::Easing::Linear() : ease);
    }
    if (!perf_.Once)
      a->Insert(1, std::holds_alternative<std::monostate>(closing) ? values[0] : closing, ease);
    a->Duration = l;
    if (perf_.Once) {
      a->Iteration = comp::IterationBehavior::Count;
      a->IterationCount = 1;
      a->Stop = comp::StopBehavior::LeaveCurrentValue;
    } else {
      a->Iteration = comp::IterationBehavior::Forever;
    }
    start(a);
    ++animationCount_;
  }

  void InstallScalar(const Track& t, const std::function<float(const Json*)>& convert,
                     const std::function<void(float)>& apply,
                     const std::function<void(comp::AnimationRef)>& start, bool forceDiscrete,
                     double step) {
    KeyPosition k = Locate(t);
    bool discrete = forceDiscrete || t.Discrete;
    float a = convert(t.Values[k.I0]), b = convert(t.Values[k.I1]);
    apply(discrete || k.I0 == k.I1 ? a : static_cast<float>(a + (b - a) * static_cast<float>(k.T)));
    if (!o_.Animate) return;
    std::vector<Value> values;
    for (const Json* v : t.Values) {
      Check();
      values.push_back(static_cast<double>(convert(v)));
    }
    Value closing = values[0];
    if (step > 0 && !perf_.Once && values.size() > 1) {
      double first = std::get<double>(values.front()), last = std::get<double>(values.back());
      closing = std::nearbyint((last - first) / step) * step + first;
    }
    StartKeyFrames(t.Times, discrete, ValueKind::Scalar, values, start, closing);
  }

  void InstallColour(const Track& t, const std::function<void(Color)>& apply,
                     const std::function<void(comp::AnimationRef)>& start) {
    auto convert = [](const Json* v) {
      std::string s = v && v->is_string() ? v->get<std::string>() : "";
      if (v && !v->is_string() && !v->is_null())
        throw RigError(RigError::Kind::WrongType, "colour track value is not a string");
      return ParseColour(s).value_or(Color{0, 0, 0, 0});
    };
    KeyPosition k = Locate(t);
    apply(convert(t.Values[k.I0]));
    if (!o_.Animate) return;
    std::vector<Value> values;
    for (const Json* v : t.Values) {
      Check();
      values.push_back(convert(v));
    }
    StartKeyFrames(t.Times, t.Discrete, ValueKind::Color, values, start, values[0]);
  }

  void InstallPath(const Track& t, bool evenOdd,
                   const std::function<void(const std::string&)>& apply,
                   const std::function<void(comp::AnimationRef)>& start) {
    auto text = [](const Json* v) -> std::string {
      if (v && v->is_string()) return v->get<std::string>();
      if (!v || v->is_null()) return "";
      throw RigError(RigError::Kind::WrongType, "path track value is not a string");
    };
    KeyPosition k = Locate(t);
    apply(text(t.Values[k.I0]));
    if (!o_.Animate) return;
    std::vector<std::string> texts;
    for (const Json* v : t.Values) {
      Check();
      texts.push_back(text(v));
    }
    std::vector<Value> values;
    for (auto& p : g_.TrackPaths(texts, evenOdd)) {
      KeepPath(p);
      values.push_back(p);
    }
    if (!t.Discrete) Once(unsupported_, "interpolated path track (played discretely)");
    StartKeyFrames(t.Times, true, ValueKind::Path, values, start, values[0]);
  }

  void InstallVector3(const std::vector<double>& times, const std::vector<Vector3>& values,
                      const std::function<void(Vector3)>& apply,
                      const std::function<void(comp::AnimationRef)>& start) {
    if (times.empty()) return;
    KeyPosition k = TrackMath::Locate(times, Progress());
    auto mix = [&](const Vector3& a, const Vector3& b, float t) {
      return Vector3{b.X * t + a.X * (1 - t), b.Y * t + a.Y * (1 - t), b.Z * t + a.Z * (1 - t)};
    };
    apply(mix(values[k.I0], values[k.I1], static_cast<float>(k.T)));
    if (!o_.Animate) return;
    std::vector<Value> vs(values.begin(), values.end());
    StartKeyFrames(times, false, ValueKind::Vector3, vs, start, vs[0]);
  }

  void BindOpacity(const Node& n, Layer& layer) {
    if (n.Prop("opacity")) {
      double o = n.Num("opacity", 1);
      layer.Visual->Set(prop::Opacity, o);
      layer.Opacity = static_cast<float>(o);
    }
    if (const Track* t = n.TrackOf("opacity")) {
      Layer* l = &layer;
      InstallScalar(
          *t, [](const Json* v) { return static_cast<float>(Values::Scalar(v)); },
          [l](float v) {
            l->Visual->Set(prop::Opacity, static_cast<double>(v));
            l->Opacity = v;
          },
          [this, l](comp::AnimationRef a) {
            Run(l->Visual, std::string(prop::Opacity), std::move(a));
          },
          false, 0);
    }
  }

  std::optional<double> RiseOf(const Node& n) const {
    const std::string* cls = n.Attr("class");
    if (riseLimit_ && cls && *cls == "rise") return riseLimit_;
    return std::nullopt;
  }

  Affine AffineOf(const Json* v, std::optional<double> rise) const {
    Affine m = Values::Affine(v);
    return rise ? TrackMath::Risen(m, *rise) : m;
  }

  std::pair<comp::ObjectRef, Affine> AffineSet(const Track& t, std::optional<double> rise) {
    KeyPosition k = Locate(t);
    Affine a0 = AffineOf(t.Values[k.I0], rise), st = a0;
    if (!t.Discrete && k.I0 != k.I1) {
      Affine a1 = AffineOf(t.Values[k.I1], rise);
      for (int i = 0; i < 6; ++i) st[i] = a0[i] + (a1[i] - a0[i]) * k.T;
    }
    if (!o_.Animate) return {nullptr, st};
    std::vector<Affine> frames;
    for (const Json* v : t.Values) {
      Check();
      frames.push_back(AffineOf(v, rise));
    }
    if (o_.Acting != 1 && TrackMath::WigglesInPlace(frames, perf_.ViewW))
      frames = TrackMath::Amplified(frames, o_.Acting);
    auto set = Create(ObjectKind::PropertySet);
    auto f = [](double v) { return static_cast<float>(v); };
    set->Set("L", Vector4{f(st[0]), f(st[1]), f(st[2]), f(st[3])});
    set->Set("T", Vector2{f(st[4]), f(st[5])});
    std::vector<Value> linear, moves;
    for (const auto& m : frames) {
      linear.push_back(Vector4{f(m[0]), f(m[1]), f(m[2]), f(m[3])});
      moves.push_back(Vector2{f(m[4]), f(m[5])});
    }
    StartKeyFrames(
        t.Times, t.Discrete, ValueKind::Vector4, linear,
        [this, set](comp::AnimationRef a) { Run(set, "L", std::move(a)); }, linear[0]);
    StartKeyFrames(
        t.Times, t.Discrete, ValueKind::Vector2, moves,
        [this, set](comp::AnimationRef a) { Run(set, "T", std::move(a)); }, moves[0]);
    return {set, st};
  }

  Affine StaticAffine(const Node& n) {
    auto rise = RiseOf(n);
    if (const Track* t = n.TrackOf("transform")) {
      KeyPosition k = Locate(*t);
      Affine a0 = AffineOf(t->Values[k.I0], rise), st = a0;
      if (!t->Discrete && k.I0 != k.I1) {
        Affine a1 = AffineOf(t->Values[k.I1], rise);
        for (int i = 0; i < 6; ++i) st[i] = a0[i] + (a1[i] - a0[i]) * k.T;
      }
      return st;
    }
    return AffineOf(n.Prop("transform"), rise);
  }

  void BindTransform(const Node& n, Layer& layer) {
    auto rise = RiseOf(n);
    if (const Json* p = n.Prop("transform")) {
      Affine m = AffineOf(p, rise);
      layer.Transform = ToMatrix3x2(m);
      layer.Visual->Set(prop::TransformMatrix, comp::Matrix4x4::From(layer.Transform));
    }
    if (const Track* t = n.TrackOf("transform")) {
      auto [set, st] = AffineSet(*t, rise);
      layer.Transform = ToMatrix3x2(st);
      layer.Visual->Set(prop::TransformMatrix, comp::Matrix4x4::From(layer.Transform));
      if (set) {
        auto e = Animation::ExpressionOf(
            "Matrix4x4(p.L.X, p.L.Y, 0, 0, p.L.Z, p.L.W, 0, 0, 0, 0, 1, 0, p.T.X, p.T.Y, 0, 1)");
        e->Parameters["p"] = set;
        Follow(layer.Visual, std::string(prop::TransformMatrix), e);
        ++animationCount_;
      }
    }
  }

  std::vector<std::pair<LayerRef, Vector2>> BlinkTargets() const {
    std::vector<std::pair<LayerRef, Vector2>> out;
    if (pack_.Rig == RigKind::Face) return out;
    bool eyes = pack_.Rig == RigKind::Soft;
    for (const auto& g : gaze_)
      if (!g->Children.empty() && StartsWith(g->Children[0]->Name, "eye.")) eyes = true;
    if (eyes) {
      for (const auto& g : gaze_) {
        if (g->Children.empty()) continue;
        const LayerRef& child = g->Children[0];
        auto b = child->DrawnBounds(pack_.Rig != RigKind::Soft);
        if (b && b->W > 0 && b->H > 0)
          out.push_back({child, {static_cast<float>(b->MidX()), static_cast<float>(b->MidY())}});
      }
      return out;
    }
    for (const auto& g : gaze_) {
      Layer* parent = g->Parent;
      if (!parent || !parent->Masked || !parent->Parent) continue;
      Layer* grand = parent->Parent;
      if (!grand->Transform.IsIdentity()) continue;
      if (std::any_of(out.begin(), out.end(), [&](auto& e) { return e.first.get() == grand; }))
        continue;
      auto b = grand->DrawnBounds(false);
      LayerRef shared = Find(grand);
      if (shared && b && b->W > 0 && b->H > 0)
        out.push_back({shared, {static_cast<float>(b->MidX()), static_cast<float>(b->MidY())}});
    }
    return out;
  }

  LayerRef Find(const Layer* layer) const {
    // A layer's owner is its parent's child list.
    if (!layer->Parent) return nullptr;
    for (const auto& c : layer->Parent->Children)
      if (c.get() == layer) return c;
    return nullptr;
  }

  // ----- shapes, paints, images -----

  comp::ObjectRef Paint(const std::string& text) {
    auto c = ParseColour(text);
    if (!c) return nullptr;
    auto b = Create(ObjectKind::ColorBrush);
    b->Set(prop::Color, *c);
    return b;
  }

  comp::ObjectRef Gradient(const Node& gn, const std::string& pathData, bool mask) {
    double x = perf_.ViewX, y = perf_.ViewY, w = perf_.ViewW, h = perf_.ViewH;
    if (auto b = g_.PathBounds(pathData)) {
      x = (*b)[0];
      y = (*b)[1];
      w = std::max(1e-6, static_cast<double>((*b)[2] - (*b)[0]));
      h = std::max(1e-6, static_cast<double>((*b)[3] - (*b)[1]));
    }
    CountStops(static_cast<std::size_t>(std::count_if(
        gn.Children.begin(), gn.Children.end(), [](const Node* s) { return s->Tag == "stop"; })));
    const std::string* units = gn.Text("gradientUnits");
    bool user = units && *units == "userSpaceOnUse";
    comp::ObjectRef brush;
    auto f = [](double v) { return static_cast<float>(v); };
    if (gn.Tag == "radialGradient") {
      brush = Create(ObjectKind::RadialGradientBrush);
      double cx = gn.Num("cx", 0.5), cy = gn.Num("cy", 0.5), r = gn.Num("r", 0.5);
      brush->Set(prop::MappingMode, static_cast<std::int32_t>(comp::MappingMode::Relative));
      brush->Set(prop::EllipseCenter,
                 user ? Vector2{f((cx - x) / w), f((cy - y) / h)} : Vector2{f(cx), f(cy)});
      brush->Set(prop::EllipseRadius, user ? Vector2{f(r / w), f(r / h)} : Vector2{f(r), f(r)});
    } else {
      brush = Create(ObjectKind::LinearGradientBrush);
      brush->Set(prop::MappingMode, static_cast<std::int32_t>(comp::MappingMode::Relative));
      if (user) {
        auto attr = [&](const char* name) {
          const std::string* s = gn.Attr(name);
          auto v = s ? Values::TryParse(*s) : std::nullopt;
          return v.value_or(0);
        };
        brush->Set(prop::StartPoint, Vector2{f((attr("x1") - x) / w), f((attr("y1") - y) / h)});
        brush->Set(prop::EndPoint, Vector2{f((attr("x2") - x) / w), f((attr("y2") - y) / h)});
      } else {
        brush->Set(prop::StartPoint, Vector2{f(gn.Num("x1", 0)), f(gn.Num("y1", 0))});
        brush->Set(prop::EndPoint, Vector2{f(gn.Num("x2", 1)), f(gn.Num("y2", 0))});
      }
    }
    double stopCount = 0;
    for (const Node* s : gn.Children) {
      Check();
      if (s->Tag != "stop") continue;
      const std::string* sc = s->Text("stop-color");
      Color col = ParseColour(sc ? *sc : "#ffffff").value_or(Color{255, 255, 255, 255});
      double opacity = s->Num("stop-opacity", 1);
      Color stopColour;
      if (mask) {
        double lum = (0.2126 * col.R + 0.7152 * col.G + 0.0722 * col.B) / 255 * opacity;
        stopColour = {comp::RoundedByte(std::clamp(lum, 0.0, 1.0) * 255), 255, 255, 255};
      } else {
        stopColour = {comp::RoundedByte(std::clamp(opacity, 0.0, 1.0) * 255), col.R, col.G, col.B};
      }
      // The renderer makes a pattern of every stop when it draws the brush.
      stopCount += 1;
      patternBytes_ = std::max(patternBytes_, stopCount * kPatternStopBytes);
      auto stop = Create(ObjectKind::ColorStop);
      stop->Set(prop::Offset, s->Num("offset", 0));
      stop->Set(prop::Color, stopColour);
      brush->InsertAtTop(stop);
    }
    return brush;
  }

  void ColourTrack(const Node& n, const char* name, const comp::ObjectRef& sprite, bool fill) {
    const Track* t = n.TrackOf(name);
    if (!t) return;
    std::string_view slot = fill ? prop::FillBrush : prop::StrokeBrush;
    comp::Value current = sprite->Get(slot);
    auto existing = std::get_if<comp::ObjectRef>(&current);
    comp::ObjectRef brush = existing && *existing && (*existing)->Kind() == ObjectKind::ColorBrush
                                ? *existing
                                : nullptr;
    if (!brush) {
      brush = Create(ObjectKind::ColorBrush);
      brush->Set(prop::Color, Color{0, 0, 0, 0});
      sprite->Set(slot, brush);
    }
    InstallColour(
        *t, [brush](Color c) { brush->Set(prop::Color, c); },
        [this, brush](comp::AnimationRef a) {
          Run(brush, std::string(prop::Color), std::move(a));
        });
  }

  LayerRef Shape(const Node& n, const std::string& fill, const Node* gradient, bool mask) {
    LayerRef result = NewLayer("");
    auto visual = Create(ObjectKind::ShapeVisual);
    CountVisuals(1);
    visual->Set(prop::Size, Vector2{4096, 4096});
    visual->Set(prop::Offset, Vector3{-2048, -2048, 0});
    auto container = Create(ObjectKind::ContainerShape);
    container->Set(prop::Offset, Vector2{2048, 2048});
    const std::string* fr = n.Text("fill-rule");
    const std::string* cr = n.Text("clip-rule");
    bool evenOdd = (fr && *fr == "evenodd") || (cr && *cr == "evenodd");
    const std::string* pd = n.Text("path");
    std::string pathData = pd ? *pd : "";
    auto geometry = Create(ObjectKind::PathGeometry);
    geometry->Set(prop::Path, KeepPath(g_.Path(pathData, evenOdd)));
    Painted painted;
    painted.Fill = gradient || ParseColour(fill) || (!mask && n.TrackOf("fill"));
    if (const std::string* stroke = n.Text("stroke");
        !mask && ((stroke && ParseColour(*stroke)) || n.TrackOf("stroke"))) {
      painted.StrokeWidth = std::fabs(n.Num("stroke-width", 1));
      if (const Track* t = n.TrackOf("stroke-width"))
        for (const Json* v : t->Values)
          painted.StrokeWidth = std::max(painted.StrokeWidth, std::fabs(Values::Scalar(v)));
      const std::string* join = n.Text("stroke-linejoin");
      const std::string* cap = n.Text("stroke-linecap");
      painted.RoundJoins = join && *join == "round";
      painted.RoundCaps = cap && *cap == "round";
    }
    CountClipped(CountGeometry(pathData, evenOdd, n.TrackOf("path"), painted));
    if (const Track* t = n.TrackOf("path")) {
      InstallPath(
          *t, evenOdd,
          [&, geometry](const std::string& text) {
            geometry->Set(prop::Path, KeepPath(g_.Path(text, evenOdd)));
            pathData = text;
          },
          [this, geometry](comp::AnimationRef a) {
            Run(geometry, std::string(prop::Path), std::move(a));
          });
    }
    auto sprite = Create(ObjectKind::SpriteShape);
    sprite->Set(prop::Geometry, geometry);
    if (auto brush = gradient ? Gradient(*gradient, pathData, mask) : Paint(fill))
      sprite->Set(prop::FillBrush, brush);
    if (!mask) {
      const std::string* stroke = n.Text("stroke");
      if (auto brush = Paint(stroke ? *stroke : "none")) sprite->Set(prop::StrokeBrush, brush);
    }
    sprite->Set(prop::StrokeThickness, n.Num("stroke-width", 1));
    if (!mask) {
      if (const Track* t = n.TrackOf("stroke-width"))
        InstallScalar(
            *t, [](const Json* v) { return static_cast<float>(Values::Scalar(v)); },
            [sprite](float v) { sprite->Set(prop::StrokeThickness, static_cast<double>(v)); },
            [this, sprite](comp::AnimationRef a) {
              Run(sprite, std::string(prop::StrokeThickness), std::move(a));
            },
            false, 0);
      ColourTrack(n, "fill", sprite, true);
      ColourTrack(n, "stroke", sprite, false);
    }
    const std::string* cap = n.Text("stroke-linecap");
    comp::StrokeCap c = cap && *cap == "round"    ? comp::StrokeCap::Round
                        : cap && *cap == "square" ? comp::StrokeCap::Square
                                                  : comp::StrokeCap::Flat;
    for (auto p : {prop::StrokeDashCap, prop::StrokeEndCap, prop::StrokeStartCap})
      sprite->Set(p, static_cast<std::int32_t>(c));
    const std::string* join = n.Text("stroke-linejoin");
    comp::StrokeLineJoin j = join && *join == "round"   ? comp::StrokeLineJoin::Round
                             : join && *join == "bevel" ? comp::StrokeLineJoin::Bevel
                                                        : comp::StrokeLineJoin::Miter;
    sprite->Set(prop::StrokeLineJoin, static_cast<std::int32_t>(j));
    sprite->Set(prop::StrokeMiterLimit, 10.0);
    container->InsertAtTop(sprite);
    visual->InsertAtTop(container);
    result->Visual->InsertAtTop(visual);
    if (auto b = g_.PathBounds(pathData))
      result->ShapeBounds = Box{(*b)[0], (*b)[1], (*b)[2] - (*b)[0], (*b)[3] - (*b)[1]};
    result->Solid = !gradient;
    return result;
  }

  LayerRef Image(const Node& n) {
    LayerRef outer = NewLayer("");
    double w = n.Num("width", 0), h = n.Num("height", 0), x = n.Num("x", 0), y = n.Num("y", 0);
    // Its corners are points like a path's.
    Reached(DrawingCost::Reach(x, y, ViewBoxBox()));
    Reached(DrawingCost::Reach(x + w, y + h, ViewBoxBox()));
    // Decoded at the size it is drawn, through the transforms above it: a
    // large picture shown far smaller costs every frame what it holds.
    double size = std::ceil(std::max(w, h) * textureScale_ * stretch_ * 1.5);
    int decode = static_cast<int>(std::clamp(std::isfinite(size) ? size : 1.0, 1.0, 16384.0));
    auto sprite = Create(ObjectKind::SpriteVisual);
    CountVisuals(1);
    sprite->Set(prop::Offset, Vector3{static_cast<float>(x), static_cast<float>(y), 0});
    sprite->Set(prop::Size, Vector2{static_cast<float>(w), static_cast<float>(h)});
    const std::string* href = n.Text("href");
    auto file = FileInFolder(pack_.Folder, href ? *href : "");
    // Pictures come only from the pack's own folder.
    if (!file)
      throw RigError(RigError::Kind::InvalidData,
                     "image '" + (href ? *href : "") + "' is not a file of the pack");
    auto brush = Create(ObjectKind::SurfaceBrush);
    // One texture a size within the scene, whether the caches keep it or not.
    comp::ObjectRef& texture = textures_[{*file, g_.DecodedSide(*file, decode)}];
    if (!texture) {
      ReserveDecode(*file, decode, true);
      texture = g_.Texture(*file, decode);
    }
    // A frame paints the rectangle and reads the part of the picture it
    // shows to do so.
    double pixels = CountPicture(texture);
    double s = DeviceScale(), whole = std::fabs(w * h) * s * s;
    double shown = CountPaint(w * h);
    CountPixels(whole > shown ? pixels * (shown / whole) : pixels);
    CountClipped(4);
    brush->Set(prop::Surface, texture);
    brush->Set(prop::Stretch, static_cast<std::int32_t>(comp::Stretch::Fill));
    brush->Set(prop::BitmapInterpolationMode,
               static_cast<std::int32_t>(comp::BitmapInterpolation::Linear));
    sprite->Set(prop::Brush, brush);
    auto layer = std::make_shared<Layer>(sprite, "sprite");
    layer->ImageRect = Box{x, y, w, h};
    outer->Add(layer);
    images_[n.Id].push_back(sprite);
    return outer;
  }

  // ----- tree queries -----

  Box ViewBoxBox() const { return {perf_.ViewX, perf_.ViewY, perf_.ViewW, perf_.ViewH}; }

  std::vector<const Node*> Kids(const Node& n) const {
    std::vector<const Node*> out;
    if (n.Tag == "use") {
      const std::string* href = n.Text("href");
      if (href && !href->empty()) {
        auto it = perf_.IdsByAnchor.find(std::string_view(*href).substr(1));
        if (it != perf_.IdsByAnchor.end())
          if (const Node* r = perf_.ById(it->second)) out.push_back(r);
      }
      return out;
    }
    for (const Node* k : n.Children)
      if (!kDefinitionTags.count(k->Tag)) out.push_back(k);
    return out;
  }

  // Every node a tree query meets would be built as a visual of its own:
  // one that meets more than a scene may hold refuses the scene before it
  // walks a tree that `use` fans out.
  void Visit() {
    Check();
    if (++visits_ > kVisualLimit)
      throw RigError(RigError::Kind::InvalidData,
                     "performance: more than " + std::to_string(kVisualLimit) + " visuals");
  }

  void QueryDrawn(const Node& n, std::vector<const Node*>& out) {
    visits_ = 0;
    Drawn(n, 0, out);
  }

  std::optional<Box> QueryBounds(const Node& n) {
    visits_ = 0;
    return Bounds(n, true, 0);
  }

  void Drawn(const Node& n, int depth, std::vector<const Node*>& out) {
    if (depth > kDepthLimit || Hidden(n)) return;
    Visit();
    out.push_back(&n);
    for (const Node* k : Kids(n)) Drawn(*k, depth + 1, out);
  }

  std::optional<Box> Bounds(const Node& n, bool images, int depth) {
    if (depth > kDepthLimit || Hidden(n)) return std::nullopt;
    Visit();
    std::optional<Box> box;
    if (const std::string* p = n.Text("path"))
      if (auto b = g_.PathBounds(*p))
        box = Box{(*b)[0], (*b)[1], (*b)[2] - (*b)[0], (*b)[3] - (*b)[1]};
    if (images && n.Tag == "image")
      box = Box{n.Num("x", 0), n.Num("y", 0), n.Num("width", 0), n.Num("height", 0)};
    for (const Node* k : Kids(n))
      if (auto b = Bounds(*k, images, depth + 1)) {
        Box m = b->Apply(ToMatrix3x2(StaticAffine(*k)));
        box = box ? box->Union(m) : m;
      }
    return box;
  }

  // ----- masks, clips, filters -----

  // Whether nothing under `n` moves or changes its outline over time.
  bool StandsStill(const Node& n, int depth) {
    if (depth == 0) visits_ = 0;
    if (depth > kDepthLimit || n.TrackOf("transform") || n.TrackOf("path")) return false;
    Visit();
    for (const Node* k : Kids(n))
      if (!StandsStill(*k, depth + 1)) return false;
    return true;
  }

  static std::optional<Box> Intersection(const Box& a, const Box& b) {
    double x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
    double x1 = std::min(a.Right(), b.Right()), y1 = std::min(a.Bottom(), b.Bottom());
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    return Box{x0, y0, x1 - x0, y1 - y0};
  }

  // Pixels per unit of offscreen pictures: twice the scene's, for sharp
  // filters and masks.
  double OffscreenRes() const { return std::max(0.05, 2 * pixelScale_); }

  comp::ObjectRef Offscreen(const std::vector<comp::ObjectRef>& visuals, const Box& box,
                            double resolution, const comp::ObjectRef& from) {
    // Sizes stay in doubles until they are known to fit: a box can reach
    // far past anything an integer holds.
    CountSurfaceBytes(OffscreenPixels(box, resolution) * 4);
    auto content = Create(ObjectKind::ContainerVisual);
    for (const auto& v : visuals) {
      if (from) from->Remove(v);
      content->InsertAtTop(v);
    }
    auto scaler = Create(ObjectKind::ContainerVisual);
    scaler->Set(prop::TransformMatrix,
                comp::Matrix4x4::From(comp::Matrix3x2::Scale(static_cast<float>(resolution),
                                                             static_cast<float>(resolution))));
    scaler->InsertAtTop(content);
    auto root = Create(ObjectKind::ContainerVisual);
    root->InsertAtTop(scaler);
    CountVisuals(3);
    auto surface = Create(ObjectKind::VisualSurface);
    surface->Set(prop::SourceVisual, root);
    surface->Set(prop::SourceOffset, Vector2{static_cast<float>(box.X * resolution),
                                             static_cast<float>(box.Y * resolution)});
    surface->Set(prop::SourceSize, Vector2{static_cast<float>(std::ceil(resolution * box.W)),
                                           static_cast<float>(std::ceil(resolution * box.H))});
    auto brush = Create(ObjectKind::SurfaceBrush);
    brush->Set(prop::Surface, surface);
    brush->Set(prop::Stretch, static_cast<std::int32_t>(comp::Stretch::Fill));
    return brush;
  }

  void Sprite(Layer& layer, const Box& box, const comp::ObjectRef& brush) {
    auto sprite = Create(ObjectKind::SpriteVisual);
    CountVisuals(1);
    CountClipped(4);
    sprite->Set(prop::Offset, Vector3{static_cast<float>(box.X), static_cast<float>(box.Y), 0});
    sprite->Set(prop::Size, Vector2{static_cast<float>(box.W), static_cast<float>(box.H)});
    sprite->Set(prop::Brush, brush);
    layer.Visual->InsertAtTop(sprite);
  }

  MaskPlan PlanMask(const Node& n) {
    MaskPlan plan;
    const std::string* clipRef = n.Text("clip-path");
    const std::string* maskRef = n.Text("mask");
    const Node* clip = clipRef ? perf_.Reference(*clipRef) : nullptr;
    const Node* maskNode = maskRef ? perf_.Reference(*maskRef) : nullptr;
    plan.Mask = maskNode ? maskNode : clip;
    if (!plan.Mask) return plan;
    std::vector<const Node*> kids;
    for (const Node* k : plan.Mask->Children)
      if (!kDefinitionTags.count(k->Tag)) kids.push_back(k);
    auto plain = [&](const Node* k) {
      const std::string* fill = k->Text("fill");
      const Json* op = k->Prop("opacity");
      bool opacityOne = !op || k->Num("opacity", 1) == 1;
      return k->Prop("path") && !(fill && StartsWith(*fill, "url(")) && opacityOne &&
             !k->TrackOf("opacity") && !k->TrackOf("present");
    };
    bool maskStatic = !plan.Mask->TrackOf("transform") && !plan.Mask->TrackOf("opacity") &&
                      plan.Mask->Num("opacity", 1) == 1;
    if (kids.size() == 1 && plain(kids[0]) && maskStatic) {
      plan.Clip = true;
    } else if (!kids.empty()) {
      plan.Surface = true;
      const Node& m = *plan.Mask;
      auto b = QueryBounds(m);
      Box box = b ? b->Apply(ToMatrix3x2(StaticAffine(m))) : ViewBoxBox();
      box = box.Inflate(std::max(box.W, box.H) * 0.25);
      plan.Shown = true;
      // Only what the masked drawing covers can show: a mask reaching far past
      // it would otherwise size surfaces by its own bounds. Drawings that move
      // or change outline keep the mask's bounds.
      if (StandsStill(n, 0)) {
        auto drawn = QueryBounds(n);
        std::optional<Box> shown;
        if (drawn) shown = Intersection(box, drawn->Inflate(std::max(drawn->W, drawn->H) * 0.25));
        plan.Shown = shown.has_value();
        if (shown) box = *shown;
      }
      plan.Region = box;
    }
    return plan;
  }

  void ApplyMask(Layer& layer, const MaskPlan& plan, int depth) {
    if (!plan.Mask) return;
    layer.Masked = true;
    if (plan.Clip) {
      std::vector<const Node*> kids;
      for (const Node* k : plan.Mask->Children)
        if (!kDefinitionTags.count(k->Tag)) kids.push_back(k);
      layer.Visual->Set(prop::Clip, GeometricClip(*plan.Mask, *kids[0]));
    } else if (plan.Surface) {
      MaskedSurface(layer, *plan.Mask, plan, depth);
    } else {
      layer.Visual->Set(prop::Opacity, 0.0);
    }
  }

  comp::ObjectRef GeometricClip(const Node& maskNode, const Node& kid) {
    const std::string* cr = kid.Text("clip-rule");
    const std::string* fr = kid.Text("fill-rule");
    bool evenOdd = (cr && *cr == "evenodd") || (fr && *fr == "evenodd");
    auto geometry = Create(ObjectKind::PathGeometry);
    const std::string* pd = kid.Text("path");
    geometry->Set(prop::Path, KeepPath(g_.Path(pd ? *pd : "", evenOdd)));
    {
      // The clip is drawn through the mask's transform and its own.
      StretchedBy stretched(stretch_, OwnStretch(maskNode) * OwnStretch(kid));
      CountGeometry(pd ? *pd : "", evenOdd, kid.TrackOf("path"), Painted{});
    }
    if (const Track* t = kid.TrackOf("path"))
      InstallPath(
          *t, evenOdd,
          [&, geometry](const std::string& text) {
            geometry->Set(prop::Path, KeepPath(g_.Path(text, evenOdd)));
          },
          [this, geometry](comp::AnimationRef a) {
            Run(geometry, std::string(prop::Path), std::move(a));
          });
    auto clip = Create(ObjectKind::GeometricClip);
    clip->Set(prop::Geometry, geometry);
    comp::Matrix3x2 outer = ToMatrix3x2(StaticAffine(maskNode));
    if (const Track* t = kid.TrackOf("transform")) {
      auto [set, st] = AffineSet(*t, RiseOf(kid));
      clip->Set(prop::TransformMatrix, ToMatrix3x2(st) * outer);
      if (set) {
        auto e = Animation::ExpressionOf("Matrix3x2(p.L.X, p.L.Y, p.L.Z, p.L.W, p.T.X, p.T.Y) * o");
        e->Parameters["p"] = set;
        e->Parameters["o"] = outer;
        Follow(clip, std::string(prop::TransformMatrix), e);
        ++animationCount_;
      }
    } else {
      clip->Set(prop::TransformMatrix, ToMatrix3x2(StaticAffine(kid)) * outer);
    }
    return clip;
  }

  void MaskedSurface(Layer& layer, const Node& maskNode, const MaskPlan& plan, int depth) {
    LayerRef content;
    {
      Into entered(*this, plan.Shown ? std::optional<Box>(plan.Region) : std::nullopt,
                   OffscreenRes());
      content = Make(maskNode.Id, true, depth + 1);
    }
    if (!plan.Shown) {
      layer.Visual->Set(prop::Opacity, 0.0);
      return;
    }
    const Box& box = plan.Region;
    double res = OffscreenRes();
    auto source = Offscreen(layer.Visual->Children(), box, res, layer.Visual);
    auto mask = Offscreen({content->Visual}, box, res, nullptr);
    auto brush = Create(ObjectKind::MaskBrush);
    brush->Set(prop::Source, source);
    brush->Set(prop::Mask, mask);
    Sprite(layer, box, brush);
    // The source is masked in a group of the sprite's size, then painted.
    CountPaint(box.W * box.H, 3);
    Once(notes_, "offscreen mask");
  }

  FilterPlan PlanFilter(const Node& n) {
    FilterPlan plan;
    std::vector<std::string> candidates;
    const std::string* f = n.Text("filter");
    candidates.push_back(f ? *f : "");
    if (const Track* t = n.TrackOf("filter"))
      for (const Json* v : t->Values)
        candidates.push_back(v && v->is_string() ? v->get<std::string>() : "");
    for (const auto& c : candidates)
      if ((plan.Filter = perf_.Reference(c))) break;
    if (!plan.Filter) return plan;
    bool displacement = false;
    for (const Node* k : plan.Filter->Children) {
      if (k->Tag == "feDisplacementMap") displacement = true;
      if (k->Tag == "feGaussianBlur" && !plan.Blur) plan.Blur = k;
      if (k->Tag == "feColorMatrix" || k->Tag == "feComponentTransfer") plan.Colour = true;
    }
    if (displacement) {
      plan.Bake = true;
    } else if (plan.Blur) {
      plan.Surface = true;
    } else if (plan.Colour) {
      std::vector<const Node*> drawn;
      QueryDrawn(n, drawn);
      plan.OnImages =
          std::none_of(drawn.begin(), drawn.end(), [](const Node* d) { return d->Prop("path"); });
      plan.Surface = !plan.OnImages;
      std::set<const Node*> seen;
      if (plan.OnImages)
        for (const Node* d : drawn)
          if (d->Tag == "image" && seen.insert(d).second) {
            auto it = images_.find(d->Id);
            plan.Images.push_back({d, it == images_.end() ? 0 : it->second.size()});
          }
    }
    if (plan.Surface) plan.Region = FilterRegion(n, *plan.Filter, plan.Blur, plan.Blurred);
    return plan;
  }

  // What a filter's offscreen covers: its region over the node's bounds and
  // the blur's reach around them. Both are bounded against the view box.
  // `blurred` is what a blur reads: the bounds and its reach around them.
  Box FilterRegion(const Node& n, const Node& filter, const Node* blur, Box& blurred) {
    Box bounds = QueryBounds(n).value_or(ViewBoxBox());
    double deviation = blur ? blur->Num("stdDeviation", 0) : 0;
    widestBlur_ = std::max(widestBlur_, std::fabs(deviation) / ViewSide());
    if (!(std::fabs(deviation) / ViewSide() <= kBlurLimit))
      throw RigError(RigError::Kind::InvalidData, "performance: a blur wider than " +
                                                      std::to_string(kBlurLimit).substr(0, 3) +
                                                      " view boxes");
    double fx = ParsePercent(filter.Attr("x"), -0.1), fy = ParsePercent(filter.Attr("y"), -0.1);
    double fw = ParsePercent(filter.Attr("width"), 1.2),
           fh = ParsePercent(filter.Attr("height"), 1.2);
    Box region{bounds.X + fx * bounds.W, bounds.Y + fy * bounds.H, fw * bounds.W, fh * bounds.H};
    blurred = bounds.Inflate(3 * deviation);
    Box box = region.Union(blurred);
    Reached(DrawingCost::Reach(box.X, box.Y, ViewBoxBox()));
    Reached(DrawingCost::Reach(box.Right(), box.Bottom(), ViewBoxBox()));
    return box;
  }

  void ApplyFilters(Layer& layer, const Node& n, const FilterPlan& plan) {
    if (!plan.Filter) return;
    const Node* filter = plan.Filter;
    if (plan.Bake) {
      Bake(layer, n, *filter, n.TrackOf("filter"));
      return;
    }
    for (const Node* k : filter->Children)
      if (k->Tag != "feGaussianBlur" && k->Tag != "feColorMatrix" &&
          k->Tag != "feComponentTransfer" && k->Tag != "feTurbulence")
        Once(unsupported_, "filter primitive " + k->Tag);
    if (plan.Surface) {
      SurfaceFilter(layer, *filter, plan.Blur, plan.Colour, plan.Region, plan.Blurred);
    } else if (plan.OnImages) {
      for (auto [image, before] : plan.Images)
        if (auto it = images_.find(image->Id); it != images_.end())
          for (std::size_t i = before; i < it->second.size(); ++i) {
            const comp::ObjectRef& sprite = it->second[i];
            comp::Value b = sprite->Get(prop::Brush);
            auto current = std::get_if<comp::ObjectRef>(&b);
            sprite->Set(prop::Brush, ColourBrush(*filter, current ? *current : nullptr));
          }
    }
  }

  comp::ObjectRef FilterSet(const Node& filter) {
    if (auto it = filterSets_.find(filter.Id); it != filterSets_.end()) return it->second;
    auto set = Create(ObjectKind::PropertySet);
    set->Set("Hue", 0.0);
    set->Set("Sat", 1.0);
    set->Set("Slope", Vector3{1, 1, 1});
    set->Set("Intercept", Vector3{0, 0, 0});
    filterSets_[filter.Id] = set;
    auto scalar = [](const Json* v) { return static_cast<float>(Values::Scalar(v)); };
    for (const Node* k : filter.Children) {
      if (k->Tag == "feColorMatrix") {
        const std::string* type = k->Text("type");
        std::string name = type && *type == "hueRotate" ? "Hue" : "Sat";
        set->Set(name, k->Num("values", 0));
        if (const Track* t = k->TrackOf("values"))
          InstallScalar(
              *t, scalar, [set, name](float v) { set->Set(name, static_cast<double>(v)); },
              [this, set, name](comp::AnimationRef a) { Run(set, name, std::move(a)); }, false,
              name == "Hue" ? 360 : 0);
      } else if (k->Tag == "feComponentTransfer") {
        Vector3 slopes{1, 1, 1}, intercepts{0, 0, 0};
        std::vector<std::pair<const Node*, int>> functions;
        for (const Node* fn : k->Children) {
          int ch = fn->Tag == "feFuncR"   ? 0
                   : fn->Tag == "feFuncG" ? 1
                   : fn->Tag == "feFuncB" ? 2
                                          : -1;
          if (ch < 0) {
            Once(unsupported_, fn->Tag);
            continue;
          }
          (&slopes.X)[ch] = static_cast<float>(fn->Num("slope", 1));
          (&intercepts.X)[ch] = static_cast<float>(fn->Num("intercept", 0));
          functions.push_back({fn, ch});
        }
        set->Set("Slope", slopes);
        set->Set("Intercept", intercepts);
        bool tracked = std::any_of(functions.begin(), functions.end(), [](auto& p) {
          return p.first->TrackOf("slope") || p.first->TrackOf("intercept");
        });
        if (tracked) InstallTransfer(set, functions, slopes, intercepts);
      } else if (k->Tag == "feGaussianBlur" && k->TrackOf("stdDeviation")) {
        Once(unsupported_, "blur radius track");
      }
    }
    return set;
  }

  void InstallTransfer(const comp::ObjectRef& set,
                       const std::vector<std::pair<const Node*, int>>& functions, Vector3 slopes,
                       Vector3 intercepts) {
    std::set<double> all;
    for (auto& [fn, _] : functions)
      for (const char* name : {"slope", "intercept"})
        if (const Track* t = fn->TrackOf(name)) all.insert(t->Times.begin(), t->Times.end());
    std::vector<double> times(all.begin(), all.end());
    for (const char* name : {"slope", "intercept"}) {
      bool slope = std::string_view(name) == "slope";
      std::vector<Vector3> values;
      for (double t : times) {
        Vector3 v = slope ? slopes : intercepts;
        for (auto& [fn, ch] : functions)
          (&v.X)[ch] = static_cast<float>(TrackMath::TransferAt(fn->TrackOf(name), t, (&v.X)[ch]));
        values.push_back(v);
      }
      std::string property = slope ? "Slope" : "Intercept";
      InstallVector3(
          times, values, [set, property](Vector3 v) { set->Set(property, v); },
          [this, set, property](comp::AnimationRef a) { Run(set, property, std::move(a)); });
    }
  }

  comp::ObjectRef ColourBrush(const Node& filter, const comp::ObjectRef& source) {
    auto set = FilterSet(filter);
    bool linear = o_.LinearLight;
    std::vector<std::string> names{"Hue.Angle",         "Hue2.Angle",      "Sat.Source1Amount",
                                   "Sat.Source2Amount", "Tr.RedAmplitude", "Tr.GreenAmplitude",
                                   "Tr.BlueAmplitude",  "Tr.RedOffset",    "Tr.GreenOffset",
                                   "Tr.BlueOffset"};
    auto factory = g_.Factory(
        linear ? "colour-linear" : "colour-srgb",
        [linear] {
          auto input = [linear](const std::string& p) -> comp::EffectSource {
            if (linear) return gfx::Effect::Gamma("In" + p, p, 2.2f);
            return p;
          };
          auto hue = gfx::Effect::HueRotation("Hue", input("src"));
          auto hue2 = gfx::Effect::HueRotation("Hue2", input("src2"));
          auto gray = gfx::Effect::Luminance("Gray", hue2, 0.2125f, 0.7154f, 0.0721f);
          auto sat = gfx::Effect::Arithmetic("Sat", hue, gray, 1, 0);
          auto tr = gfx::Effect::Gamma("Tr", sat, 1);
          return linear ? gfx::Effect::Gamma("Out", tr, 0.45454544f) : tr;
        },
        names);
    auto brush = c_.CreateEffectBrush(factory);
    brush->Set("src", source);
    brush->Set("src2", source);
    const std::pair<const char*, const char*> drive[] = {{"Hue.Angle", "f.Hue"},
                                                         {"Hue2.Angle", "f.Hue"},
                                                         {"Sat.Source1Amount", "f.Sat"},
                                                         {"Sat.Source2Amount", "1 - f.Sat"},
                                                         {"Tr.RedAmplitude", "f.Slope.X"},
                                                         {"Tr.GreenAmplitude", "f.Slope.Y"},
                                                         {"Tr.BlueAmplitude", "f.Slope.Z"},
                                                         {"Tr.RedOffset", "f.Intercept.X"},
                                                         {"Tr.GreenOffset", "f.Intercept.Y"},
                                                         {"Tr.BlueOffset", "f.Intercept.Z"}};
    for (auto [property, expression] : drive) {
      auto e = Animation::ExpressionOf(expression);
      e->Parameters["f"] = set;
      Follow(brush, property, e);
      ++animationCount_;
    }
    return brush;
  }

  void SurfaceFilter(Layer& layer, const Node& filter, const Node* blur, bool colour,
                     const Box& box, const Box& blurred) {
    double deviation = blur ? blur->Num("stdDeviation", 0) : 0;
    double res = OffscreenRes();
    auto brush = Offscreen(layer.Visual->Children(), box, res, layer.Visual);
    // A colour filter and a blur each keep one more picture; a blur reads
    // and writes what it spreads a few times over, in two planes of four
    // floats a pixel that the renderer keeps for the next blur.
    double pixels = OffscreenPixels(box, res);
    double spread = blur ? std::min(pixels, OffscreenPixels(blurred, res)) : 0;
    CountPixels(pixels * (colour ? 2 : 0) + spread * 6);
    blurPlanes_ = std::max(blurPlanes_, spread * 32);
    CountSurfaceBytes(pixels * ((colour ? 4 : 0) + (blur ? 4 : 0)));
    CountPaint(box.W * box.H);
    if (colour) brush = ColourBrush(filter, brush);
    if (blur) {
      auto factory =
          g_.Factory("blur", [] { return gfx::Effect::Blur("Blur", std::string("src")); },
                     {"Blur.BlurAmount"});
      auto blurred = c_.CreateEffectBrush(factory);
      blurred->Set("src", brush);
      blurred->Set("Blur.BlurAmount", res * deviation);
      brush = blurred;
    }
    Sprite(layer, box, brush);
    Once(notes_, blur ? "offscreen blur" : "offscreen colour filter");
  }

  // Displacement boils are baked into a flipbook of pictures; only still
  // pictures can be.
  struct BakeClip {
    std::shared_ptr<const comp::PathData> Data;
    bool EvenOdd;
    comp::Matrix3x2 ToNode;
  };
  struct BakeItem {
    std::string File;
    Box Rect;
    comp::Matrix3x2 ToNode;
    std::vector<BakeClip> Clips;
    double Opacity;
    double Width, Height;
  };
  bool Collect(const Node& n, const comp::Matrix3x2& matrix, const std::vector<BakeClip>& clips,
               double opacity, std::vector<BakeItem>& items, const Node*& colourFilter, int depth);
  void Bake(Layer& layer, const Node& n, const Node& filter, const Track* filterTrack);

  gfx::Graphics& g_;
  comp::Compositor& c_;
  SceneClock* clock_;
  const ScenePack& pack_;
  const Performance& perf_;
  SceneOptions o_;
  std::shared_ptr<ClockRegistration> registration_;
  std::vector<LayerRef> gaze_;
  std::vector<std::pair<comp::ObjectRef, std::string>> started_;
  std::vector<std::string> unsupported_, notes_;
  std::map<std::string, comp::ObjectRef> filterSets_;
  std::map<std::string, std::vector<comp::ObjectRef>> images_;
  std::optional<std::string> faceGazeId_;
  std::set<std::string> softGazeGroups_;
  double phaseOffset_ = 0, textureScale_ = 1, pixelScale_ = 1;
  // DIPs a view-box unit, and whether the view box was fitted by its
  // height (it is taller than the place for its width).
  double unitSize_ = 1;
  bool fitted_ = false;
  std::optional<double> riseLimit_;
  int animationCount_ = 0, visualCount_ = 0;
  std::int64_t segmentCount_ = 0;
  double edgeCount_ = 0, reach_ = 0, widestStroke_ = 0;
  // What the rasteriser does beyond the edges, the clip edges above the
  // node being built (in the surface it is painted into) and what fills
  // under clips meet, and the gradient stops kept and added.
  double edgeRows_ = 0, edgeCrossings_ = 0, clipEdges_ = 0, clipPairs_ = 0;
  double stopsKept_ = 0, stopSteps_ = 0;
  std::map<std::tuple<std::string, double, bool>, DrawingCost::Raster> rasters_;
  double crossingTests_ = 4e6;
  // How much the transforms above the node being built stretch it.
  double stretch_ = 1;
  // The offscreens and shown flipbook levels alive while a frame is drawn,
  // the shown levels among them, and every level kept.
  double surfaceBytes_ = 0, shownLevelBytes_ = 0, flipbookBytes_ = 0;
  // The device pixels of one picture of the scene, those a frame paints,
  // the targets painted into while building, and the bytes of the groups
  // alive at once: down the node being finished, and the most of those
  // built so far among its siblings.
  double pictureArea_ = 1, paintedPixels_ = 0, livePictures_ = 0, widestBlur_ = 0;
  std::vector<Target> targets_;
  double groupBytes_ = 0, groupPeak_ = 0, blurPlanes_ = 0;
  // The most a frame pushes at once, and the most the build makes for a while.
  double frameBytes_ = 0, scratchBytes_ = 0;
  // The transforms above the node being built, as they stand at the
  // scene's time.
  Affine placed_{1, 0, 0, 1, 0, 0};
  int visits_ = 0;
  std::set<const comp::Object*> pictures_;
  std::map<std::pair<std::string, int>, comp::ObjectRef> textures_;
  // The decoded pictures the scene keeps, and what the decode in progress
  // reserved for the one it makes.
  double pictureBytes_ = 0, reservedPicture_ = 0;
  std::shared_ptr<SceneMemory::Hold> memory_;
  std::size_t budget_;
  // The processor time the build may take, and the steps taken since the
  // clock was last read.
  gfx::WorkBudget time_;
  std::uint32_t steps_ = 0;
  // What the scene keeps of its tree, what of it the account holds, and
  // the largest pattern the renderer makes of its stops.
  double treeBytes_ = 0, heldTreeBytes_ = 0, patternBytes_ = 0;
  static constexpr double kKeepStep = 64 * 1024;
  // A retained object with its properties; a key frame in its animation,
  // with the room the list grows into; a stop in the renderer's pattern
  // (cairo's and ours while it is sorted).
  static constexpr double kObjectBytes = 512;
  static constexpr double kKeyFrameBytes = 2 * sizeof(comp::KeyFrame);
  static constexpr double kPatternStopBytes = 64;
};

}  // namespace

namespace {

// The displacement field every baked node samples: 64 × 64 cells of two
// channels, the same for every bake.
const std::vector<std::array<std::uint8_t, 2>>& DisplacementGrid() {
  static const std::vector<std::array<std::uint8_t, 2>> grid = [] {
    std::vector<std::array<std::uint8_t, 2>> g(64 * 64);
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 64; ++j) {
        double u = i / 64.0 * 18, v = j / 64.0 * 18;
        double c0 =
            55 * std::cos(std::sin(v) + 1.9 * u) * std::sin(std::cos(1.3 * u) + 1.7 * v) + 128;
        double c1 =
            55 * std::sin(std::cos(v) + 1.5 * u) * std::cos(std::sin(1.7 * u) + 1.3 * v) + 128;
        g[static_cast<std::size_t>(i) * 64 + j] = {static_cast<std::uint8_t>(c0),
                                                   static_cast<std::uint8_t>(c1)};
      }
    return g;
  }();
  return grid;
}

}  // namespace

comp::Pixels DisplacementMap(const Box& box, double resolution, int w, int h, const Box& viewBox) {
  const auto& grid = DisplacementGrid();
  comp::Pixels out = comp::Pixels::Make(w, h);
  auto sample = [&](double gx, double gy, int ch) {
    gx = std::clamp(gx, 0.0, 63.0);
    gy = std::clamp(gy, 0.0, 63.0);
    int x0 = static_cast<int>(std::floor(gx)), y0 = static_cast<int>(std::floor(gy));
    int x1 = std::min(x0 + 1, 63), y1 = std::min(y0 + 1, 63);
    double fx = gx - x0, fy = gy - y0;
    auto at = [&](int x, int y) {
      return static_cast<double>(grid[static_cast<std::size_t>(y) * 64 + x][ch]);
    };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
           (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
  };
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      double gx = ((c + 0.5) / resolution + box.X - viewBox.X) / viewBox.W * 64 - 0.5;
      double gy = ((r + 0.5) / resolution + box.Y - viewBox.Y) / viewBox.H * 64 - 0.5;
      std::uint8_t* p = out.Row(r) + c * 4;
      p[0] = 128;
      p[1] = comp::RoundedByte(sample(gx, gy, 1));
      p[2] = comp::RoundedByte(sample(gx, gy, 0));
      p[3] = 255;
    }
  return out;
}

namespace {

bool Builder::Collect(const Node& n, const comp::Matrix3x2& matrix,
                      const std::vector<BakeClip>& clips, double opacity,
                      std::vector<BakeItem>& items, const Node*& colourFilter, int depth) {
  if (depth > kDepthLimit) return false;
  for (const Node* k : Kids(n)) {
    if (Hidden(*k)) continue;
    if (!k->Tracks.empty()) return false;
    comp::Matrix3x2 m = ToMatrix3x2(StaticAffine(*k)) * matrix;
    std::vector<BakeClip> mine = clips;
    if (const std::string* cr = k->Text("clip-path")) {
      const Node* clip = perf_.Reference(*cr);
      if (clip) {
        std::vector<const Node*> paths;
        for (const Node* c : clip->Children)
          if (!kDefinitionTags.count(c->Tag)) paths.push_back(c);
        if (paths.size() != 1 || !paths[0]->Text("path") || !paths[0]->Tracks.empty() ||
            !clip->Tracks.empty())
          return false;
        const std::string* rule = paths[0]->Text("clip-rule");
        const std::string* fill = paths[0]->Text("fill-rule");
        bool evenOdd = (rule && *rule == "evenodd") || (fill && *fill == "evenodd");
        CountGeometry(*paths[0]->Text("path"), evenOdd, nullptr, Painted{});
        mine.push_back(
            {g_.PathDataOf(*paths[0]->Text("path"), evenOdd), evenOdd,
             ToMatrix3x2(StaticAffine(*paths[0])) * ToMatrix3x2(StaticAffine(*clip)) * m});
      }
    }
    if (const std::string* mk = k->Text("mask"); mk && perf_.Reference(*mk)) return false;
    if (const std::string* fr = k->Text("filter"))
      if (const Node* f = perf_.Reference(*fr)) {
        for (const Node* prim : f->Children)
          if (prim->Tag != "feColorMatrix" && prim->Tag != "feComponentTransfer") return false;
        if (colourFilter && colourFilter != f) return false;
        colourFilter = f;
      }
    double o = k->Num("opacity", 1) * opacity;
    if (k->Prop("path")) return false;
    if (k->Tag == "image") {
      const std::string* href = k->Text("href");
      auto file = FileInFolder(pack_.Folder, href ? *href : "");
      if (!file) return false;
      double w = k->Num("width", 0), h = k->Num("height", 0);
      items.push_back({*file, Box{k->Num("x", 0), k->Num("y", 0), w, h}, m, mine, o, w, h});
      continue;
    }
    if (!Collect(*k, m, mine, o, items, colourFilter, depth + 1)) return false;
  }
  return true;
}

void Builder::Bake(Layer& layer, const Node& n, const Node& filter, const Track* filterTrack) {
  const Node* dm = nullptr;
  const Node* turbulence = nullptr;
  for (const Node* k : filter.Children) {
    if (k->Tag == "feDisplacementMap" && !dm) dm = k;
    if (k->Tag == "feTurbulence" && !turbulence) turbulence = k;
  }
  double scale = dm ? dm->Num("scale", 0) : 0, a = std::fabs(scale);
  const Track* amountTrack = filterTrack  ? filterTrack
                             : turbulence ? turbulence->TrackOf("seed")
                                          : nullptr;
  bool byFilter = filterTrack != nullptr;
  int levels = scale == 0 || o_.BoilLevels < 2 ? 1 : (o_.BoilLevels | 1);
  auto amplitude = [&](int i) { return levels == 1 ? 0.0 : a * 2 * i / (levels - 1) - a; };
  auto levelOf = [&](double x) {
    if (levels == 1) return 0;
    double l = std::nearbyint((x + a) / (2 * a) * (levels - 1));
    if (!(l > 0)) return 0;
    return static_cast<int>(std::min(l, static_cast<double>(levels - 1)));
  };
  auto amount = [&](const Json* v) {
    if (byFilter)
      return v && v->is_string() && !v->get_ref<const std::string&>().empty() ? scale : 0.0;
    return std::sin(Values::Scalar(v) * 2.39996) * scale;
  };

  std::vector<BakeItem> items;
  const Node* colourFilter = nullptr;
  if (!Collect(n, comp::Matrix3x2::Identity(), {}, 1, items, colourFilter, 0) || items.empty()) {
    Once(unsupported_, "feDisplacementMap over moving or vector content (drawn undistorted)");
    return;
  }
  std::optional<Box> united;
  for (const auto& it : items) {
    Box b = it.Rect.Apply(it.ToNode);
    united = united ? united->Union(b) : b;
  }
  Box box = united->Inflate(a * 0.5 + 1);
  double res = OffscreenRes();
  auto side = [](double extent) {
    double s = std::ceil(extent);
    return s >= 1 ? static_cast<int>(std::min(s, 4096.0)) : 1;
  };
  int w = side(res * box.W), h = side(res * box.H);
  double d = perf_.Duration, loop = perf_.Once ? d : d + kLoopTail;
  // A scene that does not move shows one level for good, and only that one
  // is made; a moving one makes every level.
  bool moves = o_.Animate && amountTrack && loop > 0;
  int made = moves ? levels : 1;
  double picture = static_cast<double>(w) * h * 4;
  // The level a frame shows is kept and alive while a frame is drawn; the
  // other levels made are kept as well. The content and its displacement
  // map live only while the levels are made.
  CheckLive(2 * picture);
  NoteScratch(2 * picture);
  shownLevelBytes_ += picture;
  flipbookBytes_ += picture * (made - 1);
  CountSurfaceBytes(picture, true);
  HoldMemory();
  CountPaint(box.W * box.H);
  comp::Matrix3x2 bakeM{static_cast<float>(res),
                        0,
                        0,
                        static_cast<float>(res),
                        static_cast<float>(-box.X * res),
                        static_cast<float>(-box.Y * res)};

  // The still content, painted once.
  auto content = g_.Surface(w, h);
  g_.Draw(content, [&](cairo_t* cr) {
    for (const auto& it : items) {
      Check(true);
      double ds = std::ceil(std::max(it.Width, it.Height) * std::max(1.5 * textureScale_, res));
      int decode = static_cast<int>(std::clamp(std::isfinite(ds) ? ds : 1.0, 1.0, 16384.0));
      ReserveDecode(it.File, decode, false);
      comp::Pixels px = g_.Decode(it.File, decode);
      cairo_save(cr);
      for (const auto& clip : it.Clips) {
        cairo_save(cr);
        cairo_matrix_t cm;
        comp::Matrix3x2 t = clip.ToNode * bakeM;
        cairo_matrix_init(&cm, t.M11, t.M12, t.M21, t.M22, t.M31, t.M32);
        cairo_transform(cr, &cm);
        cairo_new_path(cr);
        gfx::AppendPath(cr, *clip.Data);
        cairo_restore(cr);
        cairo_set_fill_rule(cr, clip.EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_clip(cr);
      }
      comp::Matrix3x2 t = it.ToNode * bakeM;
      cairo_matrix_t im;
      cairo_matrix_init(&im, t.M11, t.M12, t.M21, t.M22, t.M31, t.M32);
      cairo_transform(cr, &im);
      cairo_surface_t* s = cairo_image_surface_create_for_data(px.Bgra->data(), CAIRO_FORMAT_ARGB32,
                                                               px.Width, px.Height, px.Width * 4);
      if (it.Rect.W > 0 && it.Rect.H > 0) {
        cairo_translate(cr, it.Rect.X, it.Rect.Y);
        cairo_scale(cr, it.Rect.W / px.Width, it.Rect.H / px.Height);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_rectangle(cr, 0, 0, px.Width, px.Height);
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, std::clamp(it.Opacity, 0.0, 1.0));
      }
      cairo_surface_destroy(s);
      cairo_restore(cr);
    }
  });
  comp::Pixels contentPixels = std::get<comp::Pixels>(content->Get(prop::Pixels));
  comp::Pixels map = DisplacementMap(box, res, w, h, ViewBoxBox());

  // The level shown at the scene's time.
  double shownAmount = scale;
  std::vector<double> keyTimes, amounts;
  if (amountTrack) {
    KeyPosition k = Locate(*amountTrack);
    double x0 = amount(amountTrack->Values[k.I0]), x1 = amount(amountTrack->Values[k.I1]);
    shownAmount = amountTrack->Discrete || k.I0 == k.I1 ? x0 : x0 + (x1 - x0) * k.T;
  }
  int shown = levelOf(shownAmount);
  comp::ObjectRef set;
  if (moves) {
    set = Create(ObjectKind::PropertySet);
    set->Set("Level", static_cast<double>(shown));
    std::size_t count = std::min(amountTrack->Times.size(), amountTrack->Values.size());
    for (std::size_t i = 0; i < count; ++i) {
      Check();
      keyTimes.push_back(amountTrack->Times[i] * d / loop);
      amounts.push_back(amount(amountTrack->Values[i]));
    }
    if (!perf_.Once && !amounts.empty()) {
      keyTimes.push_back(1);
      amounts.push_back(amounts.front());
    }
    auto anim = Animation::KeyFrames(ValueKind::Scalar);
    // Thirty levels a second, for at most ten minutes of clip.
    int frames = static_cast<int>(std::min(std::floor(loop * 30), 18000.0));
    for (int k = 0; k <= frames; ++k) {
      double p = std::min(1.0, k / 30.0 / loop);
      double x = amounts.empty() ? 0 : amounts.front();
      if (!keyTimes.empty() && p >= keyTimes.front()) {
        KeyPosition kp = TrackMath::Locate(keyTimes, p);
        double x0 = amounts[kp.I0], x1 = amounts[kp.I1];
        x = amountTrack->Discrete || kp.I0 == kp.I1 ? x0 : x0 + (x1 - x0) * kp.T;
      }
      anim->Insert(static_cast<float>(p), static_cast<double>(levelOf(x)),
                   k == 0 ? comp::Easing::Linear() : comp::Easing::Step());
    }
    anim->Duration = loop;
    if (perf_.Once) {
      anim->Iteration = comp::IterationBehavior::Count;
      anim->IterationCount = 1;
      anim->Stop = comp::StopBehavior::LeaveCurrentValue;
    } else {
      anim->Iteration = comp::IterationBehavior::Forever;
    }
    Run(set, "Level", anim);
    ++animationCount_;
  }

  layer.Visual->RemoveAll();
  for (int i = 0; i < levels; ++i) {
    if (!moves && i != shown) continue;
    Check(true);
    auto surface = g_.Surface(w, h);
    surface->Set(prop::Pixels, gfx::Displace(contentPixels, map, amplitude(i) * res));
    auto brush = Create(ObjectKind::SurfaceBrush);
    brush->Set(prop::Surface, surface);
    brush->Set(prop::Stretch, static_cast<std::int32_t>(comp::Stretch::Fill));
    comp::ObjectRef shownBrush = colourFilter ? ColourBrush(*colourFilter, brush) : brush;
    auto sprite = Create(ObjectKind::SpriteVisual);
    CountVisuals(1);
    sprite->Set(prop::Offset, Vector3{static_cast<float>(box.X), static_cast<float>(box.Y), 0});
    sprite->Set(prop::Size, Vector2{static_cast<float>(box.W), static_cast<float>(box.H)});
    sprite->Set(prop::Brush, shownBrush);
    sprite->Set(prop::Opacity, i == shown ? 1.0 : 0.0);
    if (set) {
      auto e = Animation::ExpressionOf("Abs(f.Level - " + std::to_string(i) + ") < 0.5 ? 1 : 0");
      e->Parameters["f"] = set;
      Follow(sprite, std::string(prop::Opacity), e);
      ++animationCount_;
    }
    layer.Visual->InsertAtTop(sprite);
  }
  Once(notes_, "displacement flipbook (" + std::to_string(levels) + " levels)");
}

}  // namespace

std::shared_ptr<SceneResult> TracedScene::Build(gfx::Graphics& graphics, SceneClock* clock,
                                                const ScenePack& pack,
                                                const Performance& performance,
                                                const SceneOptions& options, SceneMemory& memory) {
  Builder b(graphics, clock, pack, performance, options, memory);
  return b.Build();
}

bool TracedScene::SameCost(const SceneOptions& a, const SceneOptions& b) {
  // The builder reads the size and the scale as the device pixels of the
  // view box and of its pictures (decoded at one pixel a DIP at least), and
  // the rise limit over the size; everything else it reads as given.
  auto rest = [](SceneOptions o) {
    std::pair<double, double> device{o.Size * o.Scale, o.Size * std::max(1.0, o.Scale)};
    if (o.RiseLimit) o.RiseLimit = *o.RiseLimit / o.Size;
    o.Size = o.Scale = 0;
    return std::pair{device, o};
  };
  return rest(a) == rest(b);
}

}  // namespace oskel::rig::traced
