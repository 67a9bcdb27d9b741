// The General page's agents list of 60 products (the 47 known ones and 13
// the table does not know, a third of them at work), from the island's
// agents.json and from a snapshot in memory; and the whole General page
// model built from it.

#include <benchmark/benchmark.h>

#include "base/scratch_folder.h"
#include "common/agents/agent_brands.h"
#include "settings/logic/agents/agents_list.h"
#include "settings/logic/general/general_page_model.h"

namespace {

using namespace oskel;

common::AgentsSnapshot sixtyProducts() {
  common::AgentsSnapshot snapshot;
  int i = 0;
  for (const auto& brand : common::AgentBrands::All())
    snapshot.Agents.push_back({std::string(brand.Id), i++ % 3 == 0 ? i % 5 + 1 : 0, 1000 + i});
  while (snapshot.Agents.size() < 60)
    snapshot.Agents.push_back({"private-agent-" + std::to_string(i), i++ % 3 == 0 ? 2 : 0, 1000});
  // The file's order is the island's, not the list's.
  std::reverse(snapshot.Agents.begin(), snapshot.Agents.end());
  return snapshot;
}

void BM_AgentsList60(benchmark::State& state) {
  common::L10n::SetCurrent(common::Language::English);
  auto snapshot = sixtyProducts();
  for (auto _ : state) {
    auto rows = settings::AgentsList::Rows(snapshot);
    auto lead = settings::AgentsList::Lead(snapshot);
    auto footer = settings::AgentsList::Footer(snapshot);
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(lead);
    benchmark::DoNotOptimize(footer);
  }
}
BENCHMARK(BM_AgentsList60)->Unit(benchmark::kMicrosecond);

// What a change of the file costs the page: read and parse agents.json,
// then the list.
void BM_AgentsListFromFile60(benchmark::State& state) {
  common::L10n::SetCurrent(common::Language::English);
  base::testing::ScratchFolder dir;
  if (!sixtyProducts().Save(dir.path())) return state.SkipWithError("agents.json not written");
  for (auto _ : state) {
    auto snapshot = common::AgentsSnapshot::Load(dir.path());
    if (snapshot.Agents.size() != 60) return state.SkipWithError("agents.json not read");
    auto rows = settings::AgentsList::Rows(snapshot);
    auto footer = settings::AgentsList::Footer(snapshot);
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(footer);
  }
}
BENCHMARK(BM_AgentsListFromFile60)->Unit(benchmark::kMicrosecond);

void BM_GeneralPageModel(benchmark::State& state) {
  common::L10n::SetCurrent(common::Language::English);
  settings::GeneralPageModel::Inputs inputs;
  inputs.Login = common::LoginItem::Status::On;
  inputs.LoginDecided = true;
  inputs.Agents = sixtyProducts();
  inputs.Update = {common::UpdatePhase::UpToDate, common::UpdateCheck::Failed, std::nullopt};
  inputs.Version = "1.4.2";
  inputs.Licences = settings::ThirdPartySoftware::Components();
  for (auto _ : state) {
    auto model = settings::GeneralPageModel::Build(inputs);
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_GeneralPageModel)->Unit(benchmark::kMicrosecond);

}  // namespace
