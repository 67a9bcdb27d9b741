// The shop end to end: a versioned test island against the loopback shop
// server installs the paid packs of a signed catalogue, brings back a pack
// whose folder went when the settings program asks, and moves to a newer
// version after a refresh.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "island/program/program_test_support.h"
#include "shop/channel/shop_channel.h"
#include "shop/online/shop_server_test_support.h"
#include "shop/store/installed_packs_test_support.h"

// Last: Xlib's macros (Status, None) would rename words in the headers above.
#include "island/platform/xvfb_linux_test_support.h"

namespace oskel::island {
namespace {

namespace fs = std::filesystem;
using base::testing::ChildProcess;
using island::testing::Eventually;
using island::testing::Slurp;
using shop::testing::Files;

// The island's lifetime only ends one that the test never comes to quit:
// it outlasts every wait below, however slow the machine (the test asks
// the island to quit, and ends it at the latest when it is done).
constexpr const char* kLifetime = "3600";

// A built-in pack's files, its descriptor's version set to `version`.
Files builtPack(const std::string& id, std::int64_t version) {
  Files files;
  for (const auto& e : fs::directory_iterator(std::string(OSKEL_BUILT_PACKS_DIR) + "/" + id))
    if (e.is_regular_file())
      files[e.path().filename().string()] = shop::testing::readAll(e.path().string());
  base::Json descriptor = base::Json::parse(files.at("pack.json"));
  descriptor["version"] = version;
  files["pack.json"] = descriptor.dump();
  return files;
}

class ShopEndToEnd : public ::testing::Test {
 protected:
  // Signs the packs at these versions, their previews and a catalogue of
  // `seq`, and has the server answer with them.
  void Serve(std::int64_t seq, const std::map<std::string, std::int64_t>& versions) {
    base::Json packs = base::Json::array();
    packs.push_back({{"id", "gradient"},
                     {"tier", "included"},
                     {"name", "Gradient"},
                     {"description", ""},
                     {"isNew", false},
                     {"characters", 1},
                     {"version", 1},
                     {"minApp", "1.0"}});
    base::Json routes = base::Json::object();
    for (const auto& [id, version] : versions) {
      Files files = builtPack(id, version);
      auto descriptor = base::Json::parse(files.at("pack.json"));
      std::int64_t characters = descriptor["characters"].size();
      std::string archive = shop::testing::pbzLzfse(shop::testing::aaArchive(files), 1 << 20);
      auto pack = signing_.Pack(id, version, files, archive, characters);
      std::string served =
          signing_.root.write(id + "-" + std::to_string(version) + ".aar", archive);
      std::string preview = shop::testing::pbzDeflate(
          shop::testing::flat(shop::testing::previewFiles("soft", id, version)), 4096);
      std::string previewFile =
          signing_.root.write(id + "-" + std::to_string(version) + ".preview", preview);
      packs.push_back(
          {{"id", id},
           {"tier", "paid"},
           {"name", id},
           {"description", ""},
           {"isNew", false},
           {"characters", characters},
           {"version", version},
           {"minApp", "1.0"},
           {"preview", {{"size", preview.size()}, {"sha256", base::sha256Hex(preview)}}}});
      std::string base = "/api/v1/packs/" + id + "/";
      routes[base + "manifest"] = {{{"body", pack.Manifest.Text}}};
      routes[base + std::to_string(version) + "/archive"] = {{{"file", served}, {"range", true}}};
      routes[base + std::to_string(version) + "/preview"] = {{{"file", previewFile}}};
    }
    base::Json payload = {{"v", 1},
                          {"seq", seq},
                          {"issued", "2026-01-01T00:00:00Z"},
                          {"price", {{"USD", "$2"}, {"CNY", "¥9"}}},
                          {"packs", packs}};
    routes["/api/v1/catalogue"] = {{{"body", signing_.signer.SignText("AC1", payload.dump())},
                                    {"etag", "\"" + std::to_string(seq) + "\""}}};
    shop_.server.Script(routes);
  }

  ChildProcess::Options Island(const std::string& display, std::vector<std::string> arguments) {
    ChildProcess::Options o;
    o.program = OSKEL_VERSIONED_ISLAND;
    o.arguments = std::move(arguments);
    o.environment = {{"OSKEL_STATE_ROOT", state_},
                     {"DISPLAY", display},
                     {"OSKEL_SHOP_ONLINE", "1"},
                     {"OSKEL_PACKS_TEST_KEY", signing_.signer.PublicHex()},
                     {"OSKEL_SHOP_URL", shop_.server.BaseAddress()},
                     {"OSKEL_SHOP_CA", shop_.certificates.Ca}};
    return o;
  }
  std::string Log() { return Slurp(state_ + "/Logs/oskel.log"); }
  // The pack as the settings program reads it, once it is owned with a folder.
  bool OwnedWithFolder(const std::string& id) {
    auto state = shop::ShopChannel::ReadState(state_);
    const shop::ShopPack* pack = state ? (*state)[id] : nullptr;
    return pack && pack->Owned && pack->Folder && fs::exists(*pack->Folder) &&
           (pack->Phase == shop::PackPhase::Owned || pack->Phase == shop::PackPhase::Wearing);
  }

  shop::testing::LoopbackShop& shop_ = shop::testing::LoopbackShop::Shared();
  shop::testing::StoreFixture signing_;
  base::testing::ScratchFolder root_;
  std::string state_ = root_.path() + "/state";
};

TEST_F(ShopEndToEnd, PacksInstallComeBackAndMoveToANewVersion) {
  OSKEL_START_XVFB(server);
  Serve(1, {{"soft", 1}, {"blobs", 1}});
  auto o = Island(server.Name(), {"--no-engine", "--no-window", "--seconds", kLifetime});
  ChildProcess island(o);
  ASSERT_TRUE(Eventually([&] {
    return Log().find("shop: may go to 127.0.0.1; test build; installed none") != std::string::npos;
  })) << Log();
  ASSERT_TRUE(Eventually([&] { return OwnedWithFolder("soft") && OwnedWithFolder("blobs"); }))
      << Log();

  // The folder goes; the settings program asks for it back.
  fs::remove_all(state_ + "/Packs/soft");
  ASSERT_TRUE(shop::ShopChannel::Send(state_, "bringBack", std::string("soft")).ok());
  auto ask = Island(server.Name(), {"--shop"});
  EXPECT_EQ(ChildProcess(ask).waitForExit(testing::kEndSeconds), 0);
  ASSERT_TRUE(Eventually([&] { return OwnedWithFolder("soft"); })) << Log();
  ASSERT_TRUE(Eventually([&] { return fs::exists(state_ + "/Shop/window.json"); })) << Log();
  auto request = base::Json::parse(Slurp(state_ + "/Shop/window.json"));
  EXPECT_EQ(request["pane"], "recruit");
  EXPECT_EQ(request["pack"], "soft");

  // The server moves on; a refresh installs version 2 and removes 1.
  Serve(2, {{"soft", 2}, {"blobs", 1}});
  ASSERT_TRUE(shop::ShopChannel::Send(state_, "refresh", std::nullopt).ok());
  EXPECT_EQ(ChildProcess(ask).waitForExit(testing::kEndSeconds), 0);
  ASSERT_TRUE(Eventually([&] {
    return fs::exists(state_ + "/Packs/soft/2") && !fs::exists(state_ + "/Packs/soft/1");
  })) << Log();
  EXPECT_TRUE(Eventually([&] { return OwnedWithFolder("soft"); }));

  auto quit = Island(server.Name(), {"--quit", "--wait"});
  EXPECT_EQ(ChildProcess(quit).waitForExit(testing::kEndSeconds), 0);
  EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0);
}

// The settings window's Recruit page over the island's shop: a paid pack
// the shop installed in the state root is the user's to wear; captures of
// the page show it in both themes, its stills drawn from the shop's folder.
TEST_F(ShopEndToEnd, TheRecruitPageShowsAShopPackToWear) {
  OSKEL_START_XVFB(server);
  Serve(1, {{"soft", 1}});
  auto o = Island(server.Name(), {"--no-engine", "--no-window", "--seconds", kLifetime});
  ChildProcess island(o);
  ASSERT_TRUE(Eventually([&] { return OwnedWithFolder("soft"); })) << Log();

  const std::string pictures = root_.path() + "/pictures";
  for (const char* theme : {"light", "dark"}) {
    ChildProcess::Options s;
    s.program = OSKEL_SETTINGS_PROGRAM;
    s.arguments = {"--capture", pictures, "--capture-panes", "recruit",
                   "--lang",    "en",     "--theme",         theme};
    s.environment = {
        {"OSKEL_STATE_ROOT", state_},
        {"DISPLAY", server.Name()},
        {island::testing::kSoftwareDrawingVariable, island::testing::kSoftwareDrawingValue}};
    s.errorFile = root_.path() + "/settings.err";
    // Its stills are drawn by picture children below normal priority, each
    // waited for however long it draws: the bound only ends a capture that
    // never finishes.
    EXPECT_TRUE(ChildProcess(s).waitForExit(4 * base::testing::kBelowNormalSeconds).has_value())
        << theme << ": the capture did not end";
    EXPECT_TRUE(fs::exists(pictures + "/recruit-en-" + std::string(theme) + ".png"))
        << theme << ": " << Slurp(s.errorFile);
  }
  std::string log = Slurp(state_ + "/Logs/settings.log");
  EXPECT_NE(log.find("[Button \"soft, Yours, 12 characters\""), std::string::npos) << log;
  EXPECT_NE(log.find("previews: idle stills"), std::string::npos) << log;
  if (const char* keep = std::getenv("OSKEL_KEEP_PICTURES"))
    fs::copy(pictures, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  auto quit = Island(server.Name(), {"--quit", "--wait"});
  EXPECT_EQ(ChildProcess(quit).waitForExit(testing::kEndSeconds), 0);
  EXPECT_EQ(island.waitForExit(testing::kEndSeconds), 0);
}

}  // namespace
}  // namespace oskel::island
