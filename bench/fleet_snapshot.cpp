// Encoding and decoding a fleet snapshot of 20 projects with 10 agents each,
// every optional field filled.

#include "engine/core/model/fleet_snapshot.h"

#include <benchmark/benchmark.h>

#include "base/json_codec.h"
#include "engine/core/model/fleet_test_samples.h"

namespace {

using namespace oskel;

// The sample is built once, on the first call. Both benchmarks make that call before their loop,
// so they work on the same snapshot and its construction is not timed.
const engine::FleetSnapshot& sample() {
  static const engine::FleetSnapshot snapshot = engine::samples::snapshot(20, 10);
  return snapshot;
}

void BM_FleetSnapshotEncode(benchmark::State& state) {
  const auto& snapshot = sample();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = base::encodeJson(snapshot, base::JsonWriteOptions::compactSorted());
    if (!text.ok()) state.SkipWithError("encode failed");
    // The text is dereferenced only after a successful encode; a failed one counts as 0 bytes.
    bytes = text.ok() ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FleetSnapshotEncode)->Unit(benchmark::kMicrosecond);

void BM_FleetSnapshotDecode(benchmark::State& state) {
  // The input is encoded once, with the options the encode benchmark uses, so both throughputs
  // refer to the same text. A failure returns here because the loop dereferences `text`.
  auto text = base::encodeJson(sample(), base::JsonWriteOptions::compactSorted());
  if (!text.ok()) {
    state.SkipWithError("encode failed");
    return;
  }
  for (auto _ : state) {
    auto snapshot = base::decodeJson<engine::FleetSnapshot>(*text);
    if (!snapshot.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text->size() * state.iterations()));
}
BENCHMARK(BM_FleetSnapshotDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
