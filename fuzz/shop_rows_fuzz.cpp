// The shop's remembered tables, one chosen by the first byte: the rows a
// catalogue receipt keeps (with their writer), the installed-pack index
// "installed.json" (with its writer), and the built-in "packs.json" and
// "price.json". Properties: what is read is written and reads back as
// itself; the built-in tables fail only with their format error.

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "fuzz/fuzz_check.h"
#include "shop/online/pack_catalog.h"
#include "shop/store/installed_packs.h"
#include "shop/store/shop_test_support.h"

using namespace oskel;
using namespace oskel::shop;

namespace {

void ReceiptRows(std::string_view text) {
  auto json = Json::Parse(text);
  if (!json) return;
  auto rows = PackCatalog::ReadRows(*json);
  if (!rows) return;
  auto written = Json::Parse(PackCatalog::WriteRows(*rows).dump());
  fuzz::Check(written.has_value(), "written rows are JSON");
  fuzz::Check(PackCatalog::ReadRows(*written) == rows, "rows written read back as themselves");
}

void InstalledIndex(std::string_view text) {
  static const shop::testing::TestSigner signer;
  static base::testing::ScratchFolder scratch("oskel-fuzz-index-");
  static const InstalledPacks packs(ShopPaths(scratch / "state"), signer.Trust());
  static const bool made = [] {
    std::filesystem::create_directories(
        std::filesystem::path(packs.IndexFile("blobs")).parent_path());
    return true;
  }();
  (void)made;
  std::ofstream(packs.IndexFile("blobs"), std::ios::binary | std::ios::trunc) << text;
  auto index = packs.ReadIndex("blobs");
  if (!index) return;
  packs.WriteIndex("blobs", index->Manifest, index->Stamps);
  fuzz::Check(packs.ReadIndex("blobs") == index, "an index written reads back as itself");
}

void BuiltInTables(std::string_view text, bool price) {
  try {
    if (price)
      (void)PackCatalog::ParsePrice(text);
    else
      (void)PackCatalog::ParseRows(text);
  } catch (const PackFormatException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t selector = in.Byte();
  if (in.Rest().size() > 1 << 20) return 0;
  switch (selector % 4) {
    case 0:
      ReceiptRows(in.Rest());
      break;
    case 1:
      InstalledIndex(in.Rest());
      break;
    default:
      BuiltInTables(in.Rest(), selector % 4 == 3);
      break;
  }
  return 0;
}
