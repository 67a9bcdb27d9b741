// The Recruit page's decisions: the team photo of a pack's characters, the
// actors placed on it, and the fingerprint of every card's row that tells
// the page when to draw its cards again.

#include <benchmark/benchmark.h>

#include "common/text/l10n.h"
#include "settings/logic/recruit/recruit_page_model.h"
#include "settings/logic/recruit/recruit_photo_layout.h"

namespace oskel::settings {
namespace {

void BM_RecruitPhotoLayout(benchmark::State& state) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    auto places = RecruitPhotoLayout::Layout(count, 900, 420);
    benchmark::DoNotOptimize(places.data());
  }
}
BENCHMARK(BM_RecruitPhotoLayout)->Arg(12)->Arg(40);

void BM_RecruitActors(benchmark::State& state) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    auto actors = RecruitPageModel::Actors(count, 900, 420, 0.704);
    benchmark::DoNotOptimize(actors.data());
  }
}
BENCHMARK(BM_RecruitActors)->Arg(40);

void BM_RecruitCardsFingerprint(benchmark::State& state) {
  common::L10n::SetCurrent(common::Language::English);
  std::vector<PackRows::RowState> rows;
  for (int i = 0; i < state.range(0); ++i) {
    PackState s;
    s.Phase = i % 2 ? PackPhase::ForSale : PackPhase::Owned;
    rows.push_back({{"p" + std::to_string(i), common::PackTier::Paid, "Pack " + std::to_string(i),
                     "A pack of characters", false, 12},
                    s});
  }
  const auto now = PackRows::Clock::now();
  for (auto _ : state) {
    auto look = PackRows::Look(rows, "$1.99", now, [](const std::string& id) { return id; });
    benchmark::DoNotOptimize(look.data());
  }
}
BENCHMARK(BM_RecruitCardsFingerprint)->Arg(6)->Arg(10000);

}  // namespace
}  // namespace oskel::settings
