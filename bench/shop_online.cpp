// The shop online: validating a signed catalogue of 1,024 packs, and
// downloading a 20 MB pack archive from a loopback HTTPS server (TLS, 64 KiB
// reads, written to the partial file, hashed once complete).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/crypto.h"
#include "shop/online/curl_http_handler.h"
#include "shop/online/shop_client.h"
#include "shop/online/shop_server_test_support.h"
#include "shop/store/installed_packs_test_support.h"

namespace {

using namespace oskel;
using namespace oskel::shop;
using namespace oskel::shop::testing;

// Builds one included pack and 1,023 paid ones, the 1,024 entries BM_ValidateCatalogue1024 insists
// on, so the loop's bound and that check must change together.
std::string bigCatalogue(const TestSigner& signer) {
  base::Json packs = base::Json::array();
  packs.push_back({{"id", "gradient"},
                   {"tier", "included"},
                   {"name", "Gradient"},
                   {"description", "The one that ships"},
                   {"isNew", false},
                   {"characters", 8},
                   {"version", 1},
                   {"minApp", "1.0"}});
  // Fields vary with i: pack7 is new, has version 7 % 5 + 1 = 3 and a preview size of 40007.
  for (int i = 1; i < 1024; ++i)
    packs.push_back(
        {{"id", "pack" + std::to_string(i)},
         {"tier", "paid"},
         {"name", "Pack " + std::to_string(i)},
         {"description", "A pack of characters for the island, number " + std::to_string(i)},
         {"isNew", i % 7 == 0},
         {"characters", 12},
         {"version", i % 5 + 1},
         {"minApp", "1.0"},
         {"preview", {{"size", 40000 + i}, {"sha256", base::sha256Hex(std::to_string(i))}}}});
  base::Json payload = {{"v", 1},
                        {"seq", 42},
                        {"issued", "2026-01-01T00:00:00Z"},
                        {"price", {{"USD", "$2.99"}, {"CNY", "¥19"}}},
                        {"packs", packs}};
  return signer.SignText("AC1", payload.dump());
}

void BM_ValidateCatalogue1024(benchmark::State& state) {
  TestSigner signer;
  std::string text = bigCatalogue(signer);
  ShopTrust trust = signer.Trust();
  for (auto _ : state) {
    auto catalogue = SignedCatalogue::Validate(text, trust);
    if (!catalogue || catalogue->Entries.size() != 1024) state.SkipWithError("refused");
    benchmark::DoNotOptimize(catalogue);
  }
  // Counts the signed text's full length once per iteration, so the rate is in bytes of catalogue
  // text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidateCatalogue1024)->Unit(benchmark::kMillisecond);

struct Download {
  LoopbackShop& shop = LoopbackShop::Shared();
  StoreFixture store;
  SignedPack pack;
  std::string served;
  Download() {
    Files files;
    std::string bytes(20 * 1000 * 1000, '\0');
    // A fixed seed gives the same bytes on every run. The unsigned product wraps at 32 bits by
    // definition, and the top byte is taken because the low bits of such a generator repeat after
    // short periods. The first step gives 1103527590, whose top byte is 65.
    std::uint32_t x = 1;
    for (char& c : bytes) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    files["art/big.bin"] = bytes;
    pack = store.Pack("big", 1, files);
    served = store.root.write("big.aar", readAll(pack.Archive));
    // The path repeats the id and version passed to Pack, so change them together.
    shop.server.Script({{"/api/v1/packs/big/1/archive", {{{"file", served}, {"range", true}}}}});
  }
};

void BM_Archive20MB(benchmark::State& state) {
  // Static because the library may call this function several times: the archive is generated and
  // packed once, before any timed loop.
  static Download d;
  ShopClient client(
      d.store.paths, d.store.signer.Trust(), "1.0.0", d.shop.server.BaseAddress(),
      std::make_shared<CurlHttpHandler>(CurlHttpHandler::Options{d.shop.certificates.Ca}),
      [] { return true; });
  std::string partial = client.PartialFile(d.pack.Manifest);
  for (auto _ : state) {
    // With ranges on at the server, a leftover partial file could shorten the next download.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(partial);
    std::string path = client.Archive(d.pack.Manifest, nullptr, nullptr);
    benchmark::DoNotOptimize(path);
  }
  state.SetBytesProcessed(state.iterations() * d.pack.Manifest.Archive.Size);
}
// Wall time, because CPU time would leave out the waits for the server.
BENCHMARK(BM_Archive20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
