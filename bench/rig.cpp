// The character rig's costs: loading and building one clip, reading SVG path
// data, drawing one character, and drawing a whole island frame (ten
// characters with halos on the pill, with badges) at scales 1 and 2.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <memory>
#include <string>

#include "common/dispatch/dispatcher_queue.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/canvas.h"
#include "rig/gfx/graphics.h"
#include "rig/gfx/pixel_filters.h"
#include "rig/gfx/svg_path.h"
#include "rig/rig_clock.h"
#include "rig/traced/traced_scene.h"

namespace {

using namespace oskel::rig;

// A character as the built-in packs draw one: a body with a radial gradient,
// two eyes at their origins, a mouth, cheeks, a waving arm, a blinking lid
// and a soft glow, looping over 2 s.
std::string CharacterJson() {
  // Every node stands after the parent it names, and every track ends on the value it began with,
  // so the loop joins without a jump. The body's squash [1,0,0,0.96,0,3] maps y to 0.96y + 3: the
  // head at 18 sinks to 20.28 while the foot at 92 moves only to 91.32.
  std::string nodes = R"json(
    {"id":"root","tag":"svg","props":{},"tracks":{}},
    {"id":"defs","tag":"defs","parent":"root","props":{},"tracks":{}},
    {"id":"grad","tag":"radialGradient","parent":"defs","attrs":{"id":"body"},"props":{"cx":[0.4],"cy":[0.35],"r":[0.7]},"tracks":{}},
    {"id":"s0","tag":"stop","parent":"grad","props":{"offset":[0],"stop-color":"#ffd27a"},"tracks":{}},
    {"id":"s1","tag":"stop","parent":"grad","props":{"offset":[1],"stop-color":"#e0703a"},"tracks":{}},
    {"id":"glowf","tag":"filter","parent":"defs","attrs":{"id":"glow"},"props":{},"tracks":{}},
    {"id":"gb","tag":"feGaussianBlur","parent":"glowf","props":{"stdDeviation":[3]},"tracks":{}},
    {"id":"glow","tag":"g","parent":"root","props":{"filter":"url(#glow)","opacity":[0.5]},"tracks":{}},
    {"id":"glowshape","tag":"path","parent":"glow","props":{"path":"M20 60 A30 30 0 1 1 80 60 A30 30 0 1 1 20 60 Z","fill":"#fff2c0"},"tracks":{}},
    {"id":"char","tag":"g","parent":"root","props":{},
     "tracks":{"transform":{"times":[0,0.25,0.5,0.75,1],"values":[[1,0,0,1,0,0],[1,0,0,0.96,0,3],[1,0,0,1,0,0],[1,0,0,0.97,0,2],[1,0,0,1,0,0]],"discrete":false}}},
    {"id":"bodyshape","tag":"path","parent":"char","props":{"path":"M18 62 C18 30 40 18 50 18 C60 18 82 30 82 62 C82 84 66 92 50 92 C34 92 18 84 18 62 Z","fill":"url(#body)","stroke":"#7a3a1a","stroke-width":[1.5]},"tracks":{}},
    {"id":"cheekL","tag":"path","parent":"char","props":{"path":"M28 66 A5 3 0 1 1 38 66 A5 3 0 1 1 28 66 Z","fill":"rgba(255, 120, 120, 0.5)"},"tracks":{}},
    {"id":"cheekR","tag":"path","parent":"char","props":{"path":"M62 66 A5 3 0 1 1 72 66 A5 3 0 1 1 62 66 Z","fill":"rgba(255, 120, 120, 0.5)"},"tracks":{}},
    {"id":"eyeL","tag":"circle","parent":"char","attrs":{"cx":"0","cy":"0"},"props":{"path":"M-4 0 A4 4 0 1 1 4 0 A4 4 0 1 1 -4 0 Z","fill":"#121212","transform":[1,0,0,1,38,52]},"tracks":{}},
    {"id":"eyeR","tag":"circle","parent":"char","attrs":{"cx":"0","cy":"0"},"props":{"path":"M-4 0 A4 4 0 1 1 4 0 A4 4 0 1 1 -4 0 Z","fill":"#121212","transform":[1,0,0,1,62,52]},"tracks":{}},
    {"id":"mouth","tag":"path","parent":"char","props":{"path":"M42 72 Q50 80 58 72","fill":"none","stroke":"#5a2a10","stroke-width":[2],"stroke-linecap":"round"},
     "tracks":{"path":{"times":[0,0.5,1],"values":["M42 72 Q50 80 58 72","M42 73 Q50 77 58 73","M42 72 Q50 80 58 72"],"discrete":true}}},
    {"id":"arm","tag":"path","parent":"char","props":{"path":"M80 60 Q92 52 94 40","fill":"none","stroke":"#7a3a1a","stroke-width":[4],"stroke-linecap":"round"},
     "tracks":{"transform":{"times":[0,0.5,1],"values":[[1,0,0,1,0,0],[0.98,-0.2,0.2,0.98,-8,18],[1,0,0,1,0,0]],"discrete":false}}},
    {"id":"lid","tag":"path","parent":"char","props":{"path":"M32 48 H70 V56 H32 Z","fill":"#e8a050"},
     "tracks":{"opacity":{"times":[0,0.45,0.5,1],"values":[[0],[0],[1],[0]],"discrete":true}}})json";
  return R"({"name":"bench","duration":2,"once":false,"vb":[0,0,100,100],"pack":"gradient","index":0,"state":"idle","variant":0,"nodes":[)" +
         nodes + "]}";
}

// The members are built in the order they are declared: graphics needs the compositor, and the
// clock needs both the compositor and the queue, so those two must stay above them. The benchmarks
// never run the queue; they hand the renderer its time themselves.
struct Rig {
  oskel::common::ManualDispatcherQueue queue;
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics{compositor};
  std::shared_ptr<RigClock> clock = RigClock::Create(compositor, queue, ClockMode::Compositor, 30);
  // Deflated once per Rig, so the timed loops pay for reading the packed bytes but not for making
  // them.
  std::string bytes = traced::Performance::Deflate(CharacterJson());
  traced::ScenePack pack{"/nonexistent", traced::RigKind::Gradient};

  // Loads the clip anew on each call and disposes of it once the scene is built, so callers go on
  // drawing the result after its performance is gone. The build is given the clock as a bare
  // pointer; callers declare their Rig before the result, so the result goes first.
  std::shared_ptr<traced::SceneResult> Character(double size, double scale) {
    auto p = traced::Performance::Load(bytes);
    traced::SceneOptions o;
    o.Size = size;
    o.Scale = scale;
    o.Animate = true;
    auto r = traced::TracedScene::Build(graphics, clock.get(), pack, *p, o);
    p->Dispose();
    return r;
  }
};

void LoadAndBuildOneClip(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    auto r = rig.Character(92, 1);
    benchmark::DoNotOptimize(r);
    // All passes share one Rig, so each scene is let go before the next is built; the release is
    // part of the measured time.
    r->Release();
  }
}
BENCHMARK(LoadAndBuildOneClip)->Unit(benchmark::kMicrosecond);

// Performances within the segment bound that cost seconds a frame before
// their cost was bounded, loaded from their pack bytes and refused while
// their scene is built at 96 px: 19,000 curves whose control points lie at
// 8e6 in a 100-unit view, 19,000 lines stroked 1e6 wide with round joins,
// and the same lines stroked 1 wide (they cross each other).
std::string CostlyPerformance(int which) {
  std::string path = "M50 50";
  // The lines step through a fixed pattern: i = 1 goes to 37 61, i = 2 to 74 22, i = 3 to 11 83.
  // It repeats after 100 steps, so 19,000 lines retrace it 190 times. Each curve instead starts
  // and ends at 50 50, a loop of its own.
  for (int i = 0; i < 19000; ++i)
    path += which == 0 ? " C8e6 8e6 -8e6 8e6 50 50"
                       : " L" + std::to_string(i * 37 % 100) + " " + std::to_string(i * 61 % 100);
  // The curves are only filled and the lines only stroked, so each case loads one kind of
  // painting. Cases 1 and 2 share the same path and differ in stroke width alone.
  std::string paint = which == 0
                          ? R"("fill":"#123456")"
                          : std::string(R"("fill":"none","stroke":"#ff0000","stroke-width":[)") +
                                (which == 1 ? "1e6" : "1") +
                                R"(],"stroke-linejoin":"round","stroke-linecap":"round")";
  return R"({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
    {"id":"root","tag":"svg","props":{},"tracks":{}},
    {"id":"p","tag":"path","parent":"root","props":{"path":")" +
         path + "\"," + paint + R"(},"tracks":{}}]})";
}

void RefuseCostlyPerformance(benchmark::State& state) {
  Rig rig;
  std::string bytes =
      traced::Performance::Deflate(CostlyPerformance(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // Loading stands outside the try block: the bytes are expected to load, and only the build may
    // refuse them. A RigError thrown here would leave the benchmark instead of passing for the
    // refusal being measured.
    auto p = traced::Performance::Load(bytes);
    traced::SceneOptions o;
    o.Size = 96;
    o.Scale = 1;
    try {
      traced::TracedScene::Build(rig.graphics, nullptr, rig.pack, *p, o)->Release();
      // Reaching this line means the scene was built after all, so the run is marked as an error
      // rather than reported as the time of a refusal.
      state.SkipWithError("built");
    } catch (const RigError&) {
    }
  }
}
BENCHMARK(RefuseCostlyPerformance)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void SvgPathRead(benchmark::State& state) {
  // The text mixes absolute and relative commands, and an arc follows Z without a new M, so the
  // reader has to carry on from the closed subpath's start, 18.5 62.
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text +=
        "M18.5 62 C18 30.25 40 18 50 18 c10 0 32 12 32 44 C82 84 66 92 50 92 L34.5 92 Q18 84 18 62 "
        "Z "
        "A4 4 0 1 1 4 0 h-3.5 v2.25 ";
  for (auto _ : state) benchmark::DoNotOptimize(gfx::SvgPath::Read(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(SvgPathRead)->Unit(benchmark::kMicrosecond);

// A soft dot of 128 × 128 pixels blurred as a glow filter and as a halo (alpha only).
void BlurPicture(benchmark::State& state) {
  comp::Pixels dot = comp::Pixels::Make(128, 128);
  // This fills the square from 24 to 103 both ways, 80 pixels a side, and leaves a margin of 24 on
  // every side for the blur to spread into.
  for (int y = 24; y < 104; ++y)
    for (int x = 24; x < 104; ++x)
      for (int c = 0; c < 4; ++c) dot.Row(y)[x * 4 + c] = 200;
  // Benchmark arguments are whole numbers, so sigma is passed doubled: 3 means 1.5 and 16 means 8.
  double sigma = static_cast<double>(state.range(0)) / 2;
  std::vector<std::uint8_t> alpha;
  for (auto _ : state) {
    if (state.range(1))
      benchmark::DoNotOptimize(gfx::BlurAlpha(dot.Bgra->data(), 128, 128, 128 * 4, sigma, alpha));
    else
      benchmark::DoNotOptimize(gfx::GaussianBlur(dot, sigma));
  }
}
// The last two cases share sigma 8, so they compare the four-channel blur with the alpha-only one
// at equal strength.
BENCHMARK(BlurPicture)->Args({3, 0})->Args({16, 0})->Args({16, 1})->Unit(benchmark::kMicrosecond);

void DrawOneCharacterAt92(benchmark::State& state) {
  Rig rig;
  auto r = rig.Character(92, 1);
  // The scene is built once and only the time moves on, so each pass draws another pose. At 1/30 s
  // a step, the 2 s clip comes round again after 60 passes.
  double t = 0.4;
  for (auto _ : state) {
    t += 1.0 / 30;
    benchmark::DoNotOptimize(gfx::CairoRenderer::Render(*r->Visual, t, 92, 92, 1));
  }
}
BENCHMARK(DrawOneCharacterAt92)->Unit(benchmark::kMicrosecond);

// 880 × 150 DIPs: a black pill, ten characters of 40 DIPs each in a layer
// with a halo, and a count badge beside every other one.
void DrawIslandFrame(benchmark::State& state) {
  // The tree is laid out in DIPs throughout; scale enters only where pixels are made: the badge
  // surface, the characters' build and the final render. At 2 the frame is 1760 × 300 pixels, four
  // times as many as at 1.
  double scale = static_cast<double>(state.range(0));
  Rig rig;
  auto& c = rig.compositor;
  auto root = c.Create(comp::ObjectKind::ContainerVisual);
  root->Set(comp::prop::Size, comp::Vector2{880, 150});
  auto pill = c.Create(comp::ObjectKind::ShapeVisual);
  pill->Set(comp::prop::Size, comp::Vector2{880, 150});
  auto plate = c.Create(comp::ObjectKind::RoundedRectangleGeometry);
  // The plate is centred across the island, (880 - 600) / 2 = 140, and its radius is half its
  // height, which makes the ends full half circles.
  plate->Set(comp::prop::Offset, comp::Vector2{140, 1});
  plate->Set(comp::prop::Size, comp::Vector2{600, 60});
  plate->Set(comp::prop::CornerRadius, comp::Vector2{30, 30});
  auto fill = c.Create(comp::ObjectKind::ColorBrush);
  fill->Set(comp::prop::Color, comp::Color{255, 0, 0, 0});
  auto shape = c.Create(comp::ObjectKind::SpriteShape);
  shape->Set(comp::prop::Geometry, plate);
  shape->Set(comp::prop::FillBrush, fill);
  pill->InsertAtTop(shape);
  // The pill goes in before the characters and badges, because each InsertAtTop lands above what
  // is already there; inserted later, it would cover them.
  root->InsertAtTop(pill);

  // The surface is sized in pixels, 36 × 36 at scale 2, and the cairo_scale below lets the drawing
  // keep its 18-unit coordinates. Five sprites share this one badge.
  auto badge = rig.graphics.Surface(static_cast<int>(18 * scale), static_cast<int>(18 * scale));
  rig.graphics.Draw(badge, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    gfx::Canvas canvas(cr);
    canvas.RoundedRectangle(0, 0, 18, 18, 9, {1, 1, 1, 1});
    gfx::TextStyle style;
    style.Size = 9.5;
    style.Weight = 600;
    style.Centre = true;
    canvas.Text("3", style, 0, 3, 18, 14, {0, 0, 0, 1});
  });

  std::vector<std::shared_ptr<traced::SceneResult>> cast;
  for (int i = 0; i < 10; ++i) {
    auto r = rig.Character(40, scale);
    auto layer = c.Create(comp::ObjectKind::LayerVisual);
    // Characters stand 56 DIPs apart: the first covers 160 to 200 and the last 664 to 704, all
    // within the plate's 140 to 740.
    layer->Set(comp::prop::Offset, comp::Vector3{static_cast<float>(160 + i * 56), 12, 0});
    layer->Set(comp::prop::Size, comp::Vector2{40, 40});
    auto halo = c.Create(comp::ObjectKind::DropShadow);
    halo->Set(comp::prop::BlurRadius, 8.0);
    halo->Set(comp::prop::Color, comp::Color{255, 255, 240, 200});
    halo->Set(comp::prop::Opacity, 0.6);
    layer->Set(comp::prop::Shadow, halo);
    layer->InsertAtTop(r->Visual);
    root->InsertAtTop(layer);
    if (i % 2 == 0) {
      auto brush = c.Create(comp::ObjectKind::SurfaceBrush);
      brush->Set(comp::prop::Surface, badge);
      auto sprite = c.Create(comp::ObjectKind::SpriteVisual);
      // The badge starts 30 DIPs into its 40-wide character and 4 above it, so it overlaps the top
      // right corner. It is inserted after that character's layer in order to lie over it.
      sprite->Set(comp::prop::Offset, comp::Vector3{static_cast<float>(190 + i * 56), 8, 0});
      sprite->Set(comp::prop::Size, comp::Vector2{18, 18});
      sprite->Set(comp::prop::Brush, brush);
      root->InsertAtTop(sprite);
    }
    // The tree is given only each result's Visual, so the results themselves are kept here until
    // the last frame is drawn.
    cast.push_back(r);
  }
  double t = 0.4;
  for (auto _ : state) {
    t += 1.0 / 30;
    // The compositor and the renderer are given the same t, so whatever reads either one sees the
    // same moment.
    rig.compositor.SetTime(t);
    benchmark::DoNotOptimize(gfx::CairoRenderer::Render(*root, t, static_cast<int>(880 * scale),
                                                        static_cast<int>(150 * scale), scale));
  }
}
BENCHMARK(DrawIslandFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A star of 770 points whose every edge crosses its middle, filled even-odd
// at 40 pixels a side, alone (0) and under a clip with round corners (1), as
// the Appearance stage's desktop clips its characters.
void FillACrossingStarUnderARoundClip(benchmark::State& state) {
  comp::RetainedCompositor c;
  auto path = std::make_shared<comp::CompositionPath>();
  path->EvenOdd = true;
  // Each point nearly opposite the one before: every edge runs close by
  // the middle, and crosses all the others.
  for (int i = 0; i < 770; ++i) {
    // Each step turns a little over half a circle, about 180.23 degrees: point 1 lies at 180.23,
    // point 2 at 0.47. No two of the 770 points coincide. A radius of 19.6 about 20 keeps them
    // between 0.4 and 39.6, inside the 40-pixel picture.
    const double a = i * 3.14159265358979 * (1 + 1.0 / 770);
    comp::Vector2 at{static_cast<float>(20 + 19.6 * std::cos(a)),
                     static_cast<float>(20 + 19.6 * std::sin(a))};
    i ? path->Data.Line(at) : path->Data.Move(at);
  }
  path->Data.Close();
  auto geometry = c.Create(comp::ObjectKind::PathGeometry);
  geometry->Set(comp::prop::Path, comp::PathRef(path));
  auto brush = c.Create(comp::ObjectKind::ColorBrush);
  brush->Set(comp::prop::Color, comp::Color{255, 51, 102, 153});
  auto star = c.Create(comp::ObjectKind::SpriteShape);
  star->Set(comp::prop::Geometry, geometry);
  star->Set(comp::prop::FillBrush, brush);
  auto shapes = c.Create(comp::ObjectKind::ShapeVisual);
  shapes->Set(comp::prop::Size, comp::Vector2{40, 40});
  shapes->InsertAtTop(star);
  auto desktop = c.Create(comp::ObjectKind::ContainerVisual);
  desktop->Set(comp::prop::Size, comp::Vector2{200, 200});
  // Only the clip's top left corner falls inside the 40-pixel picture, and the star lies wholly
  // within its curve: at 45 degrees the star reaches about 6.1, 6.1 and the corner about 3.5, 3.5.
  // The clip therefore cuts nothing off, and the two cases differ in the work of clipping, not in
  // the star that shows.
  if (state.range(0)) {
    auto round = c.Create(comp::ObjectKind::RoundedRectangleGeometry);
    round->Set(comp::prop::Size, comp::Vector2{200, 200});
    round->Set(comp::prop::CornerRadius, comp::Vector2{12, 12});
    auto clip = c.Create(comp::ObjectKind::GeometricClip);
    clip->Set(comp::prop::Geometry, round);
    desktop->Set(comp::prop::Clip, clip);
  }
  desktop->InsertAtTop(shapes);
  for (auto _ : state) benchmark::DoNotOptimize(gfx::CairoRenderer::Render(*desktop, 0, 40, 40, 1));
}
BENCHMARK(FillACrossingStarUnderARoundClip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
