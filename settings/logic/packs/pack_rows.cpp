/*
 * Turns a pack's catalogue entry, its state and a price into what the pack's card shows. Present
 * chooses the shelf text, an optional try-on button, the main button and the problem text, and its
 * overload with a time adds the team line. Look runs the same inputs together into one text for a
 * whole list, so two lists can be compared as strings. Nothing is kept between calls, and card
 * wording is fetched anew each time, so a row holds the language that was current when it was
 * built.
 */
#include "settings/logic/packs/pack_rows.h"

#include <array>

#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

using common::PackInfo;
using common::PackTier;

std::string packText(std::string_view key) {
  return L10n::TextOf(key);
}

// Fixed words for the record texts. They bypass L10n, so a record reads the same in each language.
std::string_view boolText(bool value) {
  return value ? "True" : "False";
}

// Cuts to whole milliseconds so that the result compares directly with WelcomeUntil: 1.9999 s
// after the epoch gives 1999.
std::int64_t unixMillis(PackRows::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Gives exactly one button whatever the phase. Quiet and PackAction::None go together here: a
// button of another kind carries an action. Only ForSale uses money, so "$4.99" becomes "Hire ·
// $4.99".
PackButton mainButton(const PackState& state, const std::string& money) {
  switch (state.Phase) {
    case PackPhase::ForSale:
      return {Text::Pack::Hire(money), PackButtonKind::Accent, PackAction::Hire};
    case PackPhase::NotOnSale:
      return {packText("pack.notOnSale"), PackButtonKind::Quiet, PackAction::None};
    // The title reads as a status, but the button still carries Hire, unlike the waiting phases
    // below.
    case PackPhase::InBrowser:
      return {packText("pack.inBrowser"), PackButtonKind::Standard, PackAction::Hire};
    case PackPhase::MovingIn:
      return {packText("pack.movingIn"), PackButtonKind::Quiet, PackAction::None};
    case PackPhase::WaitingForInternet:
      return {packText("pack.waitingForInternet"), PackButtonKind::Quiet, PackAction::None};
    case PackPhase::CouldNotGetThrough:
      if (state.CanRetry)
        return {packText("pack.tryAgain"), PackButtonKind::Accent, PackAction::Retry};
      return {packText("pack.couldNotGetThrough"), PackButtonKind::Quiet, PackAction::None};
    case PackPhase::Missing:
      return {packText("pack.bringBack"), PackButtonKind::Accent, PackAction::BringBack};
    // Wearable is not looked at: a pack in this phase offers no "Wear" even when its art is on
    // disk.
    case PackPhase::NeedsUpdate:
      return {packText("pack.arrivesInUpdate"), PackButtonKind::Quiet, PackAction::None};
    case PackPhase::Owned:
      // Owned without enough art looks just like NeedsUpdate, so the user is not offered a pack
      // that cannot be put on.
      if (state.Wearable)
        return {packText("pack.wear"), PackButtonKind::Standard, PackAction::Wear};
      return {packText("pack.arrivesInUpdate"), PackButtonKind::Quiet, PackAction::None};
    case PackPhase::Wearing:
      return {packText("pack.wearing"), PackButtonKind::Quiet, PackAction::None};
  }
  // Reached only by a phase the switch does not name. It yields a button without an action.
  return {packText("pack.wearing"), PackButtonKind::Quiet, PackAction::None};
}

}  // namespace

// Indexed by the enum's value, so the names must stay in the order PackPhase declares them. A
// value past the end reads "ForSale", and a negative one becomes a huge index and does the same.
std::string_view toString(PackPhase phase) {
  static constexpr std::array<std::string_view, 10> names{
      "ForSale", "NotOnSale",   "InBrowser", "MovingIn", "WaitingForInternet", "CouldNotGetThrough",
      "Missing", "NeedsUpdate", "Owned",     "Wearing"};
  auto i = static_cast<std::size_t>(phase);
  return i < names.size() ? names[i] : names[0];
}

// Quiet shares the default, so an unknown value also reads "Quiet".
std::string_view toString(PackButtonKind kind) {
  switch (kind) {
    case PackButtonKind::Accent:
      return "Accent";
    case PackButtonKind::Standard:
      return "Standard";
    default:
      return "Quiet";
  }
}

// The order must match PackAction: EndTryOn has value 3 and finds names[3]. A value out of range
// reads "None".
std::string_view toString(PackAction action) {
  static constexpr std::array<std::string_view, 7> names{"None", "Wear",  "TryOn",    "EndTryOn",
                                                         "Hire", "Retry", "BringBack"};
  auto i = static_cast<std::size_t>(action);
  return i < names.size() ? names[i] : names[0];
}

// Leaves Line empty, because the team's remark depends on the time and this overload has none.
PackRow PackRows::Present(const PackInfo& row, const PackState& state, std::string_view price) {
  PackRow out;
  const bool included = row.Tier == PackTier::Included;
  const std::string money = included ? packText("pack.free") : std::string(price);
  // True when the user already has the pack: an included one in any phase, a paid one only in
  // these four. It decides the "Yours" shelf and rules out trying on.
  const bool had = included || state.Phase == PackPhase::Missing ||
                   state.Phase == PackPhase::NeedsUpdate || state.Phase == PackPhase::Owned ||
                   state.Phase == PackPhase::Wearing;
  // The order of the tests matters. Wearing comes first, so a worn included pack shows an empty
  // shelf and not "Free". Included comes before had, which is also true for it and would give
  // "Yours".
  if (state.Phase == PackPhase::Wearing)
    out.Shelf.clear();
  else if (included)
    out.Shelf = packText("pack.free");
  else if (had)
    out.Shelf = packText("pack.yours");
  else
    out.Shelf = std::string(price);

  // Try-on comes before the main button, for a pack on sale with art enough.
  if (!had && state.Wearable &&
      (state.Phase == PackPhase::ForSale || state.Phase == PackPhase::NotOnSale)) {
    // The row's TryingOn is set only along with this button. A state with TryingOn but without
    // Wearable gets neither, so the row never claims a try-on it cannot end.
    out.Buttons.push_back(
        state.TryingOn
            ? PackButton{packText("pack.takeOff"), PackButtonKind::Standard, PackAction::EndTryOn}
            : PackButton{packText("pack.tryOn"), PackButtonKind::Standard, PackAction::TryOn});
    out.TryingOn = state.TryingOn;
  }
  out.Buttons.push_back(mainButton(state, money));
  // A failure only adds a text: the buttons stay as the phase made them, so the action can be
  // chosen again.
  if (state.Failed) out.Problem = Problem(*state.Failed, state.Refused);
  return out;
}

PackRow PackRows::Present(const PackInfo& row, const PackState& state, std::string_view price,
                          Clock::time_point now) {
  PackRow out = Present(row, state, price);
  out.Line = TeamLine(state, now);
  return out;
}

std::optional<std::string> PackRows::TeamLine(const PackState& state, Clock::time_point now) {
  switch (state.Phase) {
    case PackPhase::InBrowser:
      return packText("pack.line.weWaitHere");
    case PackPhase::MovingIn:
      // The welcome ends at the instant itself: with WelcomeUntil 5000, 4999 still welcomes and
      // 5000 gives the packing line. Back only chooses between the two welcomes.
      if (state.WelcomeUntil && unixMillis(now) < *state.WelcomeUntil)
        return packText(state.Back ? "pack.line.welcomeBack" : "pack.line.welcomeAboard");
      return packText("pack.line.packingUp");
    case PackPhase::WaitingForInternet:
      return packText("pack.line.waitingForInternet");
    case PackPhase::CouldNotGetThrough:
      return packText(state.CanRetry ? "pack.line.couldNotGetThroughRetry"
                                     : "pack.line.couldNotGetThrough");
    // The other phases have no remark, even while WelcomeUntil lies ahead.
    default:
      return std::nullopt;
  }
}

std::string PackRows::RecordText(const PackInfo& row) {
  std::string s = "PackInfo { Id = " + row.Id +
                  ", Tier = " + (row.Tier == PackTier::Included ? "Included" : "Paid") +
                  ", Name = " + row.Name + ", Description = " + row.Description + ", IsNew = ";
  s += boolText(row.IsNew);
  s += ", Characters = " + std::to_string(row.Characters) + " }";
  return s;
}

// Look is built on this text, so a new PackState member must be added here too, or a change in it
// would leave the fingerprint the same. Unset optionals print nothing after the equals sign.
std::string PackRows::RecordText(const PackState& state) {
  std::string s = "PackState { Phase = ";
  s += toString(state.Phase);
  s += ", Wearable = ";
  s += boolText(state.Wearable);
  s += ", CanRetry = ";
  s += boolText(state.CanRetry);
  s += ", TryingOn = ";
  s += boolText(state.TryingOn);
  s += ", WelcomeUntil = ";
  if (state.WelcomeUntil) s += std::to_string(*state.WelcomeUntil);
  s += ", Back = ";
  s += boolText(state.Back);
  s += ", Failed = ";
  if (state.Failed) s += toString(*state.Failed);
  s += ", Refused = ";
  s += boolText(state.Refused);
  s += " }";
  return s;
}

// The price is written once at the front because it is shared by all rows. The order of the rows
// counts: the same rows in another order give another text.
std::string PackRows::Look(const std::vector<RowState>& rows, std::string_view price,
                           Clock::time_point now,
                           const std::function<std::string(const std::string&)>& nameOf) {
  std::string look(price);
  look.reserve(rows.size() * 256);
  for (const auto& [row, state] : rows) {
    // The welcome instant alone changes no card; the team line it decides
    // is part of the text.
    PackState settled = state;
    settled.WelcomeUntil.reset();
    look += '\n';
    look += RecordText(row);
    // The separator keeps neighbouring parts from running together, so "ab" then "c" differs from
    // "a" then "bc".
    look += '\x1f';
    look += RecordText(settled);
    look += '\x1f';
    // Takes the original state, not settled, which no longer has the instant that chooses the
    // line.
    look += TeamLine(state, now).value_or(std::string());
    look += '\x1f';
    // An empty nameOf is allowed and leaves this part blank.
    if (nameOf) look += nameOf(row.Id);
  }
  return look;
}

// Wear, TryOn and EndTryOn count as settings writes, the rest as commands. The refused flag
// matters only for the first group: Hire with refused set still gives the command text.
std::string PackRows::Problem(PackAction failed, bool refused) {
  bool settingsWrite =
      failed == PackAction::Wear || failed == PackAction::TryOn || failed == PackAction::EndTryOn;
  if (!settingsWrite) return packText("pack.failed.command");
  return packText(refused ? "pack.failed.refused" : "pack.failed.settings");
}

}  // namespace oskel::settings
