// A registry file made to be slow: thousands of projects with one folder
// name whose anchors, 30 folders deep, share every parent but the outermost. Telling their
// names apart must stay linear in the projects and the depth, since it runs
// on every load and admission with the registry's lock held.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "engine/core/registry/project_identity.h"
#include "engine/core/registry/project_registry.h"
#include "engine/core/registry/project_registry_file.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

constexpr int kDepth = 30;

// Every anchor is 30 folders deep and shares all its parents but the
// outermost, so each name needs the whole parent path, and every other
// project must be looked at to know that.
std::vector<WorkspaceIdentity> craftedIdentities(int count) {
  std::string shared;
  for (int i = 1; i < kDepth - 1; ++i) shared += "/parent" + std::to_string(i);
  std::vector<WorkspaceIdentity> out;
  for (int i = 0; i < count; ++i) {
    const std::string anchor = "/top" + std::to_string(i) + shared + "/app";
    out.push_back(WorkspaceIdentity{"crafted-" + std::to_string(i), "app", anchor, anchor,
                                    ProjectBasis::folder, std::nullopt, std::nullopt});
  }
  return out;
}

ProjectRegistry::Document craftedDocument(int count) {
  ProjectRegistry::Document d;
  d.nextOrdinal = static_cast<std::uint64_t>(count);
  for (const WorkspaceIdentity& w : craftedIdentities(count)) {
    ProjectAllocation a;
    a.canonicalKey = w.key;
    a.id = ProjectID("id-" + w.key);
    a.alias = "alias-" + w.key;
    a.ordinal = d.allocations.size();
    a.seed = d.allocations.size() + 1;
    a.persisted = true;
    d.allocations.push_back(a);
    d.workspaces.emplace(w.key, w);
  }
  return d;
}

void BM_DisambiguateCraftedNames(benchmark::State& state) {
  const auto identities = craftedIdentities(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ProjectIdentity::disambiguated(identities));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DisambiguateCraftedNames)->Arg(1600)->Arg(3200)->Unit(benchmark::kMillisecond);

ProjectRegistry::Capture noFacts() {
  return [](const std::vector<std::string>&, const ProjectIdentityEnvironment&) {
    return ProjectPathFacts{};
  };
}

// A restart on the crafted file: load it and admit one folder (the frame
// that follows), which names every project again.
void BM_LoadCraftedRegistryAndAdmit(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("oskel-bench-" + base::randomUuidString());
  const std::string file = (root / "Engine" / "project-registry-v1.json").string();
  fs::create_directories(root / "Engine");
  auto bytes = encodeRegistryDocument(craftedDocument(static_cast<int>(state.range(0))));
  if (!bytes.ok()) {
    state.SkipWithError("the crafted document cannot be written");
    return;
  }
  std::ofstream(file, std::ios::binary) << *bytes;
  state.counters["file_kb"] = static_cast<double>(bytes->size()) / 1024.0;
  const std::vector<ProjectAdmissionRequest> requests{
      {"/home/ann/src/other", ClientKind::claude, std::nullopt}};
  for (auto _ : state) {
    std::uint64_t counter = 0;
    ProjectRegistry registry(
        file, {"/home/ann", {"/tmp"}, {"vivide"}}, nullptr, ProjectAliasCatalogue::shipped(),
        noFacts(), [](std::string_view, const std::string&) { return base::okStatus(); },
        ProjectRegistry::MakeID{}, [counter]() mutable { return ++counter; });
    benchmark::DoNotOptimize(registry.admit(requests, Instant{0}));
  }
  fs::remove_all(root);
}
BENCHMARK(BM_LoadCraftedRegistryAndAdmit)->Arg(1600)->Arg(3200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oskel::engine
