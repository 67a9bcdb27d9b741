// The Appearance page's own costs without a window: one edit through the
// page model (the settings file read, the pending edits applied, the page
// state and the stage's view rebuilt), and the stage's numbers for one Show
// and Layout (display, scale, look, camera, marks and inked words).

#include <benchmark/benchmark.h>

#include "base/scratch_folder.h"
#include "common/settings/oskel_settings.h"
#include "settings/logic/appearance/appearance_page_model.h"
#include "settings/logic/appearance/stage_numbers.h"

namespace {
using namespace oskel;

// One slider edit is timed per iteration, against a scratch folder that is both the page's state
// root and the place its edits are saved, so what a commit writes is in the file that the page
// reads. The objects the seams and the render callback take by reference are declared before the
// page, so they outlive it.
void BM_AppearanceEditThroughThePageModel(benchmark::State& state) {
  base::testing::ScratchFolder dir;
  common::OskelSettings seed;
  seed.panelBoard = settings::AppearancePageModel::Closest();
  for (int i = 0; i < 32; ++i) seed.SetPlace("key" + std::to_string(i), {});
  (void)seed.Save(dir.path());
  common::ManualDispatcherQueue queue;
  settings::AppearancePageSeams seams;
  seams.StateRoot = dir.path();
  // Stands in for the island link: the edit goes straight to the settings file on this thread, and
  // Saved tells the page whether the write succeeded.
  seams.Change = [&](const settings::IslandLink::Edit& edit) {
    settings::IslandLink::ChangeResult r;
    r.Saved = common::OskelSettings::Update(dir.path(), edit).ok();
    return r;
  };
  seams.Displays = [] {
    return std::vector<common::DisplayEntry>{{"DP-1", 0, 0, 2560, 1600, 144, true},
                                             {"HDMI-1", 2560, 0, 1920, 1080, 96, false}};
  };
  seams.Log = [](const std::string&) {};
  std::size_t renders = 0;
  settings::AppearancePageModel page(std::move(seams), queue,
                                     [&](const settings::AppearancePageState&) { ++renders; });
  page.ChoosePart(settings::AppearancePart::Open);
  int step = 0;
  for (auto _ : state) {
    // Runs through 0, 5, ... 95 and starts again at 0 (step 19 gives 95, step 20 gives 0), so two
    // edits in a row never ask for the same value.
    page.SetPanelTransparency((step++ % 20) * 5);
    // Committing at ten keeps the list of pending edits short however many iterations run; without
    // it each rebuild could have more edits to apply than the last. The clock is stopped
    // meanwhile, so the file write is not counted.
    if (page.Pending() >= 10) {
      state.PauseTiming();
      (void)page.Commit();
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(renders);
}
BENCHMARK(BM_AppearanceEditThroughThePageModel)->Unit(benchmark::kMicrosecond);

// A hostile settings file with 10,000 placements: what opening the page
// costs (one read of the file; later edits use the cached read).
void BM_AppearanceOpenOnTenThousandPlacements(benchmark::State& state) {
  base::testing::ScratchFolder dir;
  std::string text = "{\"placements\": {";
  // The comma goes before every entry but the first, which keeps the text valid JSON with no
  // trailing comma to remove.
  for (int i = 0; i < 10000; ++i)
    text += (i ? "," : "") + std::string("\"key") + std::to_string(i) +
            "\": {\"place\": \"side\", \"side\": \"left\"}";
  text += "}}";
  dir.write("settings.json", text);
  common::ManualDispatcherQueue queue;
  for (auto _ : state) {
    // The seams are moved into the page, so each iteration needs a fresh set as well as a fresh
    // page.
    settings::AppearancePageSeams seams;
    seams.StateRoot = dir.path();
    seams.Log = [](const std::string&) {};
    settings::AppearancePageModel page(std::move(seams), queue,
                                       [](const settings::AppearancePageState&) {});
    benchmark::DoNotOptimize(page.Pending());
  }
}
BENCHMARK(BM_AppearanceOpenOnTenThousandPlacements)->Unit(benchmark::kMillisecond);

void BM_AppearanceStageShowAndLayout(benchmark::State& state) {
  common::OskelSettings s;
  s.SetPlace("DP-1", {common::IslandPlace::Side, common::EdgeSide::Right});
  std::vector<common::DisplayEntry> displays{{"DP-1", 0, 0, 2560, 1600, 144, true}};
  settings::StageNumbers n;
  int rows = settings::StageNumbers::MapRows(2560, 1600);
  std::vector<std::uint8_t> map(static_cast<std::size_t>(rows) * 160);
  // The cast wraps at 256: cell 36 holds 252 and cell 37 holds 3. As 7 and 256 share no factor,
  // any 256 cells in a row hold every lightness once, so the map is far from uniform.
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint8_t>(i * 7);
  n.SetLightness(map, rows, false);
  settings::StageView view;
  view.Part = settings::AppearancePart::Closed;
  view.Title = "When closed";
  view.Line = "How it looks most of the time";
  view.Tip = "Surface and shape are below the stage";
  std::vector<motion::Vec> sizes{{120, 26}, {200, 16}, {220, 16}, {0, 0}, {100, 14}};
  for (auto _ : state) {
    // The order matters: the edge is read from the screen just set, the look needs the edge, the
    // window place needs the look, the region needs that place, and the camera is aimed at the
    // region. Moving a step up would feed it numbers of the previous iteration.
    n.SetScreen(settings::StageScreen::Measure(s, displays, {}));
    auto edge = n.Screen().Place.Edge();
    n.SetLastEdge(edge);
    auto look = n.Look(s, edge, {});
    auto root = n.WindowAt(look);
    auto region = n.Region(view.Part, {418, 1, 44, 22}, {600, 200, 60, 300}, std::nullopt, root);
    n.SetCamera(n.Aim(980, 420, view.Part, region));
    auto marks = n.Marks();
    n.SetVisibleDesktop(980, 420);
    auto words = n.PlaceWords(980, 420, view, true, sizes);
    benchmark::DoNotOptimize(marks);
    benchmark::DoNotOptimize(words);
  }
}
BENCHMARK(BM_AppearanceStageShowAndLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
