#pragma once
// Turns one performance into a composition tree: groups become container
// visuals, path data becomes shapes, images become sprites with decoded
// textures, gradients become gradient brushes, and every node gets its
// transform, opacity, presence, filter and mask or clip. Tracks are bound
// while the tree is built: each property shows its value at the scene's
// time, and an animating scene runs key-frame animations under the rig
// clock's registration.

#include <cstddef>
#include <memory>

#include "rig/gfx/graphics.h"
#include "rig/traced/performance.h"
#include "rig/traced/scene_memory.h"
#include "rig/traced/scene_records.h"

namespace oskel::rig::traced {

// A looping performance holds its last pose this long before it starts again.
inline constexpr double kLoopTail = 0.22;

// The most path segments a scene may draw, each counted as often as it is
// drawn: drawing time grows with them, and a few kilobytes of `use` can
// repeat one long path a thousand times. The built-in characters draw about
// a hundred; the bound leaves packs of finer art far more than that.
inline constexpr std::int64_t kSegmentLimit = 20000;

// The most edges a scene may draw once its curves are flattened and its
// strokes outlined at the size it is drawn at, through every transform above
// each path: a few segments whose control points lie far away, or a stroke
// a million units wide with round joins, flatten into millions.
inline constexpr std::int64_t kEdgeLimit = 30000;

// How far any point of a path, or a transform's offset, may lie outside the
// view box, in view-box sides (the larger of its width and height), and how
// wide a stroke may be, in the same sides: the drawings are made for their
// view box, and points far past it are drawn only to be cut away.
inline constexpr int kReachLimit = 10;
inline constexpr int kStrokeLimit = 1;

// The most bytes the decoded pictures of one scene may take, each picture
// counted once. It binds a scene built against an account larger than a
// process's: in the programs the process's account (48 MiB,
// `SceneMemory::kProcessBudget`) refuses first, because a picture is held
// there at its file and four bytes of each of its pixels while it decodes.
// The largest picture a program draws is about 3,545 pixels square (at 24
// pixels; 3,508 at 320), with nothing else held beside it; a 4,096-pixel
// square, the largest `DecodePng` reads, is refused by the account.
inline constexpr std::size_t kScenePictureBytesLimit = 64u * 1024 * 1024;

// What a frame of a scene may cost, told at the size it is drawn, in
// pictures of that size (the view box drawn at the scene's size and scale,
// `SceneResult::PictureArea` device pixels): a frame's time grows with the
// pixels it paints, and a process's memory with the offscreen pictures and
// pushed groups a frame keeps alive at once. Both are bounded in proportion
// to the drawing's own area, so a scene is refused alike at every size it is
// drawn at. Each path and image counts the area it covers in the surface it
// is drawn into (the offscreen it is inside, or the view box and one side
// around it), each offscreen its area again as it is filtered, and each group
// the renderer pushes for an opacity its area twice (pushed and painted back).
inline constexpr double kPaintedPicturesLimit = 400;
inline constexpr double kLivePicturesLimit = 256;

// What rasterising a frame's outlines may cost beyond their edges, at the
// size it is drawn: the rasteriser steps every edge through each device row
// it spans, so many edges across the whole height cost each row they cross,
// and it keeps each row's edges in order, so every two edges that cross
// cost a reordering (`DrawingCost::Rasterised`).
// The built-in characters' edges cross about 10,000 rows at 320 px and
// each other 5 times: the bounds leave fifty times the rows, and a path of
// hundreds of lines that all cross.
inline constexpr double kEdgeRowLimit = 500000;
inline constexpr double kEdgeCrossingLimit = 300000;

// What fills under geometric clips may meet in a frame: the renderer cuts
// each fill by every clip above it at once, each clip edge against the
// others and against the fill's own, so a nest of clips costs again for
// every fill under it (the clip edges times half themselves and the fill's).
// The built-in characters' fills meet about 15,000 such pairs.
inline constexpr double kClipPairLimit = 1e6;

// The gradient stops a scene's brushes may keep, and the steps a frame may
// take to add them to its patterns: every shape painted with a gradient
// keeps a brush and stops of its own (about 500 bytes a stop), and the
// renderer adds a pattern's n stops one at a time, each after all before
// it, n (n + 1) / 2 steps. The built-in characters keep a few stops; the
// bounds allow hundreds of shapes of gradients of ten, or one of 1,400.
inline constexpr double kStopLimit = 4000;
inline constexpr double kStopStepLimit = 1e6;

// How wide a blur's deviation may be, in view-box sides: a blur wider than
// the drawing only spreads it into nothing, at the cost of a larger offscreen.
inline constexpr double kBlurLimit = 0.5;

class TracedScene {
 public:
  // Throws on a parent cycle ("Cyclic compiled SVG reference"), on a tree
  // nested past 40 levels or a reference cycle, on more geometry than
  // `kSegmentLimit` or `kEdgeLimit`, on points or strokes past
  // `kReachLimit` or `kStrokeLimit`, on frames over `kPaintedPicturesLimit` or
  // `kLivePicturesLimit`, on a blur past `kBlurLimit`, on rasterising past
  // `kEdgeRowLimit` or `kEdgeCrossingLimit`, on clips past `kClipPairLimit`, on
  // gradients past `kStopLimit` or `kStopStepLimit`, on broken values and on
  // failed drawing, and when what it keeps alive would take `memory` past
  // its budget; animations already started are stopped, the clock
  // registration and the memory held released first.
  static std::shared_ptr<SceneResult> Build(gfx::Graphics& graphics, SceneClock* clock,
                                            const ScenePack& pack, const Performance& performance,
                                            const SceneOptions& options,
                                            SceneMemory& memory = SceneMemory::Process());

  // Whether scenes built with `a` and `b` are refused alike and cost alike:
  // they differ at most in their size in DIPs, drawn at the same device
  // pixels (20 DIPs at two pixels a DIP as 40 at one).
  static bool SameCost(const SceneOptions& a, const SceneOptions& b);
};

// The fixed displacement field of boils over `box` (drawing units) at
// `resolution` pixels per unit, stretched over the view box: BGRA with the
// field's two channels in red and green.
comp::Pixels DisplacementMap(const Box& box, double resolution, int width, int height,
                             const Box& viewBox);

}  // namespace oskel::rig::traced
