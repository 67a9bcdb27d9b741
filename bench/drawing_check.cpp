// What the drawing check takes for a built-in pack: one check of each pack
// named, from the first read of its files, as a program that wears it does
// (`DrawingCheck::Refusal` at every size the programs draw it at). Run it a
// few times: a second check in one process finds the drawings read already.
//
//   oskel_bench_drawing_check                      gradient and gummy
//   OSKEL_CHECK_PACKS=heads:soft oskel_bench_drawing_check
//
// Each reports the check's processor time on its thread (`cpu`) and the
// drawings it judged (`drawings`).

#include "rig/drawing_check.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "rig/pack.h"

namespace {

using namespace oskel::rig;

void CheckPack(benchmark::State& state, const std::string& folder) {
  std::shared_ptr<Pack> pack;
  try {
    pack = Pack::Load(folder);
  } catch (const std::exception& e) {
    state.SkipWithError((std::string("no pack: ") + e.what()).c_str());
    return;
  }
  for (auto _ : state) {
    auto refusal = DrawingCheck::Refusal(*pack, DrawingCheck::Sizes(*pack));
    if (refusal) state.SkipWithError(("refused: " + *refusal).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* names = std::getenv("OSKEL_CHECK_PACKS");
  std::stringstream list(names && *names ? names : "gradient:gummy");
  for (std::string id; std::getline(list, id, ':');)
    benchmark::RegisterBenchmark(("check/" + id).c_str(), CheckPack,
                                 std::string(OSKEL_BUILT_PACKS_DIR) + "/" + id)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
