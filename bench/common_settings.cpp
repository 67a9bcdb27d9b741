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

// Every save reads its text back as both programs load it; the argument is
// the length of an unknown member's text, up to a file near its cap.
void BM_SettingsSave(benchmark::State& state) {
  oskel::base::testing::ScratchFolder root;
  OskelSettings s;
  s.panelBoard = ReadyBoards::All()[16].Style;
  s.Extra["note"] = std::string(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (!s.Save(root.path()).ok()) return state.SkipWithError("cannot write settings");
  }
}
BENCHMARK(BM_SettingsSave)->Arg(0)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A save refused for the size the file would have: written out, measured
// against the cap, and its largest member found to be named. The argument is
// the count of zeros in an unknown list, compact on disk and a line each
// when written (200,000: a 400 KB file written as 1.6 MB).
void BM_SettingsSaveRefused(benchmark::State& state) {
  oskel::base::testing::ScratchFolder root;
  OskelSettings s;
  s.Extra["extra"] = std::vector<int>(static_cast<std::size_t>(state.range(0)), 0);
  for (auto _ : state) {
    auto saved = s.Save(root.path());
    if (saved.ok() || !saved.error().Refused) return state.SkipWithError("not refused");
  }
}
BENCHMARK(BM_SettingsSaveRefused)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
