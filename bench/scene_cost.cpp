// What a frame of a scene that costs by its area takes: the fuzzers' finds
// (given as files) and the four kinds of the family at other counts and
// spans, each built at the sizes the programs draw and drawn once per
// iteration; a scene the rig refuses is reported with its reason.
//
//   OSKEL_SCENE_FILES=a.json:b.json.zlib oskel_bench_scene_cost
//   OSKEL_SCENE_PACK=build/release/Packs/heads oskel_bench_scene_cost
//
// Files are performance JSON, or raw DEFLATE as packs store them (.zlib).
// Image nodes show a 4,096-pixel picture written beside them, or those of
// the pack whose every performance OSKEL_SCENE_PACK names. Each reports the
// processor time its build and its first frame took (`build_cpu_s`,
// `frame_cpu_s`), as the budgets of gfx/work_limit.h count them.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/graphics.h"
#include "rig/gfx/work_limit.h"
#include "rig/pack.h"
#include "rig/traced/costly_scenes_test_support.h"
#include "rig/traced/traced_scene.h"

namespace {

using namespace oskel::rig;
namespace fs = std::filesystem;

void DrawScene(benchmark::State& state, std::string deflated, double size, double scale,
               const traced::ScenePack& pack) {
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  traced::SceneOptions o;
  o.Size = size;
  o.Scale = scale;
  o.Animate = true;
  std::shared_ptr<traced::SceneResult> scene;
  try {
    auto perf = traced::Performance::Load(deflated);
    scene = traced::TracedScene::Build(graphics, nullptr, pack, *perf, o);
  } catch (const std::exception& e) {
    state.SkipWithError((std::string("refused: ") + e.what()).c_str());
    return;
  }
  int side = static_cast<int>(size * scale);
  double t = 0, firstFrame = -1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gfx::CairoRenderer::Render(*scene->Visual, t, side, side, scale));
    if (firstFrame < 0) firstFrame = gfx::LastFrameCost().Seconds;
    t += 1.0 / 30;
  }
  state.counters["build_cpu_s"] = scene->BuildSeconds;
  state.counters["frame_cpu_s"] = firstFrame;
  state.counters["painted"] = scene->PaintedPictures;
  state.counters["live"] = scene->LivePictures;
  scene->Release();
}

void Register(const std::string& name, const std::string& deflated,
              const traced::ScenePack& pack = {traced::testing::CostlyPictureFolder(),
                                               traced::RigKind::Gradient}) {
  const std::pair<double, double> sizes[] = {{17, 1}, {30, 2}, {96, 1}, {160, 2}};
  for (auto [size, scale] : sizes)
    benchmark::RegisterBenchmark(
        (name + "/" + std::to_string(static_cast<int>(size)) + "x" +
         std::to_string(static_cast<int>(scale)))
            .c_str(),
        [=](benchmark::State& s) { DrawScene(s, deflated, size, scale, pack); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
  using traced::testing::CostlyKind;
  if (const char* folder = std::getenv("OSKEL_SCENE_PACK")) {
    auto loaded = Pack::Load(folder);
    traced::ScenePack pack{loaded->Folder, loaded->Rig};
    for (const auto& entry : fs::directory_iterator(loaded->Folder)) {
      std::string name = entry.path().filename().string();
      if (name.size() < 10 || name.substr(name.size() - 10) != ".json.zlib") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      Register(name, std::string(std::istreambuf_iterator<char>(in), {}), pack);
    }
  }
  if (const char* files = std::getenv("OSKEL_SCENE_FILES")) {
    std::stringstream list(files);
    std::string file;
    while (std::getline(list, file, ':')) {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bool deflated = file.size() > 5 && file.substr(file.size() - 5) == ".zlib";
      Register(fs::path(file).filename().string(),
               deflated ? bytes : traced::Performance::Deflate(bytes));
    }
  }
  // Each kind over its bound and within it; the last four just within the
  // bounds, the most a pack may cost a frame.
  const traced::testing::CostlyScene family[] = {
      {CostlyKind::Stack, 300, 1, 1},  {CostlyKind::Stack, 30, 1, 1},
      {CostlyKind::Nest, 36, 1, 1},    {CostlyKind::Nest, 8, 1, 1},
      {CostlyKind::Images, 200, 8, 1}, {CostlyKind::Images, 20, 8, 1},
      {CostlyKind::Blur, 1, 5, 1},     {CostlyKind::Blur, 1, 0.1, 1},
      {CostlyKind::Stack, 90, 1, 1},   {CostlyKind::Nest, 24, 1, 1},
      {CostlyKind::Images, 120, 8, 1}, {CostlyKind::Blur, 4, 0.1, 1}};
  const char* kinds[] = {"stack", "nest", "images", "blur"};
  for (const auto& s : family)
    Register(std::string(kinds[static_cast<int>(s.Kind)]) + "-" + std::to_string(s.Count) +
                 "-span" + std::to_string(s.Span).substr(0, 3),
             traced::Performance::Deflate(traced::testing::CostlyJson(s)));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
