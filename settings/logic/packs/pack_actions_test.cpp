/*
 * Runs both kinds of pack actions on a scratch folder and checks the phases, buttons, settings and
 * commands that come out. The fixture gives the channel's actions a counting fake island and an
 * alive check that answers from a flag, and leaves the file watcher off. A test therefore writes a
 * state file or flips the flag and then calls Reload, or makes new actions, whose constructor
 * reads the state once. Settings are read back from disk and commands are taken from the shop
 * folder, so what is checked is what another program would find there.
 */
#include "settings/logic/packs/pack_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/scratch_folder.h"
#include "common/text/l10n.h"

namespace oskel::settings {
namespace {
namespace fs = std::filesystem;
using common::PackArt;
using common::PackInfo;
using common::PackTier;
using shop::ShopChannel;
using shop::ShopPack;
using shop::ShopSnapshot;

// The island's three operations, counted, with their answers chosen.
struct FakeIsland {
  // Control fills IslandControl by position: the wake request, the start of the program, the word
  // that settings changed. The lambdas hold a pointer to this object, so it has to outlive the
  // actions made from it.
  std::atomic<int> signals{0}, starts{0}, notes{0};
  // The answer to both the wake request and the settings note. While it is false a hire goes on to
  // start the island; when true the request counts as delivered.
  bool listens = false;
  IslandControl Control() {
    return {[this] {
              ++signals;
              return listens;
            },
            [this] {
              ++starts;
              return true;
            },
            [this] {
              ++notes;
              return listens;
            }};
  }
};

// The name is copied from the member and not from the parameter, which has already been moved
// from.
ShopPack pack(std::string id, PackTier tier, PackPhase phase, PackArt art, bool owned = false) {
  ShopPack p;
  p.Id = std::move(id);
  p.Tier = tier;
  p.Name = p.Id;
  p.Phase = phase;
  p.Art = art;
  p.Owned = owned;
  return p;
}

// The process id and start time are the same in each snapshot, so two of them differ as states by
// their serial alone. The id needs no real process, because the fixture's alive check ignores it.
ShopSnapshot snapshot(std::int64_t serial, std::vector<ShopPack> packs, bool canHire = true) {
  ShopSnapshot s;
  s.Serial = serial;
  s.IslandPid = 4242;
  s.IslandStarted = 639000000000000000;
  s.CanHire = canHire;
  s.Worn = "gradient";
  s.Price = {{"USD", "$4.99"}, {"CNY", "¥35"}};
  s.Packs = std::move(packs);
  return s;
}

struct PackActionsTest : ::testing::Test {
  void SetUp() override {
    common::L10n::SetCurrent(common::Language::English);
    fs::create_directories(dir / "Packs");
  }
  void Write(const ShopSnapshot& s) { ASSERT_TRUE(ShopChannel::WriteState(dir.path(), s).ok()); }
  void Settings(const std::string& json) { dir.write("settings.json", json); }
  // The subscription comes after the constructor's first read, so the counter starts at zero
  // whatever state was found. The alive flag is read at each check, which lets a test end the
  // island while the actions exist.
  std::unique_ptr<ChannelPackActions> Actions() {
    auto actions = std::make_unique<ChannelPackActions>(
        dir.path(), island.Control(), shelf, [this](std::int32_t, std::int64_t) { return alive; },
        false, [this](const std::string& l) { lines.push_back(l); });
    actions->Changed.Subscribe([this] { ++changed; });
    return actions;
  }
  // Taking the commands also removes them, so a second call returns just what was sent since the
  // first. A command without a pack reads as its verb and a bare colon, such as "refresh:".
  std::vector<std::string> Commands() {
    std::vector<std::string> verbs;
    for (const auto& c : ShopChannel::Take(dir.path()))
      verbs.push_back(c.Verb + ":" + c.Pack.value_or(""));
    return verbs;
  }

  // Declared ahead of the shelf, whose initializer uses it. The actions keep a reference to the
  // shelf, so both must live longer than the actions.
  base::testing::ScratchFolder dir;
  common::PackShelf shelf{dir / "Packs"};
  FakeIsland island;
  bool alive = true;
  std::atomic<int> changed{0};
  std::vector<std::string> lines;
};

// The snapshot says gradient is worn while the settings say mint, and the settings win. With the
// island gone, phases that only it could finish fall back: a moving pack with full art is owned,
// one without art is missing, and one waiting in the browser is for sale again.
TEST_F(PackActionsTest, TheSettingsDecideWhatIsWornAndAGoneIslandSettlesTransientPhases) {
  Settings(R"({"pack": "mint"})");
  Write(snapshot(1, {pack("gradient", PackTier::Included, PackPhase::Wearing, PackArt::Full),
                     pack("mint", PackTier::Paid, PackPhase::Owned, PackArt::Full, true),
                     pack("soft", PackTier::Paid, PackPhase::MovingIn, PackArt::Full, true),
                     pack("heads", PackTier::Paid, PackPhase::MovingIn, PackArt::None, true),
                     pack("tall", PackTier::Paid, PackPhase::InBrowser, PackArt::Preview),
                     pack("dots", PackTier::Paid, PackPhase::ForSale, PackArt::Preview),
                     pack("bare", PackTier::Paid, PackPhase::ForSale, PackArt::None)}));
  // Set before the actions are made, because their constructor already asks whether the island
  // lives.
  alive = false;
  auto actions = Actions();
  EXPECT_FALSE(actions->Live());
  const common::PackCatalogue catalogue = actions->Catalogue();
  auto phaseOf = [&](const std::string& id) { return actions->State(*catalogue[id]).Phase; };
  EXPECT_EQ(phaseOf("gradient"), PackPhase::Owned);
  EXPECT_EQ(phaseOf("mint"), PackPhase::Wearing);
  EXPECT_EQ(phaseOf("soft"), PackPhase::Owned);
  EXPECT_EQ(phaseOf("heads"), PackPhase::Missing);
  EXPECT_EQ(phaseOf("tall"), PackPhase::ForSale);
  // The region "US" picks the snapshot's USD entry, which gives the "$4.99" on the hire buttons
  // below.
  const auto price = catalogue.PaidPrice("US");
  auto buttons = [&](const std::string& id) {
    const PackInfo& row = *catalogue[id];
    std::string s;
    for (const auto& b : PackRows::Present(row, actions->State(row), price).Buttons)
      s += b.Title + ";";
    return s;
  };
  EXPECT_EQ(buttons("heads"), "Bring back;");
  // Both packs are for sale; the preview art of "dots" is what adds the try-on button that "bare"
  // lacks.
  EXPECT_EQ(buttons("dots"), "Try on;Hire · $4.99;");
  EXPECT_EQ(buttons("bare"), "Hire · $4.99;");

  // The same island, live: its phases stand.
  alive = true;
  // The liveness is kept from the last read, so flipping the flag shows only after a reload.
  actions->Reload();
  EXPECT_TRUE(actions->Live());
  EXPECT_EQ(phaseOf("soft"), PackPhase::MovingIn);
  EXPECT_EQ(phaseOf("tall"), PackPhase::InBrowser);
  EXPECT_EQ(phaseOf("gradient"), PackPhase::Owned) << "the settings wear mint";
}

// A paid pack whose full art lies beside the program reads the same with or
// without an island: the user's, to wear; never for hire, never to bring back
// (an island that still says "missing" is overruled by the art on disk).
TEST_F(PackActionsTest, APaidPackShippedWithTheProgramIsWearableWithOrWithoutTheIsland) {
  fs::create_directories(dir / "Packs/blobs");
  dir.write("Packs/blobs/pack.json", R"({"characters":[{}]})");
  dir.write("Packs/blobs/Traced-blobs.json", "{}");
  Settings(R"({"pack": "gradient"})");
  const PackInfo blobs{"blobs", PackTier::Paid, "Blobs"};
  // Joins phase, shelf text and button titles into one string, so an extra button such as a hire
  // or a bring back fails the comparison too.
  auto answer = [&](ChannelPackActions& actions) {
    PackState state = actions.State(blobs);
    PackRow row = PackRows::Present(blobs, state, "$1.99");
    std::string text = std::string(toString(state.Phase)) + " " + row.Shelf + ":";
    for (const PackButton& b : row.Buttons) text += " " + b.Title;
    return text;
  };
  const std::string yours = "Owned Yours: Wear";
  // Each call makes new actions that read the state in their constructor, so no reload is needed
  // between the three cases.
  EXPECT_EQ(answer(*Actions()), yours) << "no island yet";
  Write(snapshot(1, {pack("blobs", PackTier::Paid, PackPhase::Missing, PackArt::Full, true)}));
  EXPECT_EQ(answer(*Actions()), yours) << "an island that says missing";
  alive = false;
  EXPECT_EQ(answer(*Actions()), yours) << "an island that is gone";
}

// With no state file the phases come from the tier and the settings: an included pack is owned,
// the chosen one is worn, and a paid pack without art is for sale even while it is being tried on.
TEST_F(PackActionsTest, WithoutAStateTheBuiltInCatalogueAndTheSettingsAnswer) {
  Settings(R"({"pack": "gradient2", "tryOn": "soft"})");
  auto actions = Actions();
  EXPECT_FALSE(actions->Snapshot());
  EXPECT_EQ(actions->Catalogue().Packs, common::PackCatalogue::BuiltIn().Packs);
  PackInfo included{"gradient", PackTier::Included, "Gradient"};
  PackInfo worn{"gradient2", PackTier::Included, "Gradient 2"};
  PackInfo paid{"soft", PackTier::Paid, "Soft"};
  EXPECT_EQ(actions->State(included).Phase, PackPhase::Owned);
  EXPECT_EQ(PackRows::Present(included, actions->State(included), "$1").Shelf, "Free");
  EXPECT_EQ(actions->State(worn).Phase, PackPhase::Wearing);
  EXPECT_EQ(PackRows::Present(worn, actions->State(worn), "$1").Shelf, "");
  PackState soft = actions->State(paid);
  EXPECT_EQ(soft.Phase, PackPhase::ForSale);
  EXPECT_TRUE(soft.TryingOn);
  EXPECT_TRUE(soft.CanRetry);
}

// A state is known by its serial and its island, not by its content. The count rises by one each
// for the lost island, the new serial and the removed file, and not for the rewritten serial 3.
TEST_F(PackActionsTest, OnlyARealChangeOfTheStateIsAnnounced) {
  Write(snapshot(3, {pack("mint", PackTier::Paid, PackPhase::ForSale, PackArt::None)}));
  auto actions = Actions();
  int before = changed;
  // Same serial and island, other content: the island did not change its shop.
  Write(snapshot(3, {pack("mint", PackTier::Paid, PackPhase::Owned, PackArt::Full, true)}));
  actions->Reload();
  EXPECT_EQ(changed, before);
  alive = false;
  actions->Reload();
  EXPECT_EQ(changed, before + 1) << "the island went";
  // The island is still gone here, so the new serial alone causes this announcement.
  Write(snapshot(4, {pack("mint", PackTier::Paid, PackPhase::Owned, PackArt::Full, true)}));
  actions->Reload();
  EXPECT_EQ(changed, before + 2);
  fs::remove(ShopChannel::StateFile(dir.path()));
  actions->Reload();
  EXPECT_EQ(changed, before + 3);
  EXPECT_FALSE(actions->Snapshot());
}

// Two welcomes run at once, one ending in a second and one in the year 9999. The timer has to go
// by the nearer end, and the far one must not overflow into the past and fire at once.
TEST_F(PackActionsTest, TheEarliestWelcomeEndRedrawsTheRows) {
  const auto now = std::chrono::system_clock::now();
  const auto at = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  ShopPack soft = pack("soft", PackTier::Paid, PackPhase::MovingIn, PackArt::Full, true);
  soft.WelcomeUntil = at(now + std::chrono::seconds(1));
  ShopPack dots = pack("dots", PackTier::Paid, PackPhase::MovingIn, PackArt::Full, true);
  dots.WelcomeUntil = ShopChannel::kMaxTime;  // year 9999: timed, but never past the clock's range
  Write(snapshot(1, {soft, dots}));
  auto actions = Actions();
  const PackInfo row{"soft", PackTier::Paid};
  // Compared with the time taken before the setup, so a slow start cannot push this check past the
  // one-second welcome.
  EXPECT_EQ(PackRows::TeamLine(actions->State(row), now), "Welcome aboard!");
  // The bound only ends a test whose timer never fires.
  for (int i = 0; i < 2400 && changed == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(changed, 1);
  // The phase has not changed; only the clock has passed the welcome's end, so the same state now
  // gives the ordinary moving line.
  EXPECT_EQ(PackRows::TeamLine(actions->State(row), std::chrono::system_clock::now()),
            "Packing up…");
  alive = false;
  actions->Reload();
  EXPECT_FALSE(actions->State(row).WelcomeUntil) << "no welcome without the island";
}

TEST_F(PackActionsTest, HireSendsItsCommandAndWakesTheIsland) {
  // The last argument turns hiring off: the answer is NotYet and no command file may be left
  // behind.
  Write(snapshot(1, {pack("soft", PackTier::Paid, PackPhase::ForSale, PackArt::None)}, false));
  auto actions = Actions();
  EXPECT_EQ(actions->Hire("soft"), HireAnswer::NotYet);
  EXPECT_TRUE(Commands().empty());

  Write(snapshot(2, {pack("soft", PackTier::Paid, PackPhase::ForSale, PackArt::None)}));
  actions->Reload();
  island.listens = true;
  EXPECT_EQ(actions->Hire("soft"), HireAnswer::Sent);
  // Checked before the retry and the other calls below, so the one signal belongs to the hire.
  EXPECT_EQ(island.signals, 1);
  EXPECT_EQ(island.starts, 0) << "the live island took the request";
  EXPECT_EQ(actions->Retry("soft"), PackActionResult{true});
  EXPECT_EQ(actions->BringBack("soft"), PackActionResult{true});
  actions->Refresh();
  // The commands come back in the order they were sent.
  EXPECT_EQ(Commands(),
            (std::vector<std::string>{"hire:soft", "retry:soft", "bringBack:soft", "refresh:"}));

  // A gone island is started; a refresh needs a live one.
  alive = false;
  // No reload comes before this call: the hire itself reads the state afresh, finds the island
  // gone and starts it.
  EXPECT_EQ(actions->Hire("soft"), HireAnswer::Sent);
  EXPECT_EQ(island.starts, 1);
  actions->Refresh();
  // The refresh left nothing behind, as it has no live island to go to.
  EXPECT_EQ(Commands(), std::vector<std::string>{"hire:soft"});
}

// Wearing a pack also ends a try-on, and a member the program does not know, "kept", survives all
// three rewrites.
TEST_F(PackActionsTest, WearAndTryOnWriteTheSettingsAndTellTheIsland) {
  Settings(R"({"pack": "gradient", "tryOn": "soft", "kept": 1})");
  auto actions = Actions();
  int before = changed;
  EXPECT_EQ(actions->Wear("gradient2"), PackActionResult{true});
  // A new cache reads the file itself, so the check does not rest on what the actions remember.
  auto settings = common::OskelSettings::Cache(dir.path()).Current();
  EXPECT_EQ(settings.pack, "gradient2");
  EXPECT_FALSE(settings.tryOn);
  EXPECT_EQ(actions->TryOn("dots"), PackActionResult{true});
  EXPECT_EQ(common::OskelSettings::Cache(dir.path()).Current().tryOn, "dots");
  EXPECT_EQ(actions->EndTryOn(), PackActionResult{true});
  settings = common::OskelSettings::Cache(dir.path()).Current();
  EXPECT_FALSE(settings.tryOn);
  EXPECT_EQ(settings.Extra["kept"], 1);
  // The fake island answers false to each note, yet the actions are done: once the file is
  // written, an island that does not listen is no failure.
  EXPECT_EQ(island.notes, 3);
  EXPECT_EQ(changed, before + 3);
}

// A write that fails is answered as failed, is not shown as done, and says
// so on its row until an action on the pack succeeds.
TEST_F(PackActionsTest, AnActionWhoseWriteFailedSaysSoOnItsRow) {
  // Made while the folder is still in order; the obstacles are put in place afterwards, so it is
  // the writes that fail.
  auto actions = Actions();
  PackInfo soft{"soft", PackTier::Paid, "Soft"};
  PackInfo mint{"mint", PackTier::Paid, "Mint"};
  fs::create_directories(dir / "settings.json");  // the settings file cannot be read or replaced
  fs::create_directories(dir / "Shop");
  dir.write("Shop/Commands", "a file where the folder belongs");
  int before = changed;

  PackActionResult wear = actions->TryOn("soft");
  EXPECT_FALSE(wear.Done);
  EXPECT_TRUE(wear.Error);
  EXPECT_EQ(island.notes, 0) << "nothing to re-read";
  EXPECT_EQ(actions->Hire("mint"), HireAnswer::Failed);
  // A command that could not be written wakes nobody, since the island would find nothing to do.
  EXPECT_EQ(island.starts + island.signals, 0);
  EXPECT_EQ(changed, before + 2) << "the rows redraw with the failure";

  PackState softState = actions->State(soft);
  EXPECT_FALSE(softState.TryingOn);
  EXPECT_EQ(softState.Failed, PackAction::TryOn);
  EXPECT_EQ(PackRows::Present(soft, softState, "$4.99").Problem,
            "That couldn't be saved. Try again.");
  EXPECT_EQ(actions->State(mint).Failed, PackAction::Hire);
  EXPECT_EQ(PackRows::Present(mint, actions->State(mint), "$4.99").Problem,
            "That didn't reach the island. Try again.");

  // With the obstacles gone the same two actions succeed, and each success clears the failure
  // noted for its pack.
  fs::remove(dir / "settings.json");
  fs::remove(dir / "Shop/Commands");
  EXPECT_TRUE(actions->TryOn("soft").Done);
  EXPECT_EQ(actions->Hire("mint"), HireAnswer::Sent);
  EXPECT_TRUE(actions->State(soft).TryingOn);
  EXPECT_FALSE(actions->State(soft).Failed);
  EXPECT_FALSE(actions->State(mint).Failed);
}

// Wear on a file whose rewrite would pass what the programs read: refused,
// the file left as it was, the row says it is no "try again", and the
// window is told why (the member that makes it so large).
TEST_F(PackActionsTest, AWearRefusedForTheFilesSizeSaysSoAndWhy) {
  // About 150,000 array members without any spaces. The new value "dots" is four characters
  // shorter than "gradient", so it is not the value that makes the rewrite too large.
  std::string compact = R"({"size":125,"pack":"gradient","extra":[0)";
  while (compact.size() < 300000) compact += ",0";
  compact += "]}";
  Settings(compact);
  auto actions = Actions();
  std::vector<common::OskelSettings::SaveError> told;
  // Called on the thread of the action, so the list needs no lock and is complete when Wear
  // returns.
  actions->SaveFailed = [&told](const common::OskelSettings::SaveError& e) { told.push_back(e); };
  PackInfo dots{"dots", PackTier::Included, "Dots"};

  PackActionResult wear = actions->Wear("dots");
  EXPECT_FALSE(wear.Done);
  EXPECT_TRUE(wear.Refused);
  ASSERT_TRUE(wear.Cause);
  EXPECT_EQ(wear.Cause->Largest, "extra");
  EXPECT_EQ(island.notes, 0) << "nothing to re-read";
  // Compared byte for byte, so even a rewrite with the same meaning would fail.
  EXPECT_EQ(base::testing::Slurp(dir / "settings.json"), compact);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].Refused);
  EXPECT_EQ(told[0].Cause, wear.Cause);

  PackState state = actions->State(dots);
  EXPECT_EQ(state.Phase, PackPhase::Owned) << "gradient is still worn";
  EXPECT_EQ(state.Failed, PackAction::Wear);
  EXPECT_TRUE(state.Refused);
  const auto problem = PackRows::Present(dots, state, "$4.99").Problem;
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->find("Try again"), std::string::npos) << *problem;
  EXPECT_NE(problem->find("settings.json would grow too large"), std::string::npos) << *problem;
}

// Three bad files: one cut off in the middle, one that is valid JSON but no object, and one of 10
// MiB. Each is reloaded twice and must be logged once, so an unchanged problem does not fill the
// log.
TEST_F(PackActionsTest, AHostileStateFileIsNamedOnceAndGivesTheDefaults) {
  fs::create_directories(dir / "Shop");
  auto actions = Actions();
  for (const std::string& text : {std::string("{\"v\": 1, \"serial\""), std::string("[]"),
                                  std::string(10 * 1024 * 1024, '{')}) {
    lines.clear();
    dir.write("Shop/state.json", text);
    actions->Reload();
    actions->Reload();
    EXPECT_EQ(lines.size(), 1u) << text.substr(0, 20);
    EXPECT_FALSE(actions->Snapshot());
    EXPECT_EQ(actions->Catalogue().Packs, common::PackCatalogue::BuiltIn().Packs);
  }
}

// With only "soft" on the owned list and the default art lookup, phase and wearability part ways:
// soft is worn because the settings say so, yet not wearable, as the lookup has no full art for
// it.
TEST_F(PackActionsTest, LocalActionsAnswerFromTheSettingsAndTheOwnedList) {
  Settings(R"({"pack": "soft"})");
  int notified = 0;
  LocalPackActions local(dir.path(),
                         [&] {
                           ++notified;
                           return true;
                         },
                         std::nullopt, nullptr, {"soft"});
  PackInfo soft{"soft", PackTier::Paid}, mint{"mint", PackTier::Paid};
  PackInfo gradient{"gradient", PackTier::Included};
  EXPECT_EQ(local.State(soft).Phase, PackPhase::Wearing);
  EXPECT_FALSE(local.State(soft).Wearable) << "no full art for soft by default";
  EXPECT_EQ(local.State(mint).Phase, PackPhase::ForSale);
  EXPECT_EQ(local.State(gradient).Phase, PackPhase::Owned);
  EXPECT_TRUE(local.State(gradient).Wearable);
  EXPECT_EQ(local.Hire("mint"), HireAnswer::NotYet);
  EXPECT_FALSE(local.Retry("mint").Done);
  local.Refresh();
  // Hire, Retry and Refresh have all run by now, and none of them made the shop folder.
  EXPECT_FALSE(fs::exists(dir / "Shop"));
  EXPECT_TRUE(local.Wear("gradient").Done);
  // Exactly one note, for the written choice; the calls before it changed no settings and told
  // nobody.
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(local.State(gradient).Phase, PackPhase::Wearing);
}

}  // namespace
}  // namespace oskel::settings
