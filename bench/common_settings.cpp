// Both windowed programs load settings.json whenever it changes.

#include <benchmark/benchmark.h>

#include "base/scratch_folder.h"
#include "common/settings/oskel_settings.h"

namespace {

using namespace oskel::common;

void BM_SettingsLoad(benchmark::State& state) {
  oskel::base::testing::ScratchFolder root;
  OskelSettings s;
  s.size = 150;
  s.wings = IslandSurface::Frosted;
  s.panelBoard = ReadyBoards::All()[16].Style;
  for (int i = 0; i < 4; ++i)
    s.placements.emplace_back("DISPLAY-" + std::to_string(i),
                              PlaceChoice{IslandPlace::Side, EdgeSide::Left});
  s.tryOn = "mint";
  s.Extra["futureSetting"] = {{"nested", {1, 2, 3}}};
  if (!s.Save(root.path()).ok()) return state.SkipWithError("cannot write settings");
  for (auto _ : state) {
    SmallRead outcome;
    benchmark::DoNotOptimize(OskelSettings::Load(root.path(), outcome));
  }
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
