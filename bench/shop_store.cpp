// The pack store: installing a 20 MB pack of 200 files from an LZFSE pbz
// archive (hash, extract, verify twice, move into place, record), validating
// its signed manifest, and the re-verification at shop start when nothing
// changed (stamps only, no content read).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "shop/store/installed_packs.h"
#include "shop/store/installed_packs_test_support.h"

namespace {

using namespace oskel::shop;
using namespace oskel::shop::testing;

struct Setup {
  StoreFixture fixture;
  SignedPack first, second;
  Setup() {
    Files files;
    for (int i = 0; i < 200; ++i) {
      Bytes text = textBytes(100 * 1000, static_cast<std::uint32_t>(i + 1));
      files["art/Traced-" + std::to_string(i) + ".json.zlib"] =
          std::string(text.begin(), text.end());
    }
    std::string archive = pbzLzfse(aaArchive(files), 1 << 20);
    first = fixture.Pack("blobs", 1, files, archive);
    second = fixture.Pack("blobs", 2, files, archive);
  }
};

// Destroyed at exit, which removes its scratch folder.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_Install(benchmark::State& state) {
  Setup& s = setup();
  InstalledPacks store(s.fixture.paths, s.fixture.signer.Trust());
  bool odd = false;
  for (auto _ : state) {
    // Alternate versions so that every round moves a new version in and
    // removes the previous one.
    const SignedPack& pack = odd ? s.first : s.second;
    odd = !odd;
    benchmark::DoNotOptimize(store.Install(pack.Archive, pack.Manifest));
  }
  state.SetBytesProcessed(state.iterations() * 20 * 1000 * 1000);
}
BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond);

void BM_ManifestValidate(benchmark::State& state) {
  Setup& s = setup();
  ShopTrust trust = s.fixture.signer.Trust();
  for (auto _ : state)
    benchmark::DoNotOptimize(PackManifest::Validate(s.first.Manifest.Text, "blobs", trust));
}
BENCHMARK(BM_ManifestValidate)->Unit(benchmark::kMicrosecond);

void BM_ReverifyUnchanged(benchmark::State& state) {
  Setup& s = setup();
  InstalledPacks store(s.fixture.paths, s.fixture.signer.Trust());
  store.Install(s.first.Archive, s.first.Manifest);
  for (auto _ : state) benchmark::DoNotOptimize(store.Reverify());
}
BENCHMARK(BM_ReverifyUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
