#include "island/shell/island_shop.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/scratch_folder.h"

namespace oskel::island {
namespace {

namespace fs = std::filesystem;

class IslandShopTest : public ::testing::Test {
 protected:
  std::unique_ptr<IslandShop> Offline() {
    common::EnvironmentLookup none = [](const char*) { return std::optional<std::string>(); };
    auto options = ShopWiring::Options(state_, true, "/nonexistent", "gradient", none, "1.2.3");
    shelf_ = std::make_unique<common::PackShelf>(root_.path() + "/packs");
    return std::make_unique<IslandShop>(
        options, *shelf_, [this](std::function<void()> work) { Post(std::move(work)); },
        [this](const std::string& line) { Line(line); }, IslandShop::Identity{42, 7}, true);
  }
  void Command(const std::string& name, const std::string& json) {
    fs::create_directories(state_ + "/Shop/Commands");
    std::ofstream(state_ + "/Shop/Commands/" + name) << json;
  }
  std::string Issued() {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  }
  // The island's queue and log, as the shop calls them: from its own
  // threads too (the catalogue's restore, its fetches), so both are guarded
  // and the posted work runs on the test's thread, out of the lock.
  void Post(std::function<void()> work) {
    std::lock_guard<std::mutex> g(lock_);
    posted_.push_back(std::move(work));
  }
  void Line(const std::string& line) {
    std::lock_guard<std::mutex> g(lock_);
    log_.push_back(line);
  }
  void RunPosted() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> g(lock_);
      work.swap(posted_);
    }
    for (auto& w : work) w();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(lock_);
    return log_;
  }
  bool Logged(const std::string& line) {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  base::testing::ScratchFolder root_;
  std::string state_ = root_.path() + "/state";
  std::unique_ptr<common::PackShelf> shelf_;
  std::mutex lock_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::string> log_;
};

TEST_F(IslandShopTest, AnOfflineShopListsWearsAndTakesCommandsInOrder) {
  auto shop = Offline();
  EXPECT_FALSE(shop->HasShop());
  EXPECT_TRUE(
      Logged("shop: stays offline (this build may not go to the shop); test build; "
             "installed none"));
  auto snapshot = shop->Snapshot();
  EXPECT_FALSE(snapshot.CanHire);
  ASSERT_TRUE(snapshot["gradient"]);
  EXPECT_EQ(snapshot["gradient"]->Phase, shop::PackPhase::Wearing);
  ASSERT_TRUE(snapshot["blobs"]);
  // Paid, not here, and no way to the shop: it arrives in an update, with no
  // "Bring back" that could do nothing.
  EXPECT_EQ(snapshot["blobs"]->Phase, shop::PackPhase::NeedsUpdate);
  EXPECT_TRUE(shop->Wearable("gradient"));
  EXPECT_FALSE(shop->Wearable("blobs"));

  Command("0002-b.json", R"({"id":"b","verb":"refresh","issued":)" + Issued() + "}");
  Command("0001-a.json", R"({"id":"a","verb":"hire","pack":"blobs","issued":)" + Issued() + "}");
  shop->TakeCommands();  // not started: the files wait
  EXPECT_TRUE(fs::exists(state_ + "/Shop/Commands/0001-a.json"));
  shop->Start(false);
  const auto lines = Lines();
  auto hire = std::find(lines.begin(), lines.end(), "shop: window asks hire blobs");
  auto refresh = std::find(lines.begin(), lines.end(), "shop: window asks refresh");
  ASSERT_NE(hire, lines.end());
  EXPECT_LT(hire, refresh);
  auto state = shop::ShopChannel::ReadState(state_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->IslandPid, 42);

  // After the stop, nothing more is written.
  EXPECT_TRUE(shop->Stop(std::chrono::seconds(3)));
  fs::remove(state_ + "/Shop/state.json");
  shop->WriteState();
  EXPECT_FALSE(fs::exists(state_ + "/Shop/state.json"));
}

// The packs that lie beside the program are the user's whether or not the
// shop may go online: worn, listed as owned, never offered for bringing back,
// and no preview of the catalogue hides their art.
TEST_F(IslandShopTest, PacksBesideTheProgramAreWearableOnlineOrNot) {
  for (const char* id : {"gradient", "gradient2", "blobs", "soft", "heads", "gummy"}) {
    fs::create_directories(root_.path() + "/packs/" + id);
    std::ofstream(root_.path() + "/packs/" + id + "/pack.json") << R"({"characters":[{},{}]})";
    std::ofstream(root_.path() + "/packs/" + id + "/Traced-" + id + ".json") << "{}";
  }
  for (bool online : {false, true}) {
    SCOPED_TRACE(online ? "a shop that may go online" : "a build that never goes online");
    {
      std::lock_guard<std::mutex> g(lock_);
      log_.clear();
    }
    common::EnvironmentLookup none = [](const char*) { return std::optional<std::string>(); };
    auto options = ShopWiring::Options(state_, !online, "/nonexistent", "soft", none,
                                       online ? std::optional<std::string>("1.2.3") : std::nullopt);
    if (online) {
      options.MayGoOnline = true;
      options.BaseAddress = "https://127.0.0.1:9/";
      options.Trust = shop::ShopTrust{std::array<std::uint8_t, 32>{}, false};
      options.Online = [] { return false; };
    }
    shelf_ = std::make_unique<common::PackShelf>(root_.path() + "/packs");
    auto shop = std::make_unique<IslandShop>(
        options, *shelf_, [this](std::function<void()> work) { Post(std::move(work)); },
        [this](const std::string& line) { Line(line); }, IslandShop::Identity{42, 7}, false);
    ASSERT_EQ(shop->HasShop(), online);
    shop->Start(false);
    RunPosted();
    auto snapshot = shop->Snapshot();
    for (const char* id : {"gradient2", "blobs", "soft", "heads", "gummy"}) {
      SCOPED_TRACE(id);
      EXPECT_TRUE(shop->Wearable(id));
      ASSERT_TRUE(snapshot[id]);
      EXPECT_EQ(snapshot[id]->Phase,
                std::string(id) == "soft" ? shop::PackPhase::Wearing : shop::PackPhase::Owned);
      EXPECT_EQ(snapshot[id]->Art, common::PackArt::Full);
      EXPECT_EQ(snapshot[id]->Characters, 2);
    }
    // A bring back that reaches the island anyway: a build that never goes
    // online says why nothing follows; a shop fetches its own copy.
    Command("0001-a.json",
            R"({"id":"a","verb":"bringBack","pack":"blobs","issued":)" + Issued() + "}");
    shop->TakeCommands();
    EXPECT_EQ(Logged("shop: blobs needs no bringing back: it came with the program"), !online);
    EXPECT_TRUE(shop->Stop(std::chrono::seconds(30)));
  }
}

TEST(ShopWiringTest, MayGoOnline) {
  auto with = [](std::optional<std::string> value) {
    return common::EnvironmentLookup([value](const char* name) {
      return std::string(name) == "OSKEL_SHOP_ONLINE" ? value : std::nullopt;
    });
  };
  EXPECT_TRUE(ShopWiring::MayGoOnline(false, with(std::nullopt)));
  EXPECT_TRUE(ShopWiring::MayGoOnline(true, with("1")));
  EXPECT_FALSE(ShopWiring::MayGoOnline(true, with("true")));
  EXPECT_FALSE(ShopWiring::MayGoOnline(true, with(std::nullopt)));
  // A build without a version never goes online.
  auto options = ShopWiring::Options("/tmp/x", false, "/nonexistent", "gradient",
                                     with(std::nullopt), std::nullopt);
  EXPECT_EQ(options.MayGoOnline, false);
  EXPECT_EQ(options.AppVersion, "1.0.0");
}

}  // namespace
}  // namespace oskel::island
