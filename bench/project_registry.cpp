// Admitting 1,000 distinct working folders into the project registry, then
// admitting them again (what every frame does once the folders are known);
// and a restart on a registry whose carried map "nextAliases" fills it, in
// the writer's order of names or out of it. Run one case a process under
// `/usr/bin/time -v` for its peak: the peak is the process's.

#include "engine/core/registry/project_registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// How the carried map of a crafted registry stands: in the writer's order;
// with its last two names swapped; with a name given again near its end; in
// the order of its names' bytes (a name that comes first by its bytes and
// last by its NFC form).
enum class CarriedOrder { writers, lastTwoSwapped, givenTwice, byteOrder };

// The registry of 1,000 projects with a carried map of `names` names (0:
// as many as fill 16 MiB, leaving room for one more project), written
// straight to its file, never held whole.
void craftCarriedRegistry(const std::string& file, std::int64_t names, CarriedOrder order) {
  makeRegistry(file)->admit(requests(), Instant{0});
  std::string projects;
  {
    std::ifstream in(file, std::ios::binary);
    projects.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string empty = R"("nextAliases":{})";
  const std::size_t at = projects.find(empty) + empty.size() - 1;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << projects.substr(0, at);
  const std::uint64_t room = ProjectRegistry::kMaxDocumentBytes - projects.size() - 4096;
  auto member = [](std::int64_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "\"n%07lld\":%lld", static_cast<long long>(i),
                  static_cast<long long>(i % 97));
    return std::string(text);
  };
  std::int64_t count = names;
  if (count == 0) {
    // As many as fit, less two for the name given again and the accent.
    for (std::uint64_t bytes = 0; bytes + member(count).size() + 1 <= room; ++count)
      bytes += member(count).size() + 1;
    count -= 2;
  }
  if (order == CarriedOrder::byteOrder) out << "\"e\xCC\x81\":1,";
  for (std::int64_t i = 0; i < count; ++i) {
    std::int64_t n = i;
    if (order == CarriedOrder::lastTwoSwapped && i >= count - 2) n = i == count - 2 ? i + 1 : i - 1;
    if (i > 0) out << ',';
    const std::string text = member(n);
    out << text;
    if (order == CarriedOrder::givenTwice && i == count - 2) {
      std::string again = member(count - 3);
      out << ',' << again.substr(0, again.find(':')) << ":5";
    }
  }
  out << projects.substr(at);
}

// A restart on the crafted registry: it is read and admits a new folder
// (written nowhere, so that each pass reads the same file).
void BM_LoadCarriedMapAndAdmit(benchmark::State& state) {
  TempFolder folder;
  const auto order = static_cast<CarriedOrder>(state.range(1));
  craftCarriedRegistry(folder.file(), state.range(0), order);
  state.counters["file_mb"] = static_cast<double>(fs::file_size(folder.file())) / 1e6;
  const std::vector<ProjectAdmissionRequest> fresh{
      {"C:\\Users\\ann\\src\\fresh", ClientKind::claude, std::nullopt}};
  for (auto _ : state) {
    std::uint64_t counter = 0;
    ProjectRegistry registry(
        folder.file(), environment(), nullptr, ProjectAliasCatalogue::shipped(), noFacts(),
        [](std::string_view, const std::string&) { return base::okStatus(); },
        ProjectRegistry::MakeID{}, [counter]() mutable { return ++counter; });
    auto projection = registry.admit(fresh, Instant{1});
    if (registry.cardIdentities().size() != kFolders + 1 ||
        registry.storageState() !=
            ProjectRegistry::StorageState::of(ProjectRegistry::StorageState::Kind::writable)) {
      state.SkipWithError("the registry was not read, or admitted no new folder");
      return;
    }
    benchmark::DoNotOptimize(projection);
  }
}
// Names: 600,000, or as many as fill 16 MiB; the order of the carried map.
BENCHMARK(BM_LoadCarriedMapAndAdmit)
    ->ArgsProduct({{600000, 0}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace oskel::engine
