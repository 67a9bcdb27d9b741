#pragma once
// What the corpus benchmarks share: each phase runs in a fresh process of
// the same program (`--phase <name> <folder>`), prints its figures as one
// JSON line, and the parent reads them back. CPU time counts every thread
// of the phase's process; peak memory is its resident high-water mark.

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/json.h"

namespace oskel::bench {

inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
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

}  // namespace oskel::bench
