/*
 * Drives PackShop against a loopback shop server, with signed packs in a temporary store, and
 * checks the phases, events, log lines and failure records that come out. A download test scripts
 * the server's answers, builds a shop, starts the work and waits for its threads before it looks
 * at the results. Shops built one after another in a test share the fixture's store, so a later
 * one stands for the next run of the app: its memory is new, while installed packs and recorded
 * failures are still on disk.
 */
#include "shop/online/pack_shop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/own_temporary_folder.h"
#include "shop/online/curl_http_handler.h"
#include "shop/online/shop_server_test_support.h"
#include "shop/store/installed_packs_test_support.h"

namespace oskel::shop {
namespace {

using testing::LoopbackShop;

// Member order matters here: the client, catalogue and store are built from shop_, store_, online_
// and sleep_, so those are declared first. The shops are locals of the test bodies and are
// therefore destroyed before the members they hold by reference.
class PackShopTest : public ::testing::Test {
 protected:
  // Giving the client a probe of its own makes online_ the network switch of every test and keeps
  // the client from starting a NetworkWatch.
  PackShopTest()
      : shop_(LoopbackShop::Shared()),
        client_(
            store_.paths, store_.signer.Trust(), "1.2.3", shop_.server.BaseAddress(),
            std::make_shared<CurlHttpHandler>(CurlHttpHandler::Options{shop_.certificates.Ca}),
            [this] { return online_.load(); },
            [this](std::chrono::milliseconds d, std::stop_token s) { sleep_(d, s); }),
        catalog_({PackRow{"gradient", PackTier::Included, "Gradient", "", false}}, {}),
        installed_(store_.paths, store_.signer.Trust()) {
    // The server object is shared between tests, so requests recorded by an earlier one are
    // dropped before this test counts its own.
    shop_.server.ClearRequests();
    // owls becomes known only with this publish: a paid pack advertised at version 1. Tests that
    // need an update publish again with version 2.
    catalog_.Publish({PackRow{"gradient", PackTier::Included, "Gradient", "", false},
                      PackRow{"owls", PackTier::Paid, "Owls", "", false}},
                     {}, {}, {{"owls", 1}});
  }

  // Each call gives a PackShop with empty memory on the same store, which wears gradient. Without
  // a sleep of its own it gets the recorded one, so a test can count the waits afterwards.
  std::unique_ptr<PackShop> Shop(ShopClient::SleepFn sleep = nullptr) {
    if (!sleep) sleep = [this](std::chrono::milliseconds d, std::stop_token s) { sleep_(d, s); };
    auto shop = std::make_unique<PackShop>(installed_, client_, catalog_, store_.signer.Trust(),
                                           "gradient", nullptr, sleep, "1.2.3");
    PackShop::Events events;
    // The handlers run on download threads, so phases_ is written and read under mutex_. Both
    // kinds of event go into one list, which lets a test check their order as well.
    events.StateChanged = [this](const std::string& pack, const RecruitState& state) {
      std::lock_guard<std::mutex> lock(mutex_);
      phases_.push_back(pack + ":" + std::string(toString(state.Phase)));
    };
    events.Returned = [this](const std::string& pack) {
      std::lock_guard<std::mutex> lock(mutex_);
      phases_.push_back(pack + ":returned");
    };
    shop->SetEvents(events);
    return shop;
  }

  // Serves pack owls at `version`: its signed manifest and archive.
  testing::SignedPack Serve(std::int64_t version, base::Json manifestAnswer = nullptr,
                            base::Json archiveAnswer = nullptr) {
    // The file's text carries the version, so the archives of versions 1 and 2 differ in content
    // and not just in number.
    auto pack = store_.Pack("owls", version, {{"a.txt", "owls " + std::to_string(version)}});
    // The archive is served from outside Downloads, where the partial goes.
    std::string served = store_.root.write("owls-" + std::to_string(version) + ".aar",
                                           testing::readAll(pack.Archive));
    // A null answer stands for the good one. A test replaces just the half it wants to break, and
    // the other half stays properly signed and served.
    if (manifestAnswer.is_null()) manifestAnswer = {{"body", pack.Manifest.Text}};
    if (archiveAnswer.is_null()) archiveAnswer = {{"file", served}, {"range", true}};
    shop_.server.Script(
        {{"/api/v1/packs/owls/manifest", {manifestAnswer}},
         {"/api/v1/packs/owls/" + std::to_string(version) + "/archive", {archiveAnswer}}});
    return pack;
  }
  // Serves owls version 1 made of `files`, its manifest signed for an
  // archive `extra` bytes longer than the one served.
  void ServeSigned(const testing::Files& files, std::int64_t characters, std::size_t extra) {
    std::string archive = testing::aaArchive(files);
    base::Json payload =
        base::Json::parse(testing::manifestPayload("owls", 1, files, archive, characters));
    // The size is changed before signing, so the signature holds and the size alone disagrees with
    // the archive. With extra 0 the manifest is right in full.
    payload["archive"]["size"] = archive.size() + extra;
    std::string served = store_.root.write("owls-signed.aar", archive);
    shop_.server.Script({{"/api/v1/packs/owls/manifest",
                          {{{"body", store_.signer.SignText("AM1", payload.dump())}}}},
                         {"/api/v1/packs/owls/1/archive", {{{"file", served}, {"range", true}}}}});
  }
  std::vector<std::string> Phases() {
    std::lock_guard<std::mutex> lock(mutex_);
    return phases_;
  }

  LoopbackShop& shop_;
  testing::StoreFixture store_;
  // Atomic because download threads read it while a test or a sleep handler changes it.
  std::atomic<bool> online_{true};
  testing::RecordedSleep sleep_;
  ShopClient client_;
  PackCatalog catalog_;
  InstalledPacks installed_;
  std::mutex mutex_;
  std::vector<std::string> phases_;
};

TEST_F(PackShopTest, ABroughtBackPackMovesInAndIsWelcomed) {
  Serve(1);
  auto shop = Shop();
  EXPECT_EQ(shop->State("owls")->Phase, RecruitPhase::Missing);
  EXPECT_EQ(shop->State("gradient")->Phase, RecruitPhase::Wearing);
  shop->BringBack("owls");
  shop->BringBack("gradient");  // an included pack is never brought in
  // Names are matched exactly: with a capital letter this is a pack the shop does not know. The
  // phases expected below hold no entry for it, nor for gradient.
  shop->BringBack("Owls");
  shop->WaitUntilIdle();
  EXPECT_EQ(Phases(), (std::vector<std::string>{"owls:movingIn", "owls:owned", "owls:returned"}));
  EXPECT_EQ(installed_.Installed("owls")->Version, 1);
  // The partial's name is made from pack, version and archive hash, so a manifest of version 1 is
  // needed to ask for it.
  EXPECT_FALSE(std::filesystem::exists(client_.PartialFile(Serve(1).Manifest)));
  // The welcome waits out 1.8 s from the bring-back.
  ASSERT_EQ(sleep_.Seconds().size(), 1u);
}

// None of these four statuses is 429 or in the 500s, so the client reports each one at once
// without a second request.
TEST_F(PackShopTest, RefusalsAndWhatTheyBecome) {
  struct Case {
    base::Json manifest;
    RecruitPhase phase;
    bool canRetry;
  } cases[] = {
      {{{"status", 403}}, RecruitPhase::CouldNotGetThrough, false},
      {{{"status", 409}}, RecruitPhase::NotOnSale, false},
      {{{"status", 426}}, RecruitPhase::NeedsUpdate, false},
      {{{"status", 404}}, RecruitPhase::CouldNotGetThrough, true},
  };
  for (const Case& c : cases) {
    Serve(1, c.manifest);
    // A new shop for each case, since a refusal is remembered in the shop and would otherwise
    // decide the next case too.
    auto shop = Shop();
    shop->BringBack("owls");
    shop->WaitUntilIdle();
    EXPECT_EQ(shop->State("owls")->Phase, c.phase) << c.manifest.dump();
    EXPECT_EQ(shop->CanRetry("owls"), c.canRetry) << c.manifest.dump();
  }
  // A refused pack is not tried again in this run.
  Serve(1, {{"status", 403}});
  auto shop = Shop();
  shop->BringBack("owls");
  shop->WaitUntilIdle();
  // Cleared after the refusal, so that an empty list below proves that neither Retry nor BringBack
  // sent anything.
  shop_.server.ClearRequests();
  shop->Retry("owls");
  shop->BringBack("owls");
  shop->WaitUntilIdle();
  EXPECT_TRUE(shop_.server.Requests().empty());
}

TEST_F(PackShopTest, AForgedManifestOrAChangedArchiveFailsAndKeepsTheInstalledVersion) {
  auto v1 = Serve(1);
  auto shop = Shop();
  shop->BringBack("owls");
  shop->WaitUntilIdle();
  ASSERT_EQ(installed_.Installed("owls")->Version, 1);

  std::string forged = Serve(2).Manifest.Text;
  // Swapping between A and B changes the character whatever stood there before, so the text is
  // sure to differ from the signed one.
  forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
  Serve(2, {{"body", forged}});
  // Version 1 stays installed while version 2 is advertised, which makes owls due for an update.
  catalog_.Publish({PackRow{"owls", PackTier::Paid, "Owls", "", false}}, {}, {}, {{"owls", 2}});
  auto second = Shop();
  second->BringBack("owls");
  second->WaitUntilIdle();
  EXPECT_EQ(second->State("owls")->Phase, RecruitPhase::CouldNotGetThrough);

  // An archive that is not the signed one: its hash fails, the partial
  // goes and version 1 stays.
  std::string wrong = store_.root.write("wrong.aar", std::string(2000, 'x'));
  auto v2 = Serve(2, nullptr, {{"file", wrong}, {"length", 2000}});
  auto moving = Shop();
  moving->BringBack("owls");
  moving->WaitUntilIdle();
  EXPECT_EQ(moving->State("owls")->Phase, RecruitPhase::CouldNotGetThrough);
  EXPECT_EQ(installed_.Reverify().at("owls").Version, 1);
  auto third = Shop();
  third->UpdateOwnedPacks();
  third->WaitUntilIdle();
  EXPECT_EQ(installed_.Reverify().at("owls").Version, 1);
  EXPECT_FALSE(std::filesystem::exists(client_.PartialFile(v2.Manifest)));
  auto failures = third->UpgradeFailures();
  ASSERT_EQ(failures.count("owls"), 1u);
  EXPECT_EQ(failures.at("owls").Version, 2);
  EXPECT_FALSE(failures.at("owls").RetryAfter);  // a verification failure waits for a new version
  // Read back by the next run, which then skips the pack.
  shop_.server.ClearRequests();
  // The record is for version 2 without a retry time, and 2 is still the advertised version, so
  // the pass leaves the pack alone. An advertised version 3 would end the wait.
  auto fourth = Shop();
  fourth->UpdateOwnedPacks();
  fourth->WaitUntilIdle();
  EXPECT_TRUE(shop_.server.Requests().empty());
  (void)v1;
}

// The owned-pack pass brings in a paid pack that is not on the machine; when
// that fails, the pack shows the failure and the log says why, with "Try
// again" only where another download can end otherwise.
TEST_F(PackShopTest, AFailedFirstInstallIsSaidAndShownWithARetryWhereOneHelps) {
  struct Case {
    const char* what;
    std::function<void()> serve;
    const char* said;
    bool canRetry;
  };
  // The lambdas run inside the loop and not while the table is built, because each one replaces
  // what the server answers.
  const Case cases[] = {
      {"one byte flipped on the way",
       [&] {
         auto pack = store_.Pack("owls", 1, {{"a.txt", "owls 1"}});
         std::string bytes = testing::readAll(pack.Archive);
         // One flipped bit leaves the length as signed, so the download runs to its end and only
         // the hash can tell.
         bytes[bytes.size() / 2] ^= 1;
         Serve(1, nullptr, {{"file", store_.root.write("flipped.aar", bytes)}});
       },
       "archive hash", true},
      {"a manifest that is not signed",
       [&] {
         std::string forged = Serve(1).Manifest.Text;
         forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
         Serve(1, {{"body", forged}});
       },
       "manifest", false},
      // The signed pack itself does not install: its bytes arrived as signed,
      // so another download ends the same way.
      {"a texture whose name the shop refuses",
       [&] {
         testing::Files files = testing::previewFiles("soft", "owls", 1);
         base::Json catalog = base::Json::parse(files.at("Traced-owls.json"));
         catalog["preview"] = false;
         // The pack's own catalogue lists the same refused name as its files do, so the two agree
         // and the name itself is what fails.
         catalog["textures"] = {"hatch.png"};
         files.erase(testing::kTexture);
         files["hatch.png"] = "png";
         files["Traced-owls.json"] = catalog.dump();
         ServeSigned(files, 2, 0);
       },
       "texture", false},
      // The shop serves a whole archive a byte short of its signed size: said
      // as that, not as a lost connection; the shop may yet serve the right
      // one.
      {"a signed size one byte too large",
       [&] {
         // An archive of N bytes is signed as N + 1. The client compares the declared length with
         // the signed one before it reads the body, which gives the reason below.
         ServeSigned({{"a.txt", "owls 1"}}, 1, 1);
       },
       "archive smaller than signed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.serve();
    // Declared before the shop, so that they outlive it: the log handler holds references to both
    // and may be called from a download thread.
    std::vector<std::string> lines;
    std::mutex linesLock;
    auto shop = Shop();
    shop->SetLog([&](const std::string& line) {
      std::lock_guard<std::mutex> lock(linesLock);
      lines.push_back(line);
    });
    shop->UpdateOwnedPacks();
    shop->WaitUntilIdle();
    EXPECT_FALSE(installed_.Installed("owls"));
    EXPECT_EQ(shop->State("owls")->Phase, RecruitPhase::CouldNotGetThrough);
    EXPECT_EQ(shop->CanRetry("owls"), c.canRetry);
    // Comparing the whole list also checks that the failure is said exactly once.
    EXPECT_EQ(lines, (std::vector<std::string>{"shop: owls version 1 not installed: " +
                                               std::string(c.said)}));
    // The next shop would read this case's record for the same version 1, and its pass could then
    // skip the download under test.
    std::filesystem::remove(shop->UpgradeFailureFile());
  }
}

TEST_F(PackShopTest, OfflineWaitsThenMovesIn) {
  online_ = false;
  int waits = 0;
  sleep_.onSleep = [&](std::chrono::milliseconds) {
    // The second sleep brings the network back. The list below still names the wait once, although
    // two sleeps went by before it ended.
    if (++waits == 2) online_ = true;
  };
  Serve(1);
  auto shop = Shop();
  shop->BringBack("owls");
  shop->WaitUntilIdle();
  EXPECT_EQ(Phases(), (std::vector<std::string>{"owls:movingIn", "owls:waitingForInternet",
                                                "owls:movingIn", "owls:owned", "owls:returned"}));
}

TEST_F(PackShopTest, StopEndsAWaitForTheNetwork) {
  online_ = false;
  Serve(1);
  // The shop's own waits sleep for real here and end when a stop is requested; the client keeps
  // the fixture's recorded sleep.
  auto shop = Shop(&ShopClient::CancellableSleep);
  shop->BringBack("owls");
  // Polled, because WaitUntilIdle would not return while the network stays away.
  while (shop->State("owls")->Phase != RecruitPhase::WaitingForInternet)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  shop->Shutdown();
  // A stop is not a failure: the pack keeps the phase it had and does not turn to
  // CouldNotGetThrough.
  EXPECT_EQ(shop->State("owls")->Phase, RecruitPhase::WaitingForInternet);
}

TEST_F(PackShopTest, UpgradeFailuresHoldThePassBack) {
  auto shop = Shop();
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // With a failure at version 5, an advertised 5 waits and a 6 does not. A retry time holds until
  // it has passed. A record made by app 1.2.2 does not bind the running 1.2.3, which may succeed
  // where the older one failed.
  struct Case {
    UpgradeFailure failure;
    std::int64_t advertised;
    bool waits;
  } cases[] = {
      {{std::nullopt, 5, std::nullopt}, 5, true}, {{std::nullopt, 5, std::nullopt}, 6, false},
      {{std::nullopt, 5, now + 60000}, 5, true},  {{std::nullopt, 5, now - 60000}, 5, false},
      {{"1.2.3", 5, std::nullopt}, 5, true},      {{"1.2.2", 5, std::nullopt}, 5, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shop->Waits(c.failure, c.advertised), c.waits) << c.failure.Version;

  // A member that is not an object is skipped when the file is read.
  std::filesystem::create_directories(store_.paths.Catalogue());
  store_.root.write("state/Catalogue/upgrade-failures.json",
                    R"({"a":5,"owls":{"version":2,"retryAfter":7,"app":"1.0"}})");
  // Built after the file is written, so that it finds the record. The member "a" is the bare
  // number 5 and must not cost the valid entry beside it.
  auto reading = Shop();
  auto failures = reading->UpgradeFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures.at("owls"), (UpgradeFailure{"1.0", 2, 7}));
}

}  // namespace
}  // namespace oskel::shop
