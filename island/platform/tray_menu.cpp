/*
 * Builds the tray's menu rows, carries out the chosen row, words the tip and places the menu on
 * the screen. The constructor asks the callbacks for the login state and the displays and fills
 * the rows. `Choose` later maps a row's id back to a callback, using the monitor list kept from
 * that moment. The tip and the placement are computed from their arguments and share no state with
 * the menu.
 */
#include "island/platform/tray_menu.h"

#include <algorithm>

#include "base/utf8.h"

namespace oskel::island {

using common::L10n;

// Only a reference to `callbacks` is kept, so the caller's object must outlive the menu.
TrayMenu::TrayMenu(const ShellCallbacks& callbacks, common::Language language)
    : callbacks_(callbacks) {
  auto text = [&](const char* key) { return std::string(L10n::T(key, language)); };
  rows_.push_back({1, text("tray.open")});
  rows_.push_back({2, text("tray.settings")});
  rows_.push_back({0, "", true});
  TrayMenuRow login{3, text("login.title")};
  // The two unset callbacks default differently: without `LoginIsOn` the row is unchecked, without
  // `LoginChangeable` it stays enabled.
  login.Checked = callbacks.LoginIsOn && callbacks.LoginIsOn();
  login.Grayed = callbacks.LoginChangeable && !callbacks.LoginChangeable();
  rows_.push_back(login);
  if (callbacks.MonitorList) monitors_ = callbacks.MonitorList();
  // One display and the primary entry make two rows: no choice worth a submenu.
  if (monitors_.size() > 2) {
    TrayMenuRow heading{0, text("tray.showIslandOn")};
    heading.Heading = true;
    rows_.push_back(heading);
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
      TrayMenuRow row{100 + static_cast<int>(i), monitors_[i].Label};
      row.Radio = true;
      row.Checked = monitors_[i].Checked;
      row.Indent = 1;
      rows_.push_back(row);
    }
  }
  rows_.push_back({0, "", true});
  rows_.push_back({kQuit, text("tray.quit")});
}

void TrayMenu::Choose(int id) const {
  auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  if (id == 1)
    call(callbacks_.OpenRequested);
  else if (id == 2)
    call(callbacks_.SettingsRequested);
  else if (id == kQuit)
    call(callbacks_.QuitRequested);
  else if (id == 3) {
    // Greyed is read from the row as it was built, while the login state is asked again so the
    // toggle inverts the current one.
    for (const auto& r : rows_)
      if (r.Id == 3 && r.Grayed) return;
    if (callbacks_.LoginChosen)
      callbacks_.LoginChosen(!(callbacks_.LoginIsOn && callbacks_.LoginIsOn()));
  } else if (id >= 100 && static_cast<std::size_t>(id - 100) < monitors_.size() &&
             callbacks_.MonitorChosen) {
    // Ids from 100 carry the index into the kept list: 101 gives entry 1.
    callbacks_.MonitorChosen(monitors_[static_cast<std::size_t>(id - 100)].Key);
  }
}

std::string TrayHealth::Tip(const Facts& facts, common::Language language) {
  const char* key = nullptr;
  if (facts.Engine == EngineProblem::NotRunning)
    key = "health.engineNotRunning";
  else if (facts.Engine == EngineProblem::Mismatch)
    key = "health.engineMismatch";
  else if (facts.PacksMissing)
    key = "health.packsMissing";
  else if (facts.StateReadOnly)
    key = "health.stateReadOnly";
  else if (facts.IsCopy)
    key = "health.copy";
  else if (facts.Other == OtherEdition::Store)
    key = "health.storeAlsoInstalled";
  else if (facts.Other == OtherEdition::Direct)
    key = "health.directAlsoInstalled";
  std::string tip(L10n::T("oskel", language));
  if (key) tip += " — " + std::string(L10n::T(key, language));
  // Counted in UTF-16 units, as the tip field is.
  std::u16string units = base::utf8ToUtf16(tip);
  // The ellipsis is one unit, so 128 units or more become 126 + 1 = 127.
  if (units.size() >= 128) tip = base::utf16ToUtf8(units.substr(0, 126)) + "…";
  return tip;
}

RectI TrayMenuPlace(const RectI& icon, int pointerX, int width, int height, int screenWidth,
                    int screenHeight) {
  const int below = icon.Bottom, above = icon.Top - height;
  const bool fitsBelow = below + height <= screenHeight, fitsAbove = above >= 0;
  // Compares the icon's middle with the screen's without halving: 0 + 30 < 1080 is the upper half.
  const bool topTray = icon.Top + icon.Bottom < screenHeight;
  int top = topTray ? (fitsBelow || !fitsAbove ? below : above)
                    : (fitsAbove || !fitsBelow ? above : below);
  // With room on neither side the menu shifts on to the screen: height 1070 below an icon ending
  // at 30 moves from 30 to 10. The inner max keeps the clamp's bounds in order for a menu larger
  // than the screen, which then starts at 0.
  top = std::clamp(top, 0, std::max(0, screenHeight - height));
  int left = std::clamp(pointerX, 0, std::max(0, screenWidth - width));
  return {left, top, left + width, top + height};
}

}  // namespace oskel::island
