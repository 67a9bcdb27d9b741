// Admitting 1,000 distinct working folders into the project registry, then
// admitting them again (what every frame does once the folders are known).

#include "engine/core/registry/project_registry.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 1000;

const std::vector<ProjectAdmissionRequest>& requests() {
  static const std::vector<ProjectAdmissionRequest> all = [] {
    std::vector<ProjectAdmissionRequest> out;
    for (int i = 0; i < kFolders; ++i) {
      // Some folder names repeat under different parents, so names need disambiguating.
      std::string path =
          "C:\\Users\\ann\\src\\team" + std::to_string(i % 40) + "\\app" + std::to_string(i / 4);
      out.emplace_back(path, ClientKind::claude, std::nullopt);
    }
    return out;
  }();
  return all;
}

ProjectIdentityEnvironment environment() {
  return {"C:\\Users\\ann", {"C:\\Temp"}, {"vivide"}};
}

ProjectRegistry::Capture noFacts() {
  return [](const std::vector<std::string>&, const ProjectIdentityEnvironment&) {
    return ProjectPathFacts{};
  };
}

std::unique_ptr<ProjectRegistry> makeRegistry(std::optional<std::string> file) {
  std::uint64_t counter = 0;
  return std::make_unique<ProjectRegistry>(std::move(file), environment(), nullptr,
                                           ProjectAliasCatalogue::shipped(), noFacts(),
                                           ProjectRegistry::Writer{}, ProjectRegistry::MakeID{},
                                           [counter]() mutable { return ++counter; });
}

struct TempFolder {
  TempFolder()
      : root((fs::temp_directory_path() / ("oskel-bench-" + base::randomUuidString())).string()) {}
  ~TempFolder() { fs::remove_all(root); }
  std::string file() const { return root + "/Engine/project-registry-v1.json"; }
  std::string root;
};

// One call that brings 1,000 new folders, in memory only.
void BM_AdmitNewFoldersInMemory(benchmark::State& state) {
  for (auto _ : state) {
    auto registry = makeRegistry(std::nullopt);
    benchmark::DoNotOptimize(registry->admit(requests(), Instant{0}));
  }
  state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_AdmitNewFoldersInMemory)->Unit(benchmark::kMillisecond);

// The same with the registry file: one load of a missing file and one write.
void BM_AdmitNewFoldersWithFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    state.ResumeTiming();
    auto registry = makeRegistry(folder.file());
    benchmark::DoNotOptimize(registry->admit(requests(), Instant{0}));
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_AdmitNewFoldersWithFile)->Unit(benchmark::kMillisecond);

// 1,000 frames that each bring one new folder, with the file: every frame
// rewrites the whole registry.
void BM_AdmitOneNewFolderPerFrameWithFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    state.ResumeTiming();
    auto registry = makeRegistry(folder.file());
    for (const auto& request : requests())
      benchmark::DoNotOptimize(registry->admit({request}, Instant{0}));
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_AdmitOneNewFolderPerFrameWithFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// A frame whose 1,000 folders are all known: no facts, no write.
void BM_ReadmitKnownFolders(benchmark::State& state) {
  TempFolder folder;
  auto registry = makeRegistry(folder.file());
  registry->admit(requests(), Instant{0});
  for (auto _ : state) benchmark::DoNotOptimize(registry->admit(requests(), Instant{1}));
  state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_ReadmitKnownFolders)->Unit(benchmark::kMicrosecond);

// A restart: a new registry reads the file of 1,000 projects and admits them again.
void BM_RestartAndReadmit(benchmark::State& state) {
  TempFolder folder;
  makeRegistry(folder.file())->admit(requests(), Instant{0});
  for (auto _ : state) {
    auto registry = makeRegistry(folder.file());
    benchmark::DoNotOptimize(registry->admit(requests(), Instant{1}));
  }
  state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_RestartAndReadmit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oskel::engine
