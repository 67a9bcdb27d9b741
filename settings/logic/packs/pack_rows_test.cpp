/*
 * Checks the pack rows through the text they produce, in English unless a test switches the
 * language. Two tables run the phases through Present and TeamLine, and the other tests cover the
 * fingerprint, the failure texts and the translated placeholders. Rows are flattened to one string
 * by render, so a single comparison covers shelf, button order, titles, kinds and actions. Times
 * are offsets from one fixed instant, which keeps the welcome cases independent of the real clock.
 */
#include "settings/logic/packs/pack_rows.h"

#include <gtest/gtest.h>

#include "common/text/l10n.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

using common::Language;
using common::PackInfo;
using common::PackTier;
using namespace std::chrono_literals;
using Clock = PackRows::Clock;

// The "now" handed to the code under test; only distances from it matter to the expectations.
const Clock::time_point kPackRowsNow = Clock::time_point(std::chrono::milliseconds(1798372800000));

// Same unit and rounding as WelcomeUntil is compared in, so an offset of 5s is exactly 5000 more.
std::int64_t ms(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// "shelf | title:kind:action; ..." with "(trying on)" when the row says so.
std::string render(const PackRow& row) {
  // An empty shelf leaves the text starting with a space, which is why the Wearing rows expect " |
  // Wearing:Quiet:None;".
  std::string s = row.Shelf + " |";
  for (const auto& b : row.Buttons)
    s += " " + b.Title + ":" + std::string(toString(b.Kind)) + ":" +
         std::string(toString(b.Action)) + ";";
  if (row.TryingOn) s += " (trying on)";
  return s;
}

// The current language is shared by the whole process, so it is set before each test and not left
// to what ran earlier.
struct EnglishPackRows : ::testing::Test {
  void SetUp() override { common::L10n::SetCurrent(Language::English); }
};

using PackRowsTest = EnglishPackRows;

// Guards the choices in Present and mainButton together. Changing a title, kind, action or button
// order for a listed state fails here, with the phase named in the message.
TEST_F(PackRowsTest, EveryPhaseAndTierHasItsShelfAndButtons) {
  struct Case {
    PackTier tier;
    PackPhase phase;
    bool wearable;
    bool canRetry;
    bool tryingOn;
    std::string expected;
  };
  using P = PackPhase;
  const PackTier paid = PackTier::Paid, included = PackTier::Included;
  // Each row reads tier, phase, wearable, canRetry, tryingOn, expected text. The ForSale row with
  // tryingOn but no art expects neither "Take off" nor "(trying on)", as the flag alone must not
  // bring up the button.
  const Case cases[] = {
      {paid, P::ForSale, false, false, false, "$4.99 | Hire · $4.99:Accent:Hire;"},
      {paid, P::ForSale, true, false, false,
       "$4.99 | Try on:Standard:TryOn; Hire · $4.99:Accent:Hire;"},
      {paid, P::ForSale, true, false, true,
       "$4.99 | Take off:Standard:EndTryOn; Hire · $4.99:Accent:Hire; (trying on)"},
      {paid, P::ForSale, false, false, true, "$4.99 | Hire · $4.99:Accent:Hire;"},
      {paid, P::NotOnSale, true, false, false,
       "$4.99 | Try on:Standard:TryOn; Not on sale yet:Quiet:None;"},
      {paid, P::NotOnSale, false, false, false, "$4.99 | Not on sale yet:Quiet:None;"},
      {paid, P::InBrowser, true, false, false, "$4.99 | Paying in your browser…:Standard:Hire;"},
      {paid, P::MovingIn, true, false, false, "$4.99 | Moving in…:Quiet:None;"},
      {paid, P::WaitingForInternet, false, false, false,
       "$4.99 | Waiting for the internet:Quiet:None;"},
      {paid, P::CouldNotGetThrough, false, true, false, "$4.99 | Try again:Accent:Retry;"},
      {paid, P::CouldNotGetThrough, false, false, false,
       "$4.99 | Couldn't get through:Quiet:None;"},
      {paid, P::Missing, false, false, false, "Yours | Bring back:Accent:BringBack;"},
      {paid, P::NeedsUpdate, true, false, false, "Yours | Arrives in an update:Quiet:None;"},
      {paid, P::Owned, true, false, false, "Yours | Wear:Standard:Wear;"},
      {paid, P::Owned, false, false, false, "Yours | Arrives in an update:Quiet:None;"},
      {paid, P::Wearing, true, false, false, " | Wearing:Quiet:None;"},
      // An included pack is had in every phase: free, and never tried on.
      {included, P::ForSale, true, false, false, "Free | Hire · Free:Accent:Hire;"},
      {included, P::NotOnSale, true, false, false, "Free | Not on sale yet:Quiet:None;"},
      {included, P::MovingIn, false, false, false, "Free | Moving in…:Quiet:None;"},
      {included, P::CouldNotGetThrough, false, true, false, "Free | Try again:Accent:Retry;"},
      {included, P::Missing, false, false, false, "Free | Bring back:Accent:BringBack;"},
      {included, P::NeedsUpdate, false, false, false, "Free | Arrives in an update:Quiet:None;"},
      {included, P::Owned, true, false, false, "Free | Wear:Standard:Wear;"},
      {included, P::Owned, false, false, false, "Free | Arrives in an update:Quiet:None;"},
      {included, P::Wearing, true, false, false, " | Wearing:Quiet:None;"},
  };
  for (const auto& c : cases) {
    // The values are id, tier, name, description, IsNew and the number of characters.
    PackInfo row{"soft", c.tier, "Soft", "", false, 6};
    PackState state;
    state.Phase = c.phase;
    state.Wearable = c.wearable;
    state.CanRetry = c.canRetry;
    state.TryingOn = c.tryingOn;
    // The same price goes in for included packs, so their "Free" shows that the price is ignored
    // for them.
    PackRow presented = PackRows::Present(row, state, "$4.99");
    EXPECT_EQ(render(presented), c.expected) << toString(c.phase);
    // No time was passed and Failed was left unset, so neither a team line nor a problem may
    // appear in any case.
    EXPECT_FALSE(presented.Line);
    EXPECT_FALSE(presented.Problem);
  }
}

// Runs each case through TeamLine and through the timed Present, which must pass the same line on
// unchanged.
TEST_F(PackRowsTest, TeamLinesFollowThePhaseAndTheWelcome) {
  struct Case {
    PackPhase phase;
    // Time left until the welcome ends, counted from the fixed now; nullopt leaves WelcomeUntil
    // unset.
    std::optional<std::chrono::milliseconds> welcomeLeft;
    bool back;
    bool canRetry;
    std::optional<std::string> line;
  };
  // The 0s case puts the end exactly on now and expects "Packing up…", which pins the strict
  // comparison. Owned with 5s left expects nothing, as a welcome is spoken only while moving in.
  const Case cases[] = {
      {PackPhase::InBrowser, std::nullopt, false, false, "We'll wait here."},
      {PackPhase::MovingIn, std::nullopt, false, false, "Packing up…"},
      {PackPhase::MovingIn, 5s, false, false, "Welcome aboard!"},
      {PackPhase::MovingIn, 5s, true, false, "Welcome back!"},
      {PackPhase::MovingIn, 0s, true, false, "Packing up…"},
      {PackPhase::WaitingForInternet, std::nullopt, false, false, "Waiting for the internet."},
      {PackPhase::CouldNotGetThrough, std::nullopt, false, true,
       "Couldn't get through. Try again?"},
      {PackPhase::CouldNotGetThrough, std::nullopt, false, false, "Couldn't get through."},
      {PackPhase::Owned, 5s, false, false, std::nullopt},
      {PackPhase::ForSale, std::nullopt, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    PackState state;
    state.Phase = c.phase;
    state.Back = c.back;
    state.CanRetry = c.canRetry;
    if (c.welcomeLeft) state.WelcomeUntil = ms(kPackRowsNow + *c.welcomeLeft);
    EXPECT_EQ(PackRows::TeamLine(state, kPackRowsNow), c.line) << toString(c.phase);
    // The members after the tier keep their defaults, since the line depends on the state alone.
    EXPECT_EQ(PackRows::Present({"soft", PackTier::Paid}, state, "$1", kPackRowsNow).Line, c.line);
  }
}

// A moved welcome instant must not redraw the card, but a change of the spoken line must.
TEST_F(PackRowsTest, TheFingerprintIgnoresTheWelcomeInstantButNotItsLine) {
  PackInfo row{"soft", PackTier::Paid, "Soft", "d", true, 6};
  PackState moving;
  moving.Phase = PackPhase::MovingIn;
  moving.WelcomeUntil = ms(kPackRowsNow + 5s);
  auto name = [](const std::string& id) { return id + "~0123456789"; };
  std::string look = PackRows::Look({{row, moving}}, "$4.99", kPackRowsNow, name);
  // Spells out the full text, so a member that is added, dropped or reordered in the records shows
  // up here. WelcomeUntil is blank although the state has one.
  EXPECT_EQ(look,
            "$4.99\nPackInfo { Id = soft, Tier = Paid, Name = Soft, Description = d, IsNew = True, "
            "Characters = 6 }\x1fPackState { Phase = MovingIn, Wearable = False, CanRetry = False, "
            "TryingOn = False, WelcomeUntil = , Back = False, Failed = , Refused = False }\x1f"
            "Welcome aboard!\x1fsoft~0123456789");
  PackState later = moving;
  later.WelcomeUntil = ms(kPackRowsNow + 9s);
  // With 5s or 9s left the line is "Welcome aboard!" either way, so the two texts are equal.
  EXPECT_EQ(PackRows::Look({{row, later}}, "$4.99", kPackRowsNow, name), look);
  // Six seconds on, the five-second welcome is over. The line turns to "Packing up…" and the text
  // differs though the state is the same.
  EXPECT_NE(PackRows::Look({{row, moving}}, "$4.99", kPackRowsNow + 6s, name), look);
  PackState failed = moving;
  failed.Failed = PackAction::Hire;
  // Failed shows on the card as a problem, so it has to change the fingerprint.
  EXPECT_NE(PackRows::Look({{row, failed}}, "$4.99", kPackRowsNow, name), look);
}

// Walks one state through three failures: a settings write, a command, and a settings write
// refused for size.
TEST_F(PackRowsTest, AFailedActionIsSaidOnItsRow) {
  PackState state;
  state.Phase = PackPhase::ForSale;
  state.Wearable = true;
  state.Failed = PackAction::TryOn;
  PackRow row = PackRows::Present({"soft", PackTier::Paid}, state, "$4.99");
  EXPECT_EQ(row.Problem, "That couldn't be saved. Try again.");
  // The failed try-on leaves both buttons in place, so the user can do as the text says.
  EXPECT_EQ(render(row), "$4.99 | Try on:Standard:TryOn; Hire · $4.99:Accent:Hire;");
  // Hire is not a settings write, so the text speaks of the island and not of saving.
  state.Failed = PackAction::Hire;
  EXPECT_EQ(PackRows::Present({"soft", PackTier::Paid}, state, "$4.99").Problem,
            "That didn't reach the island. Try again.");
  // A write refused for the size the file would have is never "try again".
  state.Failed = PackAction::TryOn;
  state.Refused = true;
  EXPECT_EQ(PackRows::Present({"soft", PackTier::Paid}, state, "$4.99").Problem,
            "Not saved: settings.json would grow too large. The note at the top of the window "
            "says what to do.");
}

// Checks that values land in the right place in the texts, then repeats it in a second language
// with a row built after the switch.
TEST_F(PackRowsTest, TextsFillTheirPlaceholdersInTheCurrentLanguage) {
  EXPECT_EQ(Text::Pack::Hire("$4.99"), "Hire · $4.99");
  EXPECT_EQ(Text::Pack::CantHireYet("Soft"), "Soft can't be hired yet.");
  EXPECT_EQ(Text::Recruit::Characters(6), "6 characters");
  EXPECT_EQ(Text::Recruit::ButtonFor("Wear", "Soft"), "Wear, Soft");
  common::L10n::SetCurrent(Language::SimplifiedChinese);
  EXPECT_EQ(Text::Pack::Hire("¥35"), "招募 · ¥35");
  PackState state;
  state.Phase = PackPhase::Owned;
  state.Wearable = true;
  // Only the title and shelf are translated. Kind and action come from toString, which has fixed
  // names.
  EXPECT_EQ(render(PackRows::Present({"soft", PackTier::Paid}, state, "¥35")),
            "已拥有 | 穿戴:Standard:Wear;");
  // Puts the shared language back for tests outside this fixture that might run later in the same
  // process.
  common::L10n::SetCurrent(Language::English);
}

}  // namespace
}  // namespace oskel::settings
