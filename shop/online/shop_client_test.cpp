/*
 * Drives ShopClient over real TLS against a loopback server shared by the tests here. A test
 * scripts the answers for a path, makes its calls and then checks the result or failure, the
 * requests the server logged and the waits the client asked for. The network state and the sleep
 * are injected, so outages and backoff run without real delays. Script() leaves the request log as
 * it is, so request counts add up within a test until ClearRequests().
 */
#include "shop/online/shop_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/crypto.h"
#include "shop/online/curl_http_handler.h"
#include "shop/online/shop_server_test_support.h"
#include "shop/store/installed_packs_test_support.h"

namespace oskel::shop {
namespace {

using testing::RecordedSleep;
using testing::ShopServerProcess;
using testing::TestCertificates;

class ShopClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server_->ClearRequests(); }

  // An empty base or CA falls back to the shared server's, and a trust without a key to that of
  // the store's signer. The lambdas capture the fixture, so a client must not outlive its test.
  std::unique_ptr<ShopClient> Client(std::string base = "", std::string ca = "",
                                     ShopTrust trust = ShopTrust()) {
    if (base.empty()) base = server_->BaseAddress();
    if (ca.empty()) ca = certificates_->Ca;
    if (!trust.Key) trust = store.signer.Trust();
    return std::make_unique<ShopClient>(
        store.paths, trust, "1.2.3", base,
        std::make_shared<CurlHttpHandler>(CurlHttpHandler::Options{ca}),
        [this] { return online.load(); },
        [this](std::chrono::milliseconds d, std::stop_token s) { sleep(d, s); });
  }

  // The answers are handed out in this order to successive requests for one path. The last one
  // repeats, so a single 503 serves all four tries of a call.
  static base::Json Answers(std::initializer_list<base::Json> answers) {
    return base::Json(answers);
  }
  std::string ManifestPath(const std::string& id) { return "/api/v1/packs/" + id + "/manifest"; }
  // Catches ShopFailure alone. Another exception type leaves this function and fails the test
  // there.
  template <typename F>
  ShopFailure FailureOf(F&& work) {
    try {
      work();
    } catch (const ShopFailure& f) {
      return f;
    }
    // The value returned next has kind Response, which many tests expect, so this recorded failure
    // is what keeps a call that did not fail from passing.
    ADD_FAILURE() << "no shop failure";
    return ShopFailure(ShopFailureKind::Response);
  }

  // The shared server starts with the first test that uses it, not when the
  // program loads: a run that filters these tests out never starts it.
  ShopServerProcess* server_ = &testing::LoopbackShop::Shared().server;
  TestCertificates* certificates_ = &testing::LoopbackShop::Shared().certificates;
  TestCertificates* other_ = &testing::LoopbackShop::Shared().other;
  testing::StoreFixture store;
  std::atomic<bool> online{true};
  RecordedSleep sleep;
};

TEST_F(ShopClientTest, CatalogueWithItsTagAndUnchangedAnswers) {
  server_->Script({{"/api/v1/catalogue", Answers({{{"body", "AC1.text"}, {"etag", "\"v1\""}}})}});
  auto client = Client();
  auto first = client->Catalogue(std::nullopt);
  EXPECT_EQ(first, (CatalogueResponse{"AC1.text", "\"v1\""}));
  // The tag goes back with its quotes, exactly as received. The unchanged answer carries no text
  // but still names the tag, so a caller can store the response's tag in both cases.
  auto again = client->Catalogue(first.ETag);
  EXPECT_EQ(again, (CatalogueResponse{std::nullopt, "\"v1\""}));
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Oskel/1.2.3");
  EXPECT_EQ(requests[1]["headers"]["If-None-Match"], "\"v1\"");

  // A 304 that answers no tag of ours is not an answer.
  server_->Script({{"/api/v1/catalogue", Answers({{{"status", 304}}})}});
  // No tag was sent with this call, so there is no earlier copy that "unchanged" could refer to.
  EXPECT_EQ(FailureOf([&] { client->Catalogue(std::nullopt); }).Kind, ShopFailureKind::Response);
}

TEST_F(ShopClientTest, CatalogueTagsThatAreRefused) {
  // In turn: a weak tag, one without quotes, one that is not closed, and one of 511 + 2 quotes =
  // 513 characters, one past the limit.
  for (std::string tag : {std::string("W/\"v1\""), std::string("v1"), std::string("\"v1"),
                          "\"" + std::string(511, 'a') + "\""}) {
    server_->Script({{"/api/v1/catalogue", Answers({{{"body", "AC1.text"}, {"etag", tag}}})}});
    EXPECT_EQ(FailureOf([&] { Client()->Catalogue(std::nullopt); }).Kind, ShopFailureKind::Response)
        << tag;
  }
  // 512 characters is still a tag.
  std::string longest = "\"" + std::string(510, 'a') + "\"";
  server_->Script({{"/api/v1/catalogue", Answers({{{"body", "AC1.text"}, {"etag", longest}}})}});
  EXPECT_EQ(Client()->Catalogue(std::nullopt).ETag, longest);
}

TEST_F(ShopClientTest, ATestServerIsRefusedByAProductionInstallOnly) {
  server_->Script({{"/api/v1/catalogue", Answers({{{"body", "AC1.text"},
                                                   {"etag", "\"v1\""},
                                                   {"headers", {{"Oskel-Shop-Mode", "test"}}}}})}});
  EXPECT_TRUE(Client()->Catalogue(std::nullopt).Text);
  ShopTrust production = store.signer.Trust();
  // The key stays the same and only this flag differs from the accepted call above, so the refusal
  // comes from the mode header alone.
  production.Production = true;
  EXPECT_EQ(FailureOf([&] { Client("", "", production)->Catalogue(std::nullopt); }).Kind,
            ShopFailureKind::Response);
}

TEST_F(ShopClientTest, ManifestRetriesWithGrowingWaits) {
  base::Json busy = {{"status", 503}};
  base::Json good = {{"body", "AM1.manifest"}};
  server_->Script({{ManifestPath("pack"), Answers({busy, busy, busy, good})}});
  EXPECT_EQ(Client()->Manifest("pack"), "AM1.manifest");
  // The wait before try n + 1 is 2^n s with n counted from 0: 1, 2 and 4 s, then the fourth try
  // gets the good answer. After a fourth failure there is no further wait and the status reaches
  // the caller.
  EXPECT_EQ(sleep.Seconds(), (std::vector<long>{1, 2, 4}));

  server_->Script({{ManifestPath("pack"), Answers({busy})}});
  ShopFailure failure = FailureOf([&] { Client()->Manifest("pack"); });
  EXPECT_TRUE(failure.IsHttp(503));
  EXPECT_STREQ(failure.what(), "HTTP 503");
  EXPECT_EQ(server_->Requests().size(), 8u);  // four tries each

  server_->Script({{ManifestPath("pack"), Answers({{{"status", 404}}})}});
  EXPECT_TRUE(FailureOf([&] { Client()->Manifest("pack"); }).IsHttp(404));
  // The log still holds the eight requests from before, so a 404 added exactly one.
  EXPECT_EQ(server_->Requests().size(), 9u);  // no retry
}

// The first retry waits for the larger of 2^0 = 1 s and the header's value held to 0 to 300 s. So
// 900 becomes 300, -5 becomes 0 and loses to 1, and "soon" does not parse and leaves the 1 s. The
// date counts from the answer's own Date, 08:49:57 less 08:49:37 = 20 s; measured against today's
// clock it would lie in the past and give 1 s.
TEST_F(ShopClientTest, RetryAfterIsHonouredUpToFiveMinutes) {
  struct Case {
    base::Json headers;
    long wait;
  } cases[] = {
      {{{"Retry-After", "30"}}, 30},
      {{{"Retry-After", "900"}}, 300},
      {{{"Retry-After", "-5"}}, 1},
      {{{"Retry-After", "soon"}}, 1},
      {{{"Retry-After", "Sun, 06 Nov 1994 08:49:57 GMT"},
        {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}},
       20},
  };
  for (const Case& c : cases) {
    // The recorder belongs to the fixture, not to the client, so without this the waits of earlier
    // cases would still be in the list.
    sleep.Clear();
    server_->Script({{ManifestPath("pack"),
                      Answers({{{"status", 503}, {"headers", c.headers}}, {{"body", "AM1.x"}}})}});
    EXPECT_EQ(Client()->Manifest("pack"), "AM1.x");
    EXPECT_EQ(sleep.Seconds(), (std::vector<long>{c.wait})) << c.headers.dump();
  }
}

TEST_F(ShopClientTest, RedirectsLimitsAndAddressesAreRefused) {
  server_->Script(
      {{ManifestPath("pack"),
        Answers({{{"status", 302}, {"headers", {{"Location", "https://example.com/"}}}}})}});
  // The redirect is reported as a Response failure, not as Http with status 302, and is not
  // followed.
  EXPECT_EQ(FailureOf([&] { Client()->Manifest("pack"); }).Kind, ShopFailureKind::Response);

  // A declared length over the limit fails before the body is read.
  server_->Script({{ManifestPath("pack"), Answers({{{"body", "AM1.x"}, {"length", 5000000}}})}});
  // 5000000 is over kBodyLimit, 4194304, though the body really sent has only five bytes.
  EXPECT_EQ(FailureOf([&] { Client()->Manifest("pack"); }).Kind, ShopFailureKind::Response);

  // The id is refused before it becomes part of a path, so the server sees no request; the count
  // at the end relies on that.
  EXPECT_EQ(FailureOf([&] { Client()->Manifest("Bad_Id"); }).Kind, ShopFailureKind::Response);

  std::string base = "https://shop.example.com/";
  EXPECT_TRUE(ShopClient::Reaches(base, "https://shop.example.com/api/v1/catalogue"));
  // Host names compare without regard to case, and a missing port equals 443, the default of
  // https.
  EXPECT_TRUE(ShopClient::Reaches(base, "https://SHOP.example.com:443/api"));
  EXPECT_FALSE(ShopClient::Reaches(base, "http://shop.example.com/api"));
  EXPECT_FALSE(ShopClient::Reaches(base, "https://other.example.com/api"));
  EXPECT_FALSE(ShopClient::Reaches(base, "https://shop.example.com:8443/api"));
  // A user part before the host is refused even where scheme, host and port all match.
  EXPECT_FALSE(ShopClient::Reaches(base, "https://user@shop.example.com/api"));
  EXPECT_TRUE(ShopClient::Reaches("https://127.0.0.1:8443/", "https://127.0.0.1:8443/x"));
  // Without a port the address means 443, which is not the base's 8443.
  EXPECT_FALSE(ShopClient::Reaches("https://127.0.0.1:8443/", "https://127.0.0.1/x"));

  std::string plain = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/";
  // A plain http base is a mistake of the caller, so it raises logic_error and not a ShopFailure.
  EXPECT_THROW(Client(plain)->Manifest("pack"), std::logic_error);
  // One request for the redirect and one for the declared length: neither was retried, and the bad
  // id and the http base sent nothing.
  EXPECT_EQ(server_->Requests().size(), 2u);
}

TEST_F(ShopClientTest, HeadersOverTheirLimitOrAStopEndTheRequest) {
  server_->Script(
      {{ManifestPath("pack"),
        Answers({{{"body", "AM1.x"}, {"headers", {{"X-Big", std::string(70000, 'a')}}}}})}});
  // The answer's header of 70000 bytes ends the request with the handler's own exception type,
  // which FailureOf would not catch.
  EXPECT_THROW(Client()->Manifest("pack"), HttpRequestException);

  // A body that never comes in full: the caller's stop ends the wait.
  server_->Script({{ManifestPath("pack"), Answers({{{"body", "AM1.x"}, {"length", 100}}})}});
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  // EXPECT_THROW also catches an exception of the wrong type, so join() below is reached either
  // way. A std::thread destroyed while still joinable would terminate the program.
  EXPECT_THROW(Client()->Manifest("pack", stop.get_token()), CancelledException);
  stopper.join();
}

TEST_F(ShopClientTest, ACertificateOfAnotherCaIsRefused) {
  server_->Script({{"/api/v1/catalogue", Answers({{{"body", "AC1.text"}, {"etag", "\"v1\""}}})}});
  // The client trusts a CA that did not sign the server's certificate. The handshake fails before
  // any HTTP is sent, which is why the log stays empty.
  EXPECT_THROW(Client("", other_->Ca)->Catalogue(std::nullopt), HttpRequestException);
  EXPECT_TRUE(server_->Requests().empty());
}

// A file of certificates takes the place of the system's, and another
// server of the built one, only where a test key is set, and never in a
// versioned build: there they would let a server of anyone's certificates
// answer as the shop.
TEST(ShopServer, OverridesOnlyWithATestKeyAndNeverInAVersionedBuild) {
  const struct {
    std::optional<std::string> testKey, ca;
    bool versioned;
    std::optional<std::string> expected;
  } cases[] = {
      {"key", "/tmp/ca.pem", false, "/tmp/ca.pem"},
      {"key", "/tmp/ca.pem", true, std::nullopt},
      {std::nullopt, "/tmp/ca.pem", false, std::nullopt},
      {"", "/tmp/ca.pem", false, std::nullopt},
      {"key", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
      if (name == "OSKEL_PACKS_TEST_KEY") return c.testKey;
      if (name == "OSKEL_SHOP_CA") return c.ca;
      // The address override is present whenever the row has a CA value, so one table drives both
      // functions.
      if (name == "OSKEL_SHOP_URL") return c.ca ? "https://test.example/" : std::string();
      return std::nullopt;
    };
    EXPECT_EQ(ShopServer::CaFile(lookup, c.versioned), c.expected)
        << c.testKey.value_or("<none>") << " " << c.ca.value_or("<none>") << " " << c.versioned;
    // Looks only at whether `ca` holds a value, as the lookup above does, and not at what the
    // value is.
    bool overridden = c.testKey && !c.testKey->empty() && !c.versioned && c.ca;
    // The built address is passed without its final slash and comes back with one.
    EXPECT_EQ(ShopServer::BaseAddress(lookup, "https://shop.example", c.versioned),
              overridden ? "https://test.example/" : "https://shop.example/")
        << c.testKey.value_or("<none>") << " " << c.versioned;
  }
}

TEST_F(ShopClientTest, OfflineBeforeAnyRequest) {
  online = false;
  auto client = Client();
  EXPECT_EQ(FailureOf([&] { client->Catalogue(std::nullopt); }).Kind, ShopFailureKind::Offline);
  // Unlike Archive, which waits for the network to return, these calls fail at once.
  EXPECT_EQ(FailureOf([&] { client->Manifest("pack"); }).Kind, ShopFailureKind::Offline);
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ShopClientTest, PreviewMustMatchItsDigest) {
  std::string bytes = "preview bytes";
  CatalogueEntry entry;
  entry.Id = "pack";
  entry.Version = 3;
  // The digest holds both length and hash, 13 bytes here, and the two failures below test one
  // each.
  entry.Preview = Digest{static_cast<std::int64_t>(bytes.size()), base::sha256Hex(bytes)};
  std::string path = "/api/v1/packs/pack/3/preview";
  server_->Script({{path, Answers({{{"body", bytes}}})}});
  EXPECT_EQ(Client()->Preview(entry), bytes);
  // Also 13 bytes long, so the length agrees and only the hash can tell.
  server_->Script({{path, Answers({{{"body", "preview bytez"}}})}});
  EXPECT_EQ(testing::failureOf([&] { Client()->Preview(entry); }),
            "preview does not match the catalogue");
  // 14 bytes against the signed 13 is reported as too large, not as a mismatch.
  server_->Script({{path, Answers({{{"body", bytes + "!"}}})}});
  EXPECT_EQ(testing::failureOf([&] { Client()->Preview(entry); }), "preview larger than signed");
}

class ArchiveTest : public ShopClientTest {
 protected:
  // The base's SetUp comes first to empty the log shared with earlier tests. The archive built
  // here must stay longer than 100000 bytes, the furthest point at which a test cuts it.
  void SetUp() override {
    ShopClientTest::SetUp();
    testing::Files files;
    std::string big(300000, '\0');
    // Neighbouring bytes differ, so bytes resumed at a wrong offset would show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
    files["a.bin"] = big;
    pack = store.Pack("pack", 2, files);
    archive = testing::readAll(pack.Archive);
    changed = archive;
    // Flipping one bit of the last byte keeps the length and everything before it, so neither the
    // size nor an early part gives the change away.
    changed[changed.size() - 1] ^= 1;
    changedFile = store.root.write("changed.aar", changed);
  }
  std::string Path() const { return "/api/v1/packs/pack/2/archive"; }
  std::string Download(const ShopClient::OnlineChanged& onlineChanged = nullptr) {
    // A new client for each download: whatever a later call resumes comes from the disk, not from
    // an object's memory.
    return Client()->Archive(pack.Manifest, onlineChanged, nullptr);
  }

  testing::SignedPack pack;
  std::string archive, changed, changedFile;
};

TEST_F(ArchiveTest, ACutTransferResumesFromTheBytesOnDisk) {
  // 100000 bytes are one full chunk of 65536 and 34464 more. That remainder must be written too
  // for the next request to start at 100000.
  base::Json cut = {{"file", pack.Archive}, {"range", true}, {"cut", 100000}};
  base::Json whole = {{"file", pack.Archive}, {"range", true}};
  server_->Script({{Path(), Answers({cut, whole})}});
  std::string path = Download();
  EXPECT_EQ(testing::readAll(path), archive);
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0]["headers"].contains("Range"));
  // Every byte that came before the break stays on disk and is not fetched
  // again, though it fills no whole chunk.
  EXPECT_EQ(requests[1]["headers"]["Range"], "bytes=100000-");
  EXPECT_EQ(sleep.Seconds(), (std::vector<long>{1}));

  // The whole archive on disk answers without a request.
  server_->ClearRequests();
  EXPECT_EQ(Download(), path);
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ArchiveTest, AResetTransferResumesFromWhatReachedTheDisk) {
  base::Json reset = {{"file", pack.Archive}, {"range", true}, {"reset", 60000}};
  base::Json whole = {{"file", pack.Archive}, {"range", true}};
  server_->Script({{Path(), Answers({reset, whole})}});
  // How much arrives before a reset varies from run to run, so the expected offset comes from the
  // last progress report. It is copied at the wait between the attempts, because `onDisk` moves on
  // during the second one.
  std::int64_t onDisk = -1, atRetry = -1;
  sleep.onSleep = [&](std::chrono::milliseconds) { atRetry = onDisk; };
  std::string path =
      Client()->Archive(pack.Manifest, nullptr, [&](std::int64_t bytes) { onDisk = bytes; });
  EXPECT_EQ(testing::readAll(path), archive);
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_GT(atRetry, 0);
  EXPECT_LE(atRetry, 60000);
  EXPECT_EQ(requests[1]["headers"]["Range"], "bytes=" + std::to_string(atRetry) + "-");
}

TEST_F(ArchiveTest, AServerIgnoringTheRangeStartsTheFileOver) {
  // The second answer lacks "range", so it is the whole file again. The 70000 bytes already held
  // must be dropped; appending to them would spoil the archive.
  server_->Script(
      {{Path(), Answers({{{"file", pack.Archive}, {"cut", 70000}}, {{"file", pack.Archive}}})}});
  EXPECT_EQ(testing::readAll(Download()), archive);
  EXPECT_EQ(server_->Requests().size(), 2u);
}

TEST_F(ArchiveTest, AWrongContentRangeIsRefused) {
  server_->Script(
      {{Path(),
        Answers({{{"file", pack.Archive}, {"cut", 70000}},
                 {{"file", pack.Archive}, {"range", true}, {"contentRange", "bytes 0-99/300"}}})}});
  EXPECT_EQ(FailureOf([&] { Download(); }).Kind, ShopFailureKind::Response);
}

TEST_F(ArchiveTest, AnArchiveThatChangedBetweenAttemptsFailsItsHash) {
  server_->Script({{Path(), Answers({{{"file", pack.Archive}, {"cut", 70000}},
                                     {{"file", changedFile}, {"range", true}}})}});
  EXPECT_EQ(testing::failureOf([&] { Download(); }), "archive hash");
  // The partial is deleted with the failure. If it stayed, the next download would resume from the
  // same bad bytes and fail again.
  EXPECT_FALSE(std::filesystem::exists(Client()->PartialFile(pack.Manifest)));

  // Likewise a partial on disk that another hand changed.
  std::filesystem::create_directories(store.paths.Downloads());
  std::string partial = Client()->PartialFile(pack.Manifest);
  std::string damaged = archive.substr(0, 1000);
  damaged[10] ^= 1;
  // The temporary stream closes at the end of the statement, so the 1000 bytes are on disk before
  // Download() looks for them. The flipped byte lies in the part that is not fetched again, so
  // only the hash over the whole file finds it.
  std::ofstream(partial, std::ios::binary) << damaged;
  server_->Script({{Path(), Answers({{{"file", pack.Archive}, {"range", true}}})}});
  EXPECT_EQ(testing::failureOf([&] { Download(); }), "archive hash");
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(ArchiveTest, ALostNetworkIsWaitedForWithoutCountingAnAttempt) {
  // The network goes after the first chunk and comes back after three
  // seconds of waiting; the first attempt's bytes stay and are resumed.
  std::vector<bool> changes;
  int waits = 0;
  sleep.onSleep = [&](std::chrono::milliseconds) {
    if (++waits == 3) online = true;
  };
  server_->Script({{Path(), Answers({{{"file", pack.Archive}, {"range", true}}})}});
  std::int64_t seen = 0;
  auto client = Client();
  std::string path = client->Archive(
      pack.Manifest, [&](bool up) { changes.push_back(up); },
      [&](std::int64_t bytes) {
        // `seen` is 0 only at the first report, so the network drops once, at 65536 bytes, and
        // stays up after the resume.
        if (seen == 0) online = false;
        seen = bytes;
      });
  EXPECT_EQ(testing::readAll(path), archive);
  // One "offline" report for each of the three waits, then a single return. A counted attempt
  // would have added its own backoff to the three waits of 1 s.
  EXPECT_EQ(std::count(changes.begin(), changes.end(), false), 3);
  EXPECT_EQ(changes.back(), true);
  EXPECT_EQ(sleep.Seconds(), (std::vector<long>{1, 1, 1}));
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["headers"]["Range"], "bytes=65536-");
}

TEST_F(ArchiveTest, StatusesAndThePartialsKind) {
  server_->Script({{Path(), Answers({{{"status", 403}}})}});
  EXPECT_TRUE(FailureOf([&] { Download(); }).IsHttp(403));
  server_->Script({{Path(), Answers({{{"status", 429}, {"headers", {{"Retry-After", "900"}}}}})}});
  EXPECT_TRUE(FailureOf([&] { Download(); }).IsHttp(429));
  // Archive passes both statuses straight to the caller, without sleeping through the Retry-After
  // of 429.
  EXPECT_TRUE(sleep.Seconds().empty());

  // Nothing but a plain file is written to, and nothing through a link.
  std::string partial = Client()->PartialFile(pack.Manifest);
  std::filesystem::remove(partial);
  std::filesystem::create_directory(partial);
  EXPECT_EQ(testing::failureOf([&] { Download(); }), "partial download is not a plain file");
  // This removes a directory only when it is empty, so it also shows that nothing was written
  // inside.
  std::filesystem::remove(partial);
  // Creating links may not be possible where the test runs, so this part is skipped there.
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(store.outside() + "/target", partial));
    EXPECT_THROW(Download(), UnsafePathException);
    EXPECT_TRUE(store.outsideEmpty());
  }
}

TEST_F(ArchiveTest, StopEndsAWaitForTheNetwork) {
  online = false;
  std::stop_source stop;
  // RecordedSleep calls this hook before it looks at the stop token, so the very first wait
  // throws. The network stays down throughout, and only the stop can end the wait.
  sleep.onSleep = [&](std::chrono::milliseconds) { stop.request_stop(); };
  EXPECT_THROW(Client()->Archive(pack.Manifest, nullptr, nullptr, stop.get_token()),
               CancelledException);
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace oskel::shop
