/*
 * Checks the Recruit page's rules on plain values: no window is opened, and the time is a
 * constant. Small builders make packs and states, and the tests compare the model's answers with
 * tables or worked figures. Where one result rests on another, as the actors do on the photo's
 * places, the test computes the underlying one again from the same arguments. Expected words are
 * English, so the fixture sets the shared language before each of its tests. The motion curves
 * show no words and are tested without the fixture.
 */
#include "settings/logic/recruit/recruit_page_model.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/scratch_folder.h"
#include "common/text/l10n.h"
#include "settings/logic/packs/pack_actions.h"
#include "settings/logic/recruit/recruit_photo_layout.h"

namespace oskel::settings {
namespace {

using common::Language;
using common::PackInfo;
using common::PackTier;
using namespace std::chrono_literals;
using PackRowsClock = PackRows::Clock;
using Model = RecruitPageModel;

// A fixed instant, so that the welcome's deadlines are plain offsets from it and no result depends
// on when the test runs.
const PackRowsClock::time_point kRecruitPageNow =
    PackRowsClock::time_point(std::chrono::milliseconds(1798372800000));

// WelcomeUntil holds milliseconds since the clock's epoch, so the deadlines are converted here.
std::int64_t welcomeUntilMs(PackRowsClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The name is the id itself, so a test that needs another name or a bad count writes the whole
// record out.
PackInfo packInfo(const std::string& id, PackTier tier, bool isNew = false, std::int32_t n = 4) {
  return {id, tier, id, "", isNew, n};
}

PackState phase(PackPhase p) {
  PackState s;
  s.Phase = p;
  return s;
}

// The current language outlives a test, so it is set again before each one; otherwise a test that
// switched it and stopped early would change the words the next one sees.
struct EnglishRecruitPage : ::testing::Test {
  void SetUp() override { common::L10n::SetCurrent(Language::English); }
};

using RecruitPageModelTest = EnglishRecruitPage;

// The cases walk down the order of precedence: each later rule is reached by making the earlier
// ones fail.
TEST_F(RecruitPageModelTest, TheStagedPackIsRevealedThenNewOnSaleThenWornThenFirst) {
  const auto gradient = packInfo("gradient", PackTier::Included);
  const auto soft = packInfo("soft", PackTier::Paid);
  const auto fresh = packInfo("fresh", PackTier::Paid, true);
  struct Case {
    const char* what;
    std::vector<Model::RowState> rows;
    std::optional<std::string> revealed;
    std::optional<std::size_t> staged;
  };
  // A revealed id without a row doesn't end the search: "gone" falls through to the new paid pack
  // at 1. Being new counts only together with ForSale, so the same pack as NotOnSale or Owned
  // loses to the worn one.
  const Case cases[] = {
      {"nothing to stage", {}, std::nullopt, std::nullopt},
      {"revealed wins",
       {{gradient, phase(PackPhase::Wearing)},
        {fresh, phase(PackPhase::ForSale)},
        {soft, phase(PackPhase::ForSale)}},
       "soft",
       2},
      {"a new paid pack on sale",
       {{gradient, phase(PackPhase::Wearing)}, {fresh, phase(PackPhase::ForSale)}},
       std::nullopt,
       1},
      {"a revealed pack that is not there",
       {{gradient, phase(PackPhase::Wearing)}, {fresh, phase(PackPhase::ForSale)}},
       "gone",
       1},
      {"new but not on sale: the worn one",
       {{fresh, phase(PackPhase::NotOnSale)}, {gradient, phase(PackPhase::Wearing)}},
       std::nullopt,
       1},
      {"new and owned: the worn one",
       {{fresh, phase(PackPhase::Owned)}, {gradient, phase(PackPhase::Wearing)}},
       std::nullopt,
       1},
      {"nothing new, nothing worn: the first",
       {{soft, phase(PackPhase::ForSale)}, {gradient, phase(PackPhase::Owned)}},
       std::nullopt,
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(Model::Selected(c.rows, c.revealed), c.staged) << c.what;
}

TEST_F(RecruitPageModelTest, ThePhotoIsRedrawnOnlyWhenItsTeamLineOrPackChanges) {
  const auto soft = packInfo("soft", PackTier::Paid);
  PackState moving = phase(PackPhase::MovingIn);
  // Time reaches the key only through the team line; the pack and its cache name stay fixed, so a
  // difference between two keys comes from the state or the line.
  auto keyAt = [&](const PackState& s, PackRowsClock::time_point now) {
    return Model::StageKey(soft, s, PackRows::TeamLine(s, now), "soft~0123456789");
  };
  // Moving in: packing up, then the welcome, then back to packing up.
  const std::string packing = keyAt(moving, kRecruitPageNow);
  // The bars are part of the search, so the line must fill a whole field of the key and not just
  // occur inside another.
  EXPECT_NE(packing.find("|Packing up…|"), std::string::npos) << packing;
  PackState welcomed = moving;
  welcomed.WelcomeUntil = welcomeUntilMs(kRecruitPageNow + 5s);
  const std::string aboard = keyAt(welcomed, kRecruitPageNow);
  EXPECT_NE(aboard.find("|Welcome aboard!|"), std::string::npos) << aboard;
  welcomed.Back = true;
  EXPECT_NE(keyAt(welcomed, kRecruitPageNow).find("|Welcome back!|"), std::string::npos);
  welcomed.Back = false;
  // Only the welcome instant moved: the same photo.
  PackState later = welcomed;
  // Both deadlines, 5 s and 9 s ahead, still give the welcome line now. If the key held the
  // instant itself, each move of the deadline would draw an unchanged photo again.
  later.WelcomeUntil = welcomeUntilMs(kRecruitPageNow + 9s);
  EXPECT_EQ(keyAt(later, kRecruitPageNow), aboard);
  // The welcome is over: its line goes.
  EXPECT_EQ(keyAt(welcomed, kRecruitPageNow + 6s), packing);
  // Owned now: no team line, so no bubble.
  EXPECT_EQ(PackRows::TeamLine(phase(PackPhase::Owned), kRecruitPageNow), std::nullopt);

  // The pack is the same while its record leads the key.
  EXPECT_TRUE(Model::NewPack(std::nullopt, soft));
  // The pack is told by the record at the front of the key, so a new state or team line redraws
  // the photo without making the characters walk in again.
  EXPECT_FALSE(Model::NewPack(aboard, soft));
  EXPECT_TRUE(Model::NewPack(aboard, packInfo("blobs", PackTier::Paid)));
  // A pack whose id begins with another's is another pack.
  EXPECT_TRUE(Model::NewPack(aboard, packInfo("softer", PackTier::Paid)));
}

TEST_F(RecruitPageModelTest, ACardStripShowsWhatFitsAndAtLeastOne) {
  struct Case {
    double width;
    std::int32_t characters;
    std::size_t shown;
  };
  // The count is floor((width - 8) / 38.3), kept between one and the pack's characters. At 400
  // that is floor(392 / 38.3) = 10, cut to 5. No width or no characters gives no slots at all.
  const Case cases[] = {
      {60, 5, 1},                 // narrower than 84 DIP: still one
      {83.9, 5, 1},               // floor(75.9 / 38.3) = 1
      {84.6, 5, 2}, {200, 5, 5},  // floor(192 / 38.3) = 5
      {400, 5, 5},                // no more than the pack has
      {400, 0, 0},                // a pack without characters shows none
      {0, 5, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Model::Strip(c.width, c.characters, 1).size(), c.shown) << c.width;
  // Evenly spaced slots of one figure size; the feet line stays at 58.
  auto slots = Model::Strip(200, 5, 1);
  // At a body fill of 1 the figure is 30 × 1.3 = 39. Five slots across 200 are 40 wide, so the
  // centres run from 20 to 180 and each left edge lies 19.5 before its centre.
  EXPECT_DOUBLE_EQ(slots[0].Size, 39);
  EXPECT_DOUBLE_EQ(slots[0].Left, 20 - 19.5);
  EXPECT_DOUBLE_EQ(slots[4].Left, 180 - 19.5);
  // Of the 39 DIP box 9 are blank, half of them below the feet: 58 - 39 + 4.5 = 23.5. The box ends
  // at 62.5, but the feet stand on 58.
  EXPECT_NEAR(slots[0].Top, 58 - 39 + (1 - 1 / 1.3) * 39 * 0.5, 1e-9);
  // A pack that fills less of its box is drawn larger: 30 / 0.6 = 50.
  auto filled = Model::Strip(200, 5, 0.6);
  EXPECT_DOUBLE_EQ(filled[0].Size, 50);
  // Here the blank share is 0.4, so 10 DIP lie under the feet and the top is 58 - 50 + 10 = 18.
  EXPECT_NEAR(filled[0].Top, 58 - 50 + 0.4 * 50 * 0.5, 1e-9);
}

TEST_F(RecruitPageModelTest, ActorsSpreadOverThePlacesAndStandOnTheirFeetLines) {
  auto actors = Model::Actors(12, 900, 420, 1);
  ASSERT_EQ(actors.size(), 12u);
  // Actor (7 × i) mod 12 stands at place i; later places in front.
  std::vector<std::int32_t> order;
  for (const auto& a : actors) order.push_back(a.Index);
  // The step for 12 is 7: place 1 gets actor 7, place 2 gets 14 mod 12 = 2. Neighbours on the
  // photo are thus not neighbours in the pack's list.
  EXPECT_EQ(order, (std::vector<std::int32_t>{0, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5}));
  // The layout has no random state, so asking again with the same arguments gives the places the
  // actors were put on.
  auto places = RecruitPhotoLayout::Layout(12, 900, 420);
  for (std::size_t i = 0; i < actors.size(); ++i) {
    const auto& a = actors[i];
    EXPECT_EQ(a.Z, static_cast<std::int32_t>(i));
    EXPECT_DOUBLE_EQ(a.Box, places[i].Size * 1.3);
    // The blank strip under the feet inside the box. In the back row the size is 84, the box 109.2
    // and d 12.6, so the box must reach 12.6 below the feet line for the feet to stand on it.
    double d = (1 - 1 / 1.3) * a.Box * 0.5;
    EXPECT_DOUBLE_EQ(a.Top + a.Box - d, places[i].Feet);
    EXPECT_DOUBLE_EQ(a.Left + a.Box / 2, places[i].X);
    EXPECT_DOUBLE_EQ(a.ShadowBottom, d - 6);
    EXPECT_GE(a.Delay, 0);
    EXPECT_LE(a.Delay, 1.2);
  }
  // A pack with a body fill below 1 gets a box of size / fill.
  EXPECT_DOUBLE_EQ(Model::Actors(1, 900, 420, 0.8)[0].Box, 168 / 0.8);
  // Who hops: every actor once per round.
  std::set<std::int32_t> hopped;
  // Turn k picks 7k mod 12; as 7 and 12 share no factor, twelve turns reach twelve different
  // actors.
  for (int k = 0; k < 12; ++k) hopped.insert(Model::Hopper(k, 12));
  EXPECT_EQ(hopped.size(), 12u);
  EXPECT_EQ(Model::Hopper(1, 12), 7);
  // Without actors there is nothing to take a remainder by, so the answer is 0.
  EXPECT_EQ(Model::Hopper(5, 0), 0);
}

TEST_F(RecruitPageModelTest, OutsideNamesAreCleanedAndCut) {
  EXPECT_EQ(Model::ShownName("Soft Team"), "Soft Team");
  // The escape at the end becomes a blank too, and blanks at the end are dropped.
  EXPECT_EQ(Model::ShownName("a\nb\tc\x1b"), "a b c");
  EXPECT_EQ(Model::ShownName("bad \xff byte"), "bad \xEF\xBF\xBD byte");
  std::string long_(300, 'x');
  std::string cut = Model::ShownName(long_);
  // The limit of 48 characters includes the ellipsis, which leaves 47 of the name.
  EXPECT_EQ(cut, std::string(47, 'x') + "…");
  // Cut between characters, never inside one.
  std::string han;
  for (int i = 0; i < 60; ++i) han += "团";
  // Length is counted in characters, not bytes: 47 of three bytes each and a three-byte ellipsis
  // make 144 bytes.
  EXPECT_EQ(Model::ShownName(han).size(), 47 * 3 + 3);
}

TEST_F(RecruitPageModelTest, RowsKeepValidIdsOnceWithBoundedCounts) {
  base::testing::ScratchFolder root;
  common::PackCatalogue catalogue;
  // Six packs go in and three come out: two ids are malformed, and the second "gradient" repeats
  // one already taken. The tier checked below shows that the first of two equal ids is kept.
  catalogue.Packs = {packInfo("gradient", PackTier::Included),
                     packInfo("Bad Id", PackTier::Paid),
                     packInfo("../up", PackTier::Paid),
                     {"huge", PackTier::Paid, std::string(500, 'h') + "\n", "", false, 2000000000},
                     packInfo("gradient", PackTier::Paid),
                     {"minus", PackTier::Paid, "", "", false, -5}};
  LocalPackActions local(
      root.path(), [] { return true; }, catalogue);
  auto rows = Model::Rows(local.Catalogue(), local);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first.Id, "gradient");
  EXPECT_EQ(rows[0].first.Tier, PackTier::Included);
  EXPECT_EQ(rows[1].first.Id, "huge");
  // The count comes from outside and sets how many figures are laid out, so two billion is cut to
  // 64 and -5 is raised to 0.
  EXPECT_EQ(rows[1].first.Characters, Model::kMostCharacters);
  // The newline lies beyond the cut, so it leaves no trace in the shortened name.
  EXPECT_EQ(rows[1].first.Name, std::string(47, 'h') + "…");
  EXPECT_EQ(rows[2].first.Characters, 0);
  EXPECT_EQ(rows[2].first.Name, "minus");               // no name: its id
  EXPECT_EQ(rows[0].second.Phase, PackPhase::Wearing);  // the default pack
}

TEST_F(RecruitPageModelTest, CardNamesDescriptionAndRegion) {
  EXPECT_EQ(Model::CardName("Soft", "$4.99", 5), "Soft, $4.99, 5 characters");
  // An empty status takes its comma with it, so the name has no empty part.
  EXPECT_EQ(Model::CardName("Gradient", "", 1), "Gradient, 1 characters");
  // Sizes are rounded to whole DIP, not cut off: 899.6 is written as 900.
  EXPECT_EQ(Model::Describe(899.6, 420.2, 12, 3), "stage 900x420, 12 on the photo; 3 cards");
  EXPECT_EQ(Model::Status(phase(PackPhase::Wearing), PackRow{}), "Wearing");
  EXPECT_EQ(Model::Status(phase(PackPhase::ForSale), PackRow{"$4.99", {}, false, {}, {}}), "$4.99");
  // A pack the rig refuses says so, worn or not, in both languages.
  EXPECT_EQ(Model::Status(phase(PackPhase::Wearing), PackRow{}, false), "Can't be drawn");
  common::L10n::SetCurrent(Language::SimplifiedChinese);
  EXPECT_EQ(Model::Status(phase(PackPhase::Owned), PackRow{}, false), "无法绘制");
  // Put back at once, because tests outside the fixture don't set the language themselves.
  common::L10n::SetCurrent(Language::English);

  struct Case {
    std::map<std::string, std::string> env;
    const char* region;
  };
  // The variables are asked in the order LC_ALL, LC_MONETARY, LANG. What follows "." or "@" is
  // ignored and small letters are raised. "C" has no territory and "1" is not two letters, so both
  // end at "US".
  const Case cases[] = {
      {{}, "US"},
      {{{"LANG", "zh_CN.UTF-8"}}, "CN"},
      {{{"LANG", "zh_cn"}}, "CN"},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "GB"},
      {{{"LC_MONETARY", "zh_TW.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "TW"},
      {{{"LANG", "C.UTF-8"}}, "US"},
      {{{"LANG", "de_DE@euro"}}, "DE"},
      {{{"LANG", "xx_1"}}, "US"},
  };
  for (const auto& c : cases) {
    // Answers from the case's map instead of the process environment, so the machine's own locale
    // can't change the result.
    common::EnvironmentLookup lookup = [&](const char* name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      return found == c.env.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    EXPECT_EQ(Model::Region(lookup), c.region);
  }
}

// Offsets grow downwards: 28 is below the mark, 0 is on it and a negative value is above it.
TEST(RecruitMotionTest, WalkInsAndHopsFollowTheirCurves) {
  EXPECT_EQ(RecruitMotion::EntryOffset(-0.2), 28);  // before its delay, held down
  EXPECT_EQ(RecruitMotion::EntryOpacity(-0.2), 0);
  EXPECT_EQ(RecruitMotion::EntryOffset(0.5), 0);
  // The fade ends at 0.3 s while the walk-in goes on to 0.5 s, so the last part of the movement is
  // fully opaque.
  EXPECT_EQ(RecruitMotion::EntryOpacity(0.3), 1);
  // The easing overshoots: past its mark, then settles.
  double least = 28;
  // Samples the walk-in every 10 ms and keeps the highest point reached; below zero means that the
  // character rose past its mark.
  for (double t = 0; t < 0.5; t += 0.01) least = std::min(least, RecruitMotion::EntryOffset(t));
  EXPECT_LT(least, 0);
  EXPECT_EQ(RecruitMotion::HopOffset(0, 200), 0);
  // At 35 % of the hop, 0.1925 s in, an actor 200 DIP tall is 24 DIP up; at both ends it stands on
  // the ground.
  EXPECT_NEAR(RecruitMotion::HopOffset(0.35 * 0.55, 200), -24, 1e-6);
  EXPECT_EQ(RecruitMotion::HopOffset(0.55, 200), 0);
}

}  // namespace
}  // namespace oskel::settings
