// A pack performance: the compiled drawing read, its scene built for each
// rig kind and drawn at a few times. Input: one byte choosing the rig kind,
// animation, picture size and form, then the performance: its JSON (which
// the target compresses as a pack stores it, so the fuzzer works on the
// text) or, with the form bit, the raw DEFLATE stream a pack file holds,
// read up to what the fuzzer's memory allows once inflated.
// Properties: every failure is the rig's own error (or refused path data or
// expressions), the scene's visual count is what the compositor made, its
// edges, the pixels a frame paints and what it keeps alive are within their
// bounds, and under libFuzzer each frame of a scene that builds is drawn
// within a second: a scene the bounds let through must not cost seconds a
// frame. A text that begins with "!" is no JSON but the parameters of a
// scene that costs by its area (`CostlyFromBytes`), and one that begins with
// "#" those of a scene that costs by a count (`CountedFromBytes`: many
// gradient stops, a brush per path, nested clips, edges across every row,
// long key-frame tracks, path key frames, unused nodes), so that the fuzzer
// reaches such scenes at every count from a few bytes.

#include <chrono>
#include <exception>

#include "fuzz/fuzz_check.h"
#include "rig/comp/counting_compositor.h"
#include "rig/comp/expression.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/svg_path.h"
#include "rig/traced/costly_scenes_test_support.h"
#include "rig/traced/traced_scene.h"

using namespace oskel;
using namespace oskel::rig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t choice = in.Byte();
  std::string_view rest = in.Rest();
  // As much text as a pack's drawing may inflate to.
  constexpr std::size_t kInflated = traced::Performance::kInflateLimit;
  std::unique_ptr<traced::Performance> perf;
  try {
    std::string deflated;
    if (!rest.empty() && rest.front() == '!') {
      deflated = traced::Performance::Deflate(
          traced::testing::CostlyJson(traced::testing::CostlyFromBytes(rest.substr(1))));
    } else if (!rest.empty() && rest.front() == '#') {
      deflated = traced::Performance::Deflate(
          traced::testing::CountedJson(traced::testing::CountedFromBytes(rest.substr(1))));
    } else if (choice & 64) {
      deflated = std::string(rest);
      traced::Performance::Inflate(deflated, kInflated);
    } else {
      if (rest.size() > kInflated) return 0;
      deflated = traced::Performance::Deflate(rest);
    }
    perf = traced::Performance::Load(deflated);
  } catch (const RigError&) {
    return 0;
  }
  comp::RetainedCompositor inner;
  comp::CountingCompositor counting(inner);
  gfx::Graphics graphics(counting);
  traced::ScenePack pack{"/nonexistent", static_cast<traced::RigKind>(choice % 3)};
  traced::SceneOptions o;
  o.Animate = (choice & 4) != 0;
  o.Size = (choice & 8) ? 48 : 24;
  o.Scale = (choice & 16) ? 2 : 1;
  o.Time = (choice & 32) ? 0.3 : 1.1;
  try {
    auto scene = traced::TracedScene::Build(graphics, nullptr, pack, *perf, o);
    fuzz::Check(scene->VisualCount == static_cast<int>(counting.Count().Visuals()),
                "the scene counts the visuals it made");
    fuzz::Check(scene->EdgeCount <= traced::kEdgeLimit, "a scene's edges are within the bound");
    fuzz::Check(scene->PaintedPictures <= traced::kPaintedPicturesLimit &&
                    scene->LivePictures <= traced::kLivePicturesLimit,
                "what a frame paints and keeps alive is within the bounds");
    fuzz::Check(traced::testing::CountedCostsWithinBounds(*scene),
                "what rasterising, clips and gradients cost is within the bounds");
    int side = static_cast<int>(o.Size * o.Scale);
    for (double t : {0.0, 0.7, 2.5}) {
      auto began = std::chrono::steady_clock::now();
      comp::Pixels p = gfx::CairoRenderer::Render(*scene->Visual, t, side, side, o.Scale);
      fuzz::Check(p.Width == side && p.Height == side, "the picture has the size asked for");
      fuzz::CheckTime(began, 1.0, "a frame of a scene that builds is drawn within a second");
    }
    scene->Release();
  } catch (const RigError&) {
  } catch (const gfx::PathFormatError&) {
  } catch (const comp::ExpressionError&) {
  } catch (const std::invalid_argument&) {
    // Values the compositor refuses (an animation length that is no number).
  } catch (const std::runtime_error&) {
    // A picture the pack's folder does not hold (this one holds none): the
    // programs refuse such a drawing with the file's error, as they do here.
  }
  return 0;
}
