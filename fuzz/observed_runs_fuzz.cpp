// The observed-run record files that other programs leave for the engine.
// Property: a folder holding one file gives at most one run or one refusal,
// and a second scan of the unchanged folder gives the same answer.

#include "base/scratch_folder.h"
#include "engine/sources/observed/observed_run_store.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::testing::ScratchFolder folder("oskel-fuzz-observed-");
  folder.write("run.json", std::string(reinterpret_cast<const char*>(data), size));
  const auto now = base::Instant::fromUnixSeconds(1.75e9);
  ObservedRunStore store;
  auto scan = store.scan(folder.path(), now, false);
  fuzz::Check(scan.records.size() + scan.rejected.size() <= 1, "one file, one answer");
  ObservedRunStore fresh;
  fuzz::Check(fresh.scan(folder.path(), now, false) == scan, "an unchanged folder reads alike");
  return 0;
}
