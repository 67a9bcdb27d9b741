// The Recruit page's pack rows over a shop of 200 packs: the state of every
// row, its presentation and the fingerprint of all cards, as one refresh of
// the page makes them; and the read of the island's state file behind it.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "common/packs/pack_shelf.h"
#include "settings/logic/packs/pack_actions.h"
#include "settings/logic/packs/pack_rows.h"
#include "shop/channel/shop_channel.h"

namespace {

using namespace oskel;

// Gives the packs mixed states by the remainders of their number, the same on every run. Pack 12
// is paid, not new, has 6 characters and phase 2, is owned, can retry and has a folder. Some
// remainders go together: phases 0 and 5 fall only on included packs, and only even phases can
// retry.
shop::ShopSnapshot shopOf(int packs) {
  shop::ShopSnapshot s;
  s.Serial = 1;
  s.IslandPid = 1;
  s.IslandStarted = 1;
  s.CanHire = true;
  s.Worn = "gradient";
  s.Price = {{"USD", "$4.99"}, {"CNY", "¥35"}};
  for (int i = 0; i < packs; ++i) {
    shop::ShopPack p;
    p.Id = "pack" + std::to_string(i);
    p.Tier = i % 5 == 0 ? common::PackTier::Included : common::PackTier::Paid;
    p.Name = "Pack number " + std::to_string(i);
    p.Description = "Glowing blobs of colour that brighten while your agents think and run.";
    p.IsNew = i % 7 == 0;
    p.Characters = 4 + i % 10;
    p.Phase = static_cast<shop::PackPhase>(i % 10);
    p.Owned = i % 3 == 0;
    p.CanRetry = i % 2 == 0;
    p.Art = static_cast<common::PackArt>(i % 3);
    if (i % 4 == 0) p.Folder = "/state/Packs/" + p.Id + "/1";
    s.Packs.push_back(std::move(p));
  }
  return s;
}

// The order of the members matters: the actions are given the shelf by reference and the shelf a
// path in the scratch folder, so they are destroyed in the reverse order, folder last.
struct Shop {
  base::testing::ScratchFolder dir;
  std::unique_ptr<common::PackShelf> shelf;
  std::unique_ptr<settings::ChannelPackActions> actions;
  explicit Shop(int packs) {
    std::filesystem::create_directories(dir / "Packs");
    (void)shop::ShopChannel::WriteState(dir.path(), shopOf(packs));
    shelf = std::make_unique<common::PackShelf>(dir / "Packs");
    // The callback ignores its two numbers and answers true, so the result does not hang on any
    // real process.
    actions = std::make_unique<settings::ChannelPackActions>(
        dir.path(), settings::IslandControl{}, *shelf,
        [](std::int32_t, std::int64_t) { return true; }, false);
  }
};

void BM_PackRows200(benchmark::State& state) {
  Shop shop(200);
  const common::PackCatalogue catalogue = shop.actions->Catalogue();
  // The constructor drops the result of its write, so a failed one shows up here, before an empty
  // list could be timed as if it were 200 rows.
  if (catalogue.Packs.size() != 200) return state.SkipWithError("the shop state was not read");
  const std::string price = catalogue.PaidPrice("US");
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    std::vector<settings::PackRows::RowState> rows;
    rows.reserve(catalogue.Packs.size());
    std::size_t buttons = 0;
    for (const auto& row : catalogue.Packs) {
      settings::PackState s = shop.actions->State(row);
      buttons += settings::PackRows::Present(row, s, price, now).Buttons.size();
      // Each row is kept with its state because Look needs them all at once, after the loop, and
      // should not pay for asking the states again.
      rows.emplace_back(row, s);
    }
    std::string look = settings::PackRows::Look(
        rows, price, now, [&](const std::string& id) { return shop.shelf->CacheName(id); });
    benchmark::DoNotOptimize(buttons);
    benchmark::DoNotOptimize(look);
  }
}
BENCHMARK(BM_PackRows200)->Unit(benchmark::kMicrosecond);

// The state file is written once, before timing starts; each iteration then reads it anew.
void BM_ShopStateRead200(benchmark::State& state) {
  Shop shop(200);
  for (auto _ : state) {
    auto read = shop::ShopChannel::ReadState(shop.dir.path());
    if (!read) return state.SkipWithError("the shop state was not read");
    benchmark::DoNotOptimize(read->Packs.size());
  }
}
BENCHMARK(BM_ShopStateRead200)->Unit(benchmark::kMicrosecond);

}  // namespace
