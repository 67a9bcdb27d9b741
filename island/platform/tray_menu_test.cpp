/*
 * Checks the menu's rows and what choosing them calls, which problem the tip names first, and
 * where the menu opens. The menu tests use callbacks that write to a shared list of calls, so both
 * the effect and its order can be compared. The tip and placement tests compare plain results for
 * given inputs; the tip texts are the exact English strings and must change with them.
 */
#include "island/platform/tray_menu.h"

#include <gtest/gtest.h>

namespace oskel::island {
namespace {

using common::Language;

// Separators become -1 because their id is 0, the same as the display heading's.
std::vector<int> Ids(const TrayMenu& m) {
  std::vector<int> out;
  for (const auto& r : m.Rows()) out.push_back(r.Separator ? -1 : r.Id);
  return out;
}

TEST(TrayMenu, RowsFollowTheDisplaysAndLogin) {
  // The callbacks capture these locals by reference, so changing one between two menus changes
  // what the next menu is built from.
  std::vector<std::string> calls;
  bool loginOn = true, changeable = false;
  std::vector<MonitorEntry> monitors{{"Primary display", "primary", true},
                                     {"Display 1", "DP-1", false}};
  ShellCallbacks cb;
  cb.OpenRequested = [&] { calls.push_back("open"); };
  cb.QuitRequested = [&] { calls.push_back("quit"); };
  cb.LoginIsOn = [&] { return loginOn; };
  cb.LoginChangeable = [&] { return changeable; };
  cb.LoginChosen = [&](bool on) { calls.push_back(on ? "login on" : "login off"); };
  cb.MonitorList = [&] { return monitors; };
  cb.MonitorChosen = [&](const std::string& key) { calls.push_back("monitor " + key); };

  // One display and the primary entry: no display rows.
  TrayMenu one(cb, Language::English);
  EXPECT_EQ(Ids(one), (std::vector<int>{1, 2, -1, 3, -1, 9}));
  EXPECT_EQ(one.Rows()[0].Text, "Open Oskel…");
  EXPECT_EQ(one.Rows()[3].Text, "Open Oskel at login");
  EXPECT_TRUE(one.Rows()[3].Checked);
  EXPECT_TRUE(one.Rows()[3].Grayed) << "greyed, still showing its check";
  one.Choose(3);
  EXPECT_TRUE(calls.empty()) << "a greyed row does nothing";

  // A second display (or a stored one not connected): three radio rows.
  monitors.push_back({"Not connected", "DP-9", false});
  // Set before `two` is built, since a menu takes its greyed state at construction; `one` would
  // stay greyed.
  changeable = true;
  TrayMenu two(cb, Language::SimplifiedChinese);
  // The 0 is the heading, and 100 to 102 are the three entries in list order.
  EXPECT_EQ(Ids(two), (std::vector<int>{1, 2, -1, 3, 0, 100, 101, 102, -1, 9}));
  EXPECT_EQ(two.Rows()[4].Text, "小岛所在的显示器");
  EXPECT_TRUE(two.Rows()[5].Radio && two.Rows()[5].Checked);
  two.Choose(0);
  two.Choose(101);
  two.Choose(103);  // beyond the list it was built with
  two.Choose(3);
  two.Choose(1);
  two.Choose(9);
  // Ids 0 and 103 leave no entry. The login call is "off" because `loginOn` is still true and a
  // choice asks for the opposite.
  EXPECT_EQ(calls, (std::vector<std::string>{"monitor DP-1", "login off", "open", "quit"}));

  // No callbacks at all: nothing checked, nothing happens.
  ShellCallbacks none;
  // Without a monitor list, id 100 has no entry to match, and the login row is enabled, so
  // choosing 3 gets as far as the unset `LoginChosen`.
  TrayMenu bare(none, Language::English);
  EXPECT_FALSE(bare.Rows()[3].Checked);
  for (int id : {1, 2, 3, 9, 100}) bare.Choose(id);
}

TEST(TrayHealth, FirstProblemMakesTheTip) {
  using F = TrayHealth::Facts;
  using E = TrayHealth::EngineProblem;
  using O = TrayHealth::OtherEdition;
  EXPECT_EQ(TrayHealth::Tip(F{}, Language::English), "Oskel");
  // The engine mismatch wins over missing packs, a copy and a second edition, all set here too.
  F all{E::Mismatch, true, true, O::Store};
  EXPECT_EQ(TrayHealth::Tip(all, Language::English),
            "Oskel — Agents can't be seen: the engine doesn't match this Oskel. Reinstall Oskel to "
            "repair it.");
  EXPECT_EQ(TrayHealth::Tip(F{E::None, false, true, O::Direct}, Language::English),
            "Oskel — This is a copy, not the installed Oskel, and gets no updates. Open Oskel from "
            "Start.");
  EXPECT_EQ(
      TrayHealth::Tip(F{E::None, false, false, O::Direct}, Language::English),
      "Oskel — The downloaded copy is also installed. Keep one, so settings stay in one place.");
  // Being a copy is set as well, so this shows that the read-only state folder ranks above it.
  EXPECT_EQ(TrayHealth::Tip(F{E::None, false, true, O::None, true}, Language::English),
            "Oskel — Nothing is saved: the state folder is read-only or belongs to another user.");
}

// The menu stands beside the icon it opened from: touching its edge, never
// over it, on the side away from the screen's edge where it fits.
TEST(TrayMenu, OpensBesideItsIcon) {
  // Rectangles are left, top, right, bottom. In the first case the menu's top is 1050 - 300 = 750,
  // and its left edge moves from the pointer's 1890 to 1920 - 200 = 1720 to stay on the screen.
  struct Case {
    const char* what;
    RectI icon;
    int pointerX, width, height;
    RectI menu;
  } cases[] = {
      {"bottom tray", {1880, 1050, 1904, 1080}, 1890, 200, 300, {1720, 750, 1920, 1050}},
      {"top tray", {1880, 0, 1904, 30}, 1885, 200, 300, {1720, 30, 1920, 330}},
      {"top tray, a menu taller than below", {10, 0, 34, 30}, 20, 200, 1070, {20, 10, 220, 1080}},
      {"bottom tray, a menu taller than above",
       {10, 40, 34, 70},
       20,
       200,
       1000,
       {20, 70, 220, 1070}},
      {"no icon: the pointer", {500, 900, 500, 900}, 500, 200, 300, {500, 600, 700, 900}},
  };
  for (const auto& c : cases) {
    RectI menu = TrayMenuPlace(c.icon, c.pointerX, c.width, c.height, 1920, 1080);
    EXPECT_EQ(menu, c.menu) << c.what << ": " << menu.Text();
  }
}

}  // namespace
}  // namespace oskel::island
