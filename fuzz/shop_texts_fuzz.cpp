// The shop's signed texts and the pack files they lead to: a pack manifest
// and the catalogue (signed here with a test key so the fuzzer reaches what
// lies behind the signature), a pack's descriptor, a traced pack's catalogue,
// and signed texts as they arrive. Properties: a manifest taken is one whose
// paths are safe and whose sizes are within the limits; a catalogue taken
// has a CNY and a USD price; nothing unsigned is taken.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shop/store/pack_descriptor.h"
#include "shop/store/pack_manifest.h"
#include "shop/store/shop_test_support.h"
#include "shop/store/signed_catalogue.h"
#include "shop/store/signed_text.h"

using namespace oskel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shop::testing::TestSigner signer;
  static const shop::ShopTrust trust = signer.Trust();
  fuzz::FuzzInput input(data, size);
  const std::uint8_t selector = input.Byte();
  const std::string text(input.Rest());
  switch (selector % 5) {
    case 0: {
      auto manifest = shop::PackManifest::Validate(signer.SignText("AM1", text), "blobs", trust);
      if (!manifest) break;
      fuzz::Check(manifest->Pack == "blobs", "a manifest is of the pack asked for");
      fuzz::Check(manifest->Files.size() <= shop::PackManifest::kMaxFiles, "files are capped");
      for (const auto& file : manifest->Files) {
        fuzz::Check(shop::PackManifest::SafePath(file.Path), "every path is safe");
        fuzz::Check(file.Size >= 0 && file.Size <= shop::PackManifest::kMaxFileSize,
                    "every size is within the limit");
      }
      break;
    }
    case 1: {
      auto catalogue = shop::SignedCatalogue::Validate(signer.SignText("AC1", text), trust);
      if (catalogue) {
        fuzz::Check(catalogue->Price.count("USD") == 1 && catalogue->Price.count("CNY") == 1,
                    "a catalogue has both prices");
      }
      break;
    }
    case 2:
      (void)shop::PackDescriptor::Read(text, shop::PackDescriptor::DefaultRigs());
      (void)shop::PackDescriptor::RigName(text);
      break;
    case 3:
      (void)shop::TracedCatalog::Read(text);
      break;
    default:
      fuzz::Check(!shop::SignedCatalogue::Validate(text, trust) &&
                      !shop::PackManifest::Validate(text, "blobs", trust),
                  "nothing unsigned is taken");
      break;
  }
  return 0;
}
