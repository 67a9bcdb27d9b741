/*
 * Checks the online decision as a table, then runs whole AppShop objects against a loopback server
 * with temporary state folders. The fixture's options switch between an offline and an online
 * shop, and replace the long sleep with one that returns at once. One run shows that an offline
 * shop sends no request, the other follows a signed catalogue through preview, manifest and
 * archive to an installed pack.
 */
#include "shop/online/app_shop.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "shop/online/curl_http_handler.h"
#include "shop/online/shop_server_test_support.h"
#include "shop/store/installed_packs_test_support.h"

namespace oskel::shop {
namespace {

using testing::LoopbackShop;

// Each row sets MayGoOnline, whether a handler is given, the trust and the variable. For instance,
// no MayGoOnline with the variable "true" stays offline, since the comparison wants "1".
TEST(AppShopTest, WhetherTheShopGoesOnline) {
  testing::TestSigner signer;
  ShopTrust test = signer.Trust();
  ShopTrust production = test;
  // Differs from the test trust in this flag alone, so the production row shows that the flag by
  // itself takes the shop online.
  production.Production = true;
  ShopTrust keyless;
  keyless.Production = false;
  auto handler = std::make_shared<CurlHttpHandler>(CurlHttpHandler::Options{});
  struct Case {
    std::optional<bool> may;
    bool handler;
    ShopTrust trust;
    std::optional<std::string> variable;
    bool online;
  } cases[] = {
      {true, false, keyless, std::nullopt, false},  // no key: offline whatever is asked
      {false, true, test, std::nullopt, true},
      {false, false, test, "1", false},
      {true, false, test, std::nullopt, true},
      {std::nullopt, false, production, std::nullopt, true},
      {std::nullopt, false, test, "1", true},
      {std::nullopt, false, test, "true", false},
      {std::nullopt, false, test, std::nullopt, false},
      {std::nullopt, true, test, std::nullopt, true},
  };
  for (const Case& c : cases) {
    ShopOptions options;
    options.MayGoOnline = c.may;
    if (c.handler) options.Handler = handler;
    // Stands in for the process environment, so the result does not depend on the machine the test
    // runs on.
    options.Environment = [&](const std::string& name) -> std::optional<std::string> {
      return name == "OSKEL_SHOP_ONLINE" ? c.variable : std::nullopt;
    };
    EXPECT_EQ(AppShop::GoesOnline(options, c.trust), c.online)
        << c.may.value_or(false) << c.handler << c.variable.value_or("-");
  }
}

class AppShopRun : public ::testing::Test {
 protected:
  ShopOptions Options(bool online) {
    ShopOptions options;
    options.StateRoot = store_.paths.Root();
    options.AppVersion = "1.2.3";
    options.BundledRows = {PackRow{"gradient", PackTier::Included, "Gradient", "", false}};
    options.Trust = store_.signer.Trust();
    options.MayGoOnline = online;
    options.BaseAddress = shop_.server.BaseAddress();
    options.Handler =
        std::make_shared<CurlHttpHandler>(CurlHttpHandler::Options{shop_.certificates.Ca});
    // MayGoOnline set to false is not enough: a handler would still take the shop online.
    if (!online) options.Handler = nullptr;
    options.Online = [] { return true; };
    // Returns without waiting and throws once a stop is requested, which ends the start task's
    // loop. Start(true) on an online shop would refresh without pause under this sleep.
    options.Sleep = [](std::chrono::milliseconds, std::stop_token stop) {
      if (stop.stop_requested()) throw CancelledException();
    };
    return options;
  }

  LoopbackShop& shop_ = LoopbackShop::Shared();
  testing::StoreFixture store_;
};

TEST_F(AppShopRun, AnOfflineShopAsksNothing) {
  // The loopback server is shared between tests, so requests left by an earlier one would spoil
  // the final check.
  shop_.server.ClearRequests();
  AppShop shop(Options(false));
  EXPECT_FALSE(shop.Shop());
  EXPECT_FALSE(shop.Refresh());
  shop.Start(true);
  // Joins the start task before the requests are read, so a late request could not slip past the
  // check.
  shop.Stop();
  EXPECT_TRUE(shop_.server.Requests().empty());
}

TEST_F(AppShopRun, ARefreshInstallsTheAdvertisedPacks) {
  auto pack = store_.Pack("owls", 1, {{"a.txt", "owls"}});
  std::string served = store_.root.write("owls.aar", testing::readAll(pack.Archive));
  std::string preview =
      testing::pbzDeflate(testing::flat(testing::previewFiles("soft", "owls", 1)), 4096);
  std::string previewFile = store_.root.write("owls.preview", preview);
  // The version minimum 1.0 lies below the fixture's 1.2.3, so the entry counts as compatible and
  // is listed. Its preview size and hash are taken from the very bytes served below.
  base::Json owls = {{"id", "owls"},
                     {"tier", "paid"},
                     {"name", "Owls"},
                     {"description", ""},
                     {"isNew", true},
                     {"characters", 2},
                     {"version", 1},
                     {"minApp", "1.0"},
                     {"preview", {{"size", preview.size()}, {"sha256", base::sha256Hex(preview)}}}};
  base::Json payload = {{"v", 1},
                        {"seq", 1},
                        {"issued", "2026-01-01T00:00:00Z"},
                        {"price", {{"USD", "$2"}, {"CNY", "¥9"}}},
                        {"packs", {owls}}};
  // One answer for each step on the way to an installed pack; the texts signed here use the key
  // the shop's trust was made from.
  shop_.server.Script(
      {{"/api/v1/catalogue",
        {{{"body", store_.signer.SignText("AC1", payload.dump())}, {"etag", "\"1\""}}}},
       {"/api/v1/packs/owls/1/preview", {{{"file", previewFile}}}},
       {"/api/v1/packs/owls/manifest", {{{"body", pack.Manifest.Text}}}},
       {"/api/v1/packs/owls/1/archive", {{{"file", served}, {"range", true}}}}});
  AppShop shop(Options(true));
  ASSERT_TRUE(shop.Shop());
  EXPECT_TRUE(shop.Refresh());
  // Refresh reports on the catalogue and not on the install, so the recruiter has to come to rest
  // before the pack is looked at.
  shop.Shop()->WaitUntilIdle();
  // at() throws if the pack is absent, so a missing install fails here as well as a wrong version.
  EXPECT_EQ(shop.Installed().Reverify().at("owls").Version, 1);
  EXPECT_EQ(shop.Shop()->State("owls")->Phase, RecruitPhase::Owned);
  // "gradient" is listed after the signed rows.
  EXPECT_EQ(shop.Catalog().All().back().Id, "gradient");
  shop.Stop();
  // The stop token stays requested, so the store's refresh throws CancelledException, which
  // AppShop turns into false.
  EXPECT_FALSE(shop.Refresh());  // stopped
}

}  // namespace
}  // namespace oskel::shop
