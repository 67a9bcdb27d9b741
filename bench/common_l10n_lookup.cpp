// Text lookups happen on every frame the island and panel draw.
#include <benchmark/benchmark.h>

#include "common/text/l10n.h"
#include "common/text/text_accessors.h"

namespace {

using oskel::common::L10n;
using oskel::common::Language;

void BM_L10nT(benchmark::State& state) {
  const char* keys[] = {"panel.thinking", "board.ready.lDeskwallLine", "island.moreAgents",
                        "no.such.key"};
  // Called ahead of the loop so that any first-use cost stays out of the timing.
  L10n::Builtin();
  std::size_t i = 0;
  for (auto _ : state) {
    // Bit 2 picks the language and the low two bits the key: 0 to 3 take all four keys in English,
    // 4 to 7 in Chinese, then it repeats.
    Language language = (i & 4) ? Language::SimplifiedChinese : Language::English;
    benchmark::DoNotOptimize(L10n::T(keys[i & 3], language));
    ++i;
  }
}
BENCHMARK(BM_L10nT);

void BM_IslandTextMoreAgents(benchmark::State& state) {
  oskel::common::IslandText text(Language::English);
  std::int32_t n = 0;
  // Counts run 1 to 15, then 0, and repeat.
  for (auto _ : state) benchmark::DoNotOptimize(text.MoreAgents(++n & 15));
}
BENCHMARK(BM_IslandTextMoreAgents);

}  // namespace
