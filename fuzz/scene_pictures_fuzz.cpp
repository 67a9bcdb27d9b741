// Scenes of many image nodes over real pictures of a pack folder: the
// performance's images name "Traced-0123456789abcdef0123.png" (4096 x 4096,
// 64 MiB decoded, as large as a pack may hold) or "small.png" (64 x 64),
// at any sizes. Input: one byte choosing the drawing size and scale, then
// the performance's JSON. Properties: a scene builds or fails with the
// rig's own error; one that builds holds at most 64 MiB of decoded
// pictures, the graphics caches at most their budget, whatever the number
// of images and sizes; what a frame paints and keeps alive is within the
// bounds; its frame has the size asked for and, under libFuzzer, is drawn
// within a second. A text that begins with "!" is no JSON but the
// parameters of a scene that costs by its area (`CostlyFromBytes`): image
// nodes scaled down over the large picture among them; one that begins
// with "#" those of a scene that costs by a count (`CountedFromBytes`).

#include <chrono>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/svg_path.h"
#include "rig/traced/costly_scenes_test_support.h"
#include "rig/traced/traced_scene.h"

using namespace oskel;
using namespace oskel::rig;

namespace {

void Surfaces(const comp::RetainedObject& v, std::set<const comp::RetainedObject*>& out) {
  if (auto brush = comp::AsRetained(v.ObjectAt(comp::prop::Brush, 0)))
    if (auto s = comp::AsRetained(brush->ObjectAt(comp::prop::Surface, 0))) out.insert(s);
  for (const auto& k : v.Children())
    if (auto* c = comp::AsRetained(k.get())) Surfaces(*c, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t choice = in.Byte();
  std::string_view json = in.Rest();
  if (json.size() > 1024 * 1024) return 0;
  std::unique_ptr<traced::Performance> perf;
  try {
    std::string text =
        json.empty() ? std::string()
        : json.front() == '!'
            ? traced::testing::CostlyJson(traced::testing::CostlyFromBytes(json.substr(1)))
        : json.front() == '#'
            ? traced::testing::CountedJson(traced::testing::CountedFromBytes(json.substr(1)))
            : std::string(json);
    perf = traced::Performance::Load(traced::Performance::Deflate(text));
  } catch (const RigError&) {
    return 0;
  }
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  traced::ScenePack pack{traced::testing::CostlyPictureFolder(), traced::RigKind::Gradient};
  traced::SceneOptions o;
  o.Size = 1 + choice % 96;
  o.Scale = (choice & 128) ? 2 : 1;
  try {
    auto scene = traced::TracedScene::Build(graphics, nullptr, pack, *perf, o);
    std::set<const comp::RetainedObject*> surfaces;
    Surfaces(*comp::AsRetained(scene->Visual.get()), surfaces);
    double bytes = 0;
    for (const auto* s : surfaces) {
      comp::Value v = s->Get(comp::prop::Pixels);
      if (auto* p = std::get_if<comp::Pixels>(&v)) bytes += 4.0 * p->Width * p->Height;
    }
    fuzz::Check(bytes <= static_cast<double>(traced::kScenePictureBytesLimit),
                "a scene's decoded pictures are within its bound");
    fuzz::Check(graphics.PictureCacheBytes() <= gfx::Graphics::kPictureBytesLimit,
                "the picture caches are within their budget");
    fuzz::Check(scene->PaintedPictures <= traced::kPaintedPicturesLimit &&
                    scene->LivePictures <= traced::kLivePicturesLimit,
                "what a frame paints and keeps alive is within the bounds");
    fuzz::Check(traced::testing::CountedCostsWithinBounds(*scene),
                "what rasterising, clips and gradients cost is within the bounds");
    int side = static_cast<int>(o.Size * o.Scale);
    auto began = std::chrono::steady_clock::now();
    comp::Pixels p = gfx::CairoRenderer::Render(*scene->Visual, 0.5, side, side, o.Scale);
    fuzz::Check(p.Width == side && p.Height == side, "the picture has the size asked for");
    fuzz::CheckTime(began, 1.0, "a frame of a scene that builds is drawn within a second");
    scene->Release();
  } catch (const RigError&) {
  } catch (const gfx::PathFormatError&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
    // A picture that does not decode at the size asked (its file is ours,
    // so only a size the decoder refuses).
  }
  return 0;
}
