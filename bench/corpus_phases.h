#pragma once
// What the corpus benchmarks share: each phase runs in a fresh process of
// the same program (`--phase <name> <folder>`), prints its figures as one
// JSON line, and the parent reads them back. CPU time counts every thread
// of the phase's process; peak memory is its resident high-water mark.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/scratch_folder.h"
#include "bench/process_usage_linux.h"

namespace oskel::bench {

// The folder a corpus is written to: OSKEL_BENCH_CORPUS_DIR, emptied, when set
// (to keep the corpus for a look afterwards), else a scratch folder that goes
// with `scratch`. Made a full path: the sources take only full homes.
inline std::string corpusFolder(std::optional<base::testing::ScratchFolder>& scratch,
                                const char* prefix) {
  if (const char* keep = std::getenv("OSKEL_BENCH_CORPUS_DIR")) {
    const std::string full = std::filesystem::absolute(keep).lexically_normal().string();
    std::filesystem::remove_all(full);
    std::filesystem::create_directories(full);
    return full;
  }
  return scratch.emplace(prefix).path();
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs this program again as `--phase <phase> <dir>` and reads the JSON line
// it printed; {"exact": false} when it failed.
inline base::Json childPhase(const std::string& phase, const std::string& dir) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string out = dir + "/" + phase + ".json";
  const std::string command = "'" + self + "' --phase " + phase + " '" + dir + "' > '" + out + "'";
  const int status = std::system(command.c_str());
  auto parsed = base::parseJson(readAll(out));
  if (status != 0 || !parsed) return base::Json{{"exact", false}};
  return *parsed;
}

struct PhaseFigures {
  base::Json cold, warm, append;
  double corpusMB = 0;
  std::int64_t appendedBytes = 0;
};

// The phases' figures as counters, their totals on standard error; false
// (and the run marked failed) when a phase counted a wrong total.
inline bool reportPhases(benchmark::State& state, const PhaseFigures& f) {
  const auto figure = [](const base::Json& j, const char* key) {
    return j.contains(key) ? j.at(key).get<double>() : -1.0;
  };
  state.counters["corpus_MB"] = f.corpusMB;
  state.counters["cold_cpu_s"] = figure(f.cold, "cpu");
  state.counters["cold_MB_per_cpu_s"] = f.corpusMB / figure(f.cold, "cpu");
  state.counters["cold_peak_rss_MiB"] = figure(f.cold, "peakRssMiB");
  state.counters["cold_scans"] = figure(f.cold, "scans");
  state.counters["warm_cpu_s"] = figure(f.warm, "cpu");
  state.counters["warm_pct_of_cold"] = 100.0 * figure(f.warm, "cpu") / figure(f.cold, "cpu");
  state.counters["warm_bytes_read"] = figure(f.warm, "bytesRead");
  if (f.warm.contains("clockReplaysPending"))
    state.counters["warm_clock_replays_pending"] = figure(f.warm, "clockReplaysPending");
  state.counters["warm_peak_rss_MiB"] = figure(f.warm, "peakRssMiB");
  state.counters["append_cpu_s"] = figure(f.append, "cpu");
  state.counters["append_bytes_read"] = figure(f.append, "bytesRead");
  state.counters["append_bytes_written"] = static_cast<double>(f.appendedBytes);
  state.counters["append_peak_rss_MiB"] = figure(f.append, "peakRssMiB");
  for (const auto& [name, phase] :
       {std::pair{"cold", &f.cold}, {"warm", &f.warm}, {"append", &f.append}})
    std::cerr << "totals " << name << " "
              << (phase->contains("totals") ? phase->at("totals").dump() : "none") << "\n";
  const bool exact = f.cold.value("exact", false) && f.warm.value("exact", false) &&
                     f.append.value("exact", false);
  if (!exact) state.SkipWithError("a phase counted a wrong total");
  return exact;
}

// The main of a corpus benchmark: `--phase <name> <folder>` runs one phase
// in this process, anything else the benchmarks; a run whose `failed` is set
// by then ends with status 1.
inline int phaseMain(int argc, char** argv,
                     int (*runPhase)(const std::string& phase, const std::string& dir),
                     const bool& failed) {
  if (argc == 4 && std::string(argv[1]) == "--phase") return runPhase(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}

}  // namespace oskel::bench
