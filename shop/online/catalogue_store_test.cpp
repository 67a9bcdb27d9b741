/*
 * Drives CatalogueStore against the loopback server with catalogues signed by the fixture's key. A
 * test builds a text with Catalogue, scripts it with Serve and refreshes a store; making a new
 * store over the same folders plays the part of a restart. The tests cover refusal of older or
 * altered catalogues, and the record that stops a preview of an unknown rig from being fetched
 * twice.
 */
#include "shop/online/catalogue_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/crypto.h"
#include "shop/online/curl_http_handler.h"
#include "shop/online/shop_server_test_support.h"
#include "shop/store/installed_packs_test_support.h"

namespace oskel::shop {
namespace {

using testing::LoopbackShop;

class CatalogueStoreTest : public ::testing::Test {
 protected:
  CatalogueStoreTest()
      : shop_(LoopbackShop::Shared()),
        client_(
            store_.paths, store_.signer.Trust(), "1.2.3", shop_.server.BaseAddress(),
            std::make_shared<CurlHttpHandler>(CurlHttpHandler::Options{shop_.certificates.Ca}),
            [] { return true; }, [](std::chrono::milliseconds, std::stop_token) {}),
        catalog_({PackRow{"gradient", PackTier::Included, "Gradient", "", false}}, {}) {
    shop_.server.ClearRequests();
  }

  // A signed catalogue of `seq` whose paid pack has a preview of `rig`.
  std::string Catalogue(std::int64_t seq, std::int64_t version = 1, const std::string& rig = "soft",
                        const std::string& name = "Owls") {
    // Leaves the preview bytes in preview_, where Serve picks them up, so Serve must follow the
    // Catalogue call whose preview it is to hand out.
    preview_ =
        testing::pbzDeflate(testing::flat(testing::previewFiles(rig, "owls", version)), 4096);
    base::Json owls = {
        {"id", "owls"},
        {"tier", "paid"},
        {"name", name},
        {"description", ""},
        {"isNew", false},
        {"characters", 2},
        {"version", version},
        {"minApp", "1.0"},
        {"preview", {{"size", preview_.size()}, {"sha256", base::sha256Hex(preview_)}}}};
    base::Json gradient = {{"id", "gradient"},  {"tier", "included"}, {"name", "Gradient"},
                           {"description", ""}, {"isNew", false},     {"characters", 1},
                           {"version", 1},      {"minApp", "1.0"}};
    base::Json payload = {{"v", 1},
                          {"seq", seq},
                          {"issued", "2026-01-01T00:00:00Z"},
                          {"price", {{"USD", "$2"}, {"CNY", "¥9"}}},
                          {"packs", {gradient, owls}}};
    return store_.signer.SignText("AC1", payload.dump());
  }
  void Serve(const std::string& text, const std::string& tag) {
    // The same file answers for versions 1 and 2, so a test can move to a new version without
    // another script.
    previewFile_ = store_.root.write("preview-" + tag, preview_);
    std::string previewPath = "/api/v1/packs/owls/" + std::to_string(version_) + "/preview";
    shop_.server.Script({{"/api/v1/catalogue", {{{"body", text}, {"etag", "\"" + tag + "\""}}}},
                         {"/api/v1/packs/owls/1/preview", {{{"file", previewFile_}}}},
                         {"/api/v1/packs/owls/2/preview", {{{"file", previewFile_}}}}});
  }
  // Nothing held in memory by an earlier store carries over, but the files, the client and the
  // listing do.
  std::unique_ptr<CatalogueStore> Store() {
    return std::make_unique<CatalogueStore>(client_, store_.paths, store_.signer.Trust(), catalog_,
                                            "1.2.3");
  }
  // Counts over the whole test, since the requests are cleared in the constructor and not by
  // Serve.
  int PreviewRequests() {
    int n = 0;
    for (const auto& r : shop_.server.Requests())
      if (r["path"].get<std::string>().ends_with("/preview")) ++n;
    return n;
  }

  LoopbackShop& shop_;
  testing::StoreFixture store_;
  ShopClient client_;
  PackCatalog catalog_;
  std::string preview_, previewFile_;
  std::int64_t version_ = 1;
};

TEST_F(CatalogueStoreTest, AcceptsPublishesAndRefusesAnOlderReplay) {
  std::string old = Catalogue(4);
  std::string current = Catalogue(5);
  Serve(current, "five");
  // This store is gone at the end of the line, so the replays below are judged by what it left on
  // disk.
  EXPECT_TRUE(Store()->Refresh());
  EXPECT_EQ(catalog_.AdvertisedVersion("owls"), 1);
  EXPECT_TRUE(catalog_.Preview("owls"));
  // Index 1 is owls, as gradient comes first in the signed catalogue; the price shown is the USD
  // one.
  EXPECT_EQ(catalog_.All()[1].PriceDisplay, "$2");

  // The replayed older catalogue meets the floor after a restart, also
  // with the receipt deleted or the floor file damaged.
  std::string receipt = testing::readAll(store_.paths.Catalogue() + "/catalogue.json");
  std::string floor = testing::readAll(store_.paths.Catalogue() + "/floor.json");
  Serve(old, "four");
  // Round 0 leaves both files whole. In round 1 the receipt is gone and floor.json alone refuses
  // sequence 4. In round 2 the floor does not parse, so the restore takes sequence 5 from the
  // receipt, writes the floor anew and then refuses 4.
  for (int damage = 0; damage < 3; ++damage) {
    // Both files are put back at the start of each round, so one round's damage does not carry
    // into the next.
    store_.root.write("state/Catalogue/catalogue.json", receipt);
    store_.root.write("state/Catalogue/floor.json", floor);
    if (damage == 1) std::filesystem::remove(store_.paths.Catalogue() + "/catalogue.json");
    if (damage == 2) store_.root.write("state/Catalogue/floor.json", "{not json");
    EXPECT_EQ(testing::failureOf([&] { Store()->Refresh(); }),
              "catalogue older than one already seen")
        << damage;
  }
}

TEST_F(CatalogueStoreTest, ASecondTextOfTheSameSeqOrABadSignatureChangesNothing) {
  Serve(Catalogue(5), "five");
  auto store = Store();
  EXPECT_TRUE(store->Refresh());
  std::string receipt = testing::readAll(store_.paths.Catalogue() + "/catalogue.json");

  // Correctly signed and under the sequence in use, but with another pack name, so its text
  // differs from the accepted one.
  std::string other = Catalogue(5, 1, "soft", "Other owls");
  std::string forged = Catalogue(6);
  // Swaps one character near the end for a different one whatever it was, so the signed text no
  // longer verifies although its sequence 6 is newer.
  forged[forged.size() - 3] = forged[forged.size() - 3] == 'A' ? 'B' : 'A';
  for (const std::string& text : {other, forged}) {
    Serve(text, "x");
    try {
      store->Refresh();
      ADD_FAILURE() << "accepted";
    } catch (const ShopFailure& f) {
      EXPECT_EQ(f.Kind, ShopFailureKind::Response);
    }
    // The refusal has to come before WriteReceipt, so the file must be the same to the byte and
    // the sequence must stay at 5.
    EXPECT_EQ(testing::readAll(store_.paths.Catalogue() + "/catalogue.json"), receipt);
    EXPECT_EQ(store->CurrentSequence(), 5);
  }
  // The same text again is accepted without change.
  Serve(Catalogue(5), "five-again");
  // Relies on the signer giving the same text for the same payload; a differing text under
  // sequence 5 would be refused instead.
  EXPECT_FALSE(store->Refresh());
}

TEST_F(CatalogueStoreTest, APreviewOfAnUnknownRigIsFetchedOncePerVersion) {
  Serve(Catalogue(1, 1, "nosuchrig"), "one");
  auto store = Store();
  // The preview is downloaded, its rig turns out to be unknown, and the store records version 1 of
  // owls with that rig before it reports the gap.
  EXPECT_EQ(testing::failureOf([&] { store->Refresh(); }), "a preview could not be brought in");
  EXPECT_EQ(PreviewRequests(), 1);
  EXPECT_EQ(catalog_.AdvertisedVersion("owls"), 1);  // published all the same
  // The entry is now skipped, so nothing is missing and no exception comes; the result is false
  // because the catalogue text is the same.
  EXPECT_FALSE(store->Refresh());
  EXPECT_FALSE(Store()->Refresh());  // the record is kept on disk
  EXPECT_EQ(PreviewRequests(), 1);

  version_ = 2;
  Serve(Catalogue(2, 2, "nosuchrig"), "two");
  // The record names version 1, so version 2 does not match it and is fetched once more, which
  // brings the count to 2.
  EXPECT_EQ(testing::failureOf([&] { store->Refresh(); }), "a preview could not be brought in");
  EXPECT_EQ(PreviewRequests(), 2);
}

}  // namespace
}  // namespace oskel::shop
