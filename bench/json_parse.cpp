// Reading JSON through base::parseJson: an ordinary transcript line, one
// wide object (a hostile settings file's 10,000 placements), a project
// registry of 1,000 projects, the settings file as written, the strings
// table, and any files named in OSKEL_BENCH_JSON_FILES (colon-separated:
// the built packs' catalogues, say), each read whole as its reader does,
// and again through the costed parse that a pack's files are read with.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"

namespace {

using oskel::base::parseJson;

const std::string kLine =
    R"({"parentUuid":"6c1a2b3c-1111-2222-3333-444455556666","isSidechain":false,)"
    R"("userType":"external","cwd":"/home/u/proj","sessionId":"abc-def","version":"2.1.3",)"
    R"("gitBranch":"main","type":"assistant","message":{"id":"msg_01","type":"message",)"
    R"("role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"tool_use",)"
    R"("id":"toolu_01","name":"Bash","input":{"command":"ls -la","description":"List files"}}],)"
    R"("stop_reason":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":1234,)"
    R"("cache_read_input_tokens":45678,"output_tokens":56,"service_tier":"standard"}},)"
    R"("requestId":"req_01","uuid":"7d2","timestamp":"2026-12-27T20:00:00.000Z"})";

void BM_ParseTranscriptLine(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = parseJson(kLine);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseTranscriptLine);

void BM_ParseWideObject(benchmark::State& state) {
  std::string text = "{";
  for (int i = 0; i < state.range(0); ++i)
    text += "\"display-" + std::to_string(i) + "\": {\"edge\": \"top\", \"size\": 1.25},";
  text.back() = '}';
  for (auto _ : state) {
    auto parsed = parseJson(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseWideObject)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// The engine's registry as it writes it (compact, sorted keys): an
// allocation and a workspace for each project.
std::string registryOf(int projects) {
  std::string allocations, workspaces;
  for (int i = 0; i < projects; ++i) {
    const std::string n = std::to_string(i);
    const std::string key = "git:/home/someone/work/project-" + n;
    if (i > 0) allocations += ',', workspaces += ',';
    allocations += R"({"alias":"Project )" + n + R"(","canonicalKey":")" + key +
                   R"(","catalogueApproved":true,"catalogueVersion":3,"createdAt":)" +
                   std::to_string(788918400.25 + i) + R"(,"id":")" + key + R"(","ordinal":)" + n +
                   R"(,"persisted":true,"seed":)" + std::to_string(1469598103934665603ull + i) +
                   "}";
    workspaces += "\"" + key +
                  R"(":{"basis":"git","canonicalAnchor":"/home/someone/work/project-)" + n +
                  R"(","displayName":"project-)" + n + R"(","key":")" + key +
                  R"(","workingFolder":"/home/someone/work/project-)" + n + "\"}";
  }
  return R"({"allocations":[)" + allocations + R"(],"nextAliases":{"Project":)" +
         std::to_string(projects) + R"(},"nextOrdinal":)" + std::to_string(projects) +
         R"(,"version":1,"workspaces":{)" + workspaces + "}}";
}

void BM_ParseRegistry(benchmark::State& state) {
  const std::string text = registryOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = parseJson(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRegistry)->Arg(1000)->Unit(benchmark::kMillisecond);

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One benchmark for each file: the repository's own, then those named.
const bool kFilesRegistered = [] {
  const std::string source = OSKEL_SOURCE_DIR;
  std::vector<std::string> paths = {source + "/common/settings/testdata/settings-defaults.json",
                                    source + "/resources/strings.json"};
  if (const char* named = std::getenv("OSKEL_BENCH_JSON_FILES")) {
    std::stringstream list(named);
    for (std::string path; std::getline(list, path, ':');)
      if (!path.empty()) paths.push_back(path);
  }
  for (const std::string& path : paths) {
    std::string text = fileText(path);
    if (text.empty()) continue;
    const std::string name = "BM_ParseFile/" + path.substr(path.find_last_of('/') + 1);
    benchmark::RegisterBenchmark(name.c_str(), [text](benchmark::State& state) {
      for (auto _ : state) {
        auto parsed = parseJson(text);
        benchmark::DoNotOptimize(parsed);
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    })->Unit(benchmark::kMicrosecond);
    // As a pack's files are read: every cost told, a look every 256 KiB.
    const std::string costed = "BM_ParseFileCosted/" + path.substr(path.find_last_of('/') + 1);
    benchmark::RegisterBenchmark(costed.c_str(), [text](benchmark::State& state) {
      std::size_t told = 0;
      oskel::base::JsonCosts costs;
      costs.keep = [&](std::size_t bytes) { told += bytes; };
      costs.buffers = [&](std::size_t bytes) { told += bytes; };
      costs.look = [&] { ++told; };
      for (auto _ : state) {
        auto parsed = parseJson(text, {text.size(), 64, std::size_t{1} << 30}, costs);
        benchmark::DoNotOptimize(parsed);
      }
      benchmark::DoNotOptimize(told);
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    })->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
