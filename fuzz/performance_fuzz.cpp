// A pack performance: the compiled drawing read, its scene built for each
// rig kind and drawn at a few times. Input: one byte choosing the rig kind,
// animation and picture size, then the performance's JSON (the target
// compresses it as a pack stores it, so the fuzzer works on the text).
// Property: every failure is the rig's own error (or refused path data or
// expressions), and the scene's visual count is what the compositor made.

#include <exception>

#include "fuzz/fuzz_check.h"
#include "rig/comp/counting_compositor.h"
#include "rig/comp/expression.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/svg_path.h"
#include "rig/traced/traced_scene.h"

using namespace oskel;
using namespace oskel::rig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t choice = in.Byte();
  std::string_view json = in.Rest();
  if (json.size() > 64 * 1024) return 0;
  std::unique_ptr<traced::Performance> perf;
  try {
    perf = traced::Performance::Load(traced::Performance::Deflate(json));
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
    int side = static_cast<int>(o.Size * o.Scale);
    for (double t : {0.0, 0.7, 2.5}) {
      comp::Pixels p = gfx::CairoRenderer::Render(*scene->Visual, t, side, side, o.Scale);
      fuzz::Check(p.Width == side && p.Height == side, "the picture has the size asked for");
    }
    scene->Release();
  } catch (const RigError&) {
  } catch (const gfx::PathFormatError&) {
  } catch (const comp::ExpressionError&) {
  } catch (const std::invalid_argument&) {
    // Values the compositor refuses (an animation length that is no number).
  }
  return 0;
}
