// The autostart entry is Linux's own place for the login item; the Windows
// Run key has login_entry_win32_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "common/login/login_item.h"

namespace oskel::common {
namespace {
using Status = LoginItem::Status;

// Writes one entry text per case and checks the status read from it, then sends a path with
// special characters through Set and Read.
TEST(LoginItem, AutostartEntryStatuses) {
  base::testing::ScratchFolder dir;
  const std::string exe = "/opt/oskel/Oskel";
  LoginItem item({dir / "state", false}, exe, InstallKind::Unpackaged, "1.2.3", nullptr,
                 dir / "autostart");
  EXPECT_EQ(item.Where(), dir / "autostart/Oskel.desktop");
  std::filesystem::create_directories(dir / "autostart");
  // The status depends on the text alone: no Exec in the main group is Off, a switch beside this
  // copy's path is OffInTaskManager. The seventh text lacks its closing quote, so no executable
  // can be taken from it and it counts as another copy's.
  struct Case {
    std::optional<std::string> text;
    Status status;
  } cases[] = {
      {std::nullopt, Status::Off},
      {"[Desktop Entry]\nType=Application\nName=Oskel\n", Status::Off},
      {LoginItem::DesktopEntryFor(exe), Status::On},
      {LoginItem::DesktopEntryFor(exe) + "Hidden=true\n", Status::OffInTaskManager},
      {"[Desktop Entry]\nExec=\"/opt/oskel/Oskel\" --login\nX-GNOME-Autostart-enabled=false\n",
       Status::OffInTaskManager},
      {LoginItem::DesktopEntryFor("/home/u/Other/Oskel"), Status::OnForAnotherCopy},
      {"[Desktop Entry]\nExec=\"/opt/oskel/Oskel --login\n", Status::OnForAnotherCopy},
      {"[Other]\nExec=/opt/oskel/Oskel --login\n", Status::Off},
  };
  for (const auto& c : cases) {
    // Each case starts without a file, so the case with no text really tests absence.
    std::filesystem::remove(item.Where());
    if (c.text) dir.write("autostart/Oskel.desktop", *c.text);
    EXPECT_EQ(item.Read(), c.status) << c.text.value_or("<none>");
  }
  // A path that needs escaping survives the round trip.
  const std::string odd = "/opt/my $dir/`x`/Oskel";
  LoginItem oddItem({dir / "state", false}, odd, InstallKind::Unpackaged, "1.2.3", nullptr,
                    dir / "autostart");
  // Set writes the dollar sign and the backquotes with a backslash; Read must get the plain path
  // back, and the quotes keep the blank in "my $dir" from ending it.
  oddItem.Set(true);
  EXPECT_EQ(oddItem.Read(), Status::On);
}

// Walks one entry file through its changes; the order matters, since several steps start from the
// file the one before left.
TEST(LoginItem, SetHealRepairAndRemove) {
  base::testing::ScratchFolder dir;
  const std::string exe = "/opt/oskel/Oskel";
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  LoginItem item({dir / "state", false}, exe, InstallKind::Direct, "1.2.3", log, dir / "autostart");
  item.Set(true);
  EXPECT_EQ(item.Read(), Status::On);
  EXPECT_EQ(lines.back(), "login item on at " + item.Where() + ": now On");
  item.Set(false);
  EXPECT_EQ(item.Read(), Status::Off);
  item.Set(false);  // no entry: still fine
  EXPECT_EQ(lines.back(), "login item off at " + item.Where() + ": now Off");

  // Heal puts back a wanted entry, and a Direct copy takes another copy's over.
  EXPECT_EQ(item.Heal(true, true), "login item put back at " + item.Where() + " (was Off)");
  dir.write("autostart/Oskel.desktop", LoginItem::DesktopEntryFor("/elsewhere/Oskel"));
  // The other program is said to exist, yet a Direct copy takes the entry over; the file test
  // makes no difference to that kind.
  EXPECT_EQ(item.Heal(true, true, [](const std::string&) { return true; }),
            "login item put back at " + item.Where() + " (was OnForAnotherCopy)");
  // Without a recorded decision Heal does nothing.
  EXPECT_EQ(item.Heal(false, true), std::nullopt);

  // An unpackaged copy keeps another copy's entry while its program exists.
  LoginItem unpacked({dir / "state", false}, exe, InstallKind::Unpackaged, "1.2.3", log,
                     dir / "autostart");
  dir.write("autostart/Oskel.desktop", LoginItem::DesktopEntryFor("/elsewhere/Oskel"));
  EXPECT_EQ(unpacked.Heal(true, true, [](const std::string&) { return true; }), std::nullopt);
  // Once the other program is gone its entry starts nothing, and even an unpackaged copy replaces
  // it.
  EXPECT_TRUE(unpacked.Heal(true, true, [](const std::string&) { return false; }));

  // Repair rewrites a command that carries more or less than --login.
  dir.write("autostart/Oskel.desktop", "[Desktop Entry]\nExec=/opt/oskel/Oskel\n");
  // Read compares the executable alone, so a missing --login still counts as On.
  EXPECT_EQ(item.Read(), Status::On);
  EXPECT_TRUE(item.RepairCommand());
  // The first repair made the command exact, so nothing is left to do.
  EXPECT_EQ(item.RepairCommand(), std::nullopt);
  dir.write("autostart/Oskel.desktop", "[Desktop Entry]\nExec=/opt/oskel/Oskel\nHidden=true\n");
  EXPECT_EQ(item.RepairCommand(), std::nullopt);  // switched off by the user: left alone

  dir.write("autostart/Oskel.desktop", LoginItem::DesktopEntryFor("/elsewhere/Oskel"));
  EXPECT_EQ(item.Remove(),
            "login item: " + item.Where() + " is another copy's (/elsewhere/Oskel); kept");
  item.Set(true);
  EXPECT_EQ(item.Remove(), "login item: " + item.Where() + " removed");
  EXPECT_EQ(item.Remove(), "login item: no value (" + item.Where() + ")");
}

}  // namespace
}  // namespace oskel::common
