// The settings program's shell: a change of the settings file as the
// Appearance page makes it (locked read, parse, edit, atomic write) with a
// large file, and the switch parsing of a long command line.

#include <benchmark/benchmark.h>

#include "base/scratch_folder.h"
#include "common/settings/oskel_settings.h"
#include "settings/logic/island_link.h"
#include "settings/logic/options.h"

namespace {

using namespace oskel;

// settings.json of about 256 KiB: the known keys and a large unknown member
// that every write must carry along.
void writeLargeSettings(const std::string& root) {
  common::OskelSettings s;
  s.size = 125;
  for (int i = 0; i < 32; ++i)
    s.placements.emplace_back(
        "DISPLAY-" + std::to_string(i),
        common::PlaceChoice{common::IslandPlace::Side, common::EdgeSide::Left});
  base::Json notes = base::Json::array();
  while (notes.dump().size() < 256 * 1024)
    notes.push_back({{"id", notes.size()}, {"text", std::string(200, 'x')}});
  s.Extra["notes"] = std::move(notes);
  (void)s.Save(root);
}

void BM_SettingsChange256K(benchmark::State& state) {
  base::testing::ScratchFolder dir;
  writeLargeSettings(dir.path());
  settings::IslandLink link(common::StateRoot{dir.path(), true}, "");
  int size = 100;
  for (auto _ : state) {
    size = size == 100 ? 150 : 100;
    auto result = link.Change([size](common::OskelSettings& s) { s.size = size; });
    if (!result.Saved) return state.SkipWithError("the change was not written");
  }
}
BENCHMARK(BM_SettingsChange256K)->Unit(benchmark::kMillisecond);

void BM_OptionsParse40(benchmark::State& state) {
  std::vector<std::string> args;
  const std::vector<std::string> pattern{"--pane",  "General", "--theme",        "dark",
                                         "--lang",  "zh-Hans", "--capture-size", "1280x800",
                                         "--owned", "a,b,c",   "--today-cap",    "8",
                                         "--close", "--demo",  "--bench-today",  "3"};
  while (args.size() < 40) args.push_back(pattern[args.size() % pattern.size()]);
  for (auto _ : state) benchmark::DoNotOptimize(settings::Options::Parse(args));
}
BENCHMARK(BM_OptionsParse40)->Unit(benchmark::kMicrosecond);

}  // namespace
