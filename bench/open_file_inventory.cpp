// What an open-file snapshot costs per descriptor: this process walks its
// own descriptor table while it holds 16, 256 and 4,096 files open (the
// last is the per-process cap). Only link texts and stat results are read.
#include "engine/core/access/open_file_inventory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "base/scratch_folder.h"
#include "engine/core/access/current_process.h"

namespace {

using namespace oskel::engine;

void BM_InventorySnapshot(benchmark::State& state) {
  oskel::base::testing::ScratchFolder dir("oskel-bench-inventory");
  const std::string file = dir.write("held.jsonl", "x");
  std::vector<std::unique_ptr<std::ifstream>> held;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    held.push_back(std::make_unique<std::ifstream>(file));
  const std::int32_t self = currentProcessID();
  for (auto _ : state) {
    auto snapshot = OpenFileInventory::fdSnapshot(self);
    benchmark::DoNotOptimize(snapshot);
  }
  // Descriptors read per snapshot: the held files plus the process's own.
  std::error_code ec;
  std::size_t walked = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++walked;
  walked = std::min(walked, OpenFileInventory::maxDescriptors);
  state.counters["descriptors"] = static_cast<double>(walked);
  state.counters["per_descriptor"] =
      benchmark::Counter(static_cast<double>(state.iterations() * walked),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InventorySnapshot)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
