/*
 * Checks the path rules and the schedule mostly on literal inputs, so Windows forms are covered on
 * whichever platform runs the tests. A few expectations do ask the running system, for its
 * current, home, state and temporary folders, and these test only properties that hold on
 * different machines.
 */
#include "engine/core/access/state_location.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using L = WindowsStateLocation;

TEST(WindowsStateLocation, OverrideRule) {
  EXPECT_EQ(L::root({}), std::nullopt);
  EXPECT_EQ(L::root({{"OSKEL_STATE_ROOT", ""}}), std::nullopt);
  EXPECT_EQ(L::root({{"OSKEL_STATE_ROOT", "D:/state/./x/.."}}), "D:/state");
  EXPECT_EQ(L::root({{"OSKEL_STATE_ROOT", "/srv//oskel/"}}), "/srv/oskel");
  auto relative = L::root({{"OSKEL_STATE_ROOT", "rel/../st"}});
  ASSERT_TRUE(relative);
  // The expected value is built from the current folder, so the test does not depend on where it
  // is started; "rel/.." cancels and leaves "st".
  EXPECT_EQ(*relative, standardizedPath(KnownFolders::currentDirectory() + "/st"));
}

TEST(WindowsStateLocation, RootsAndFiles) {
  EXPECT_EQ(L::projectRegistry(std::string("D:/state")),
            "D:/state/Engine/project-registry-v1.json");
  EXPECT_EQ(L::engineDirectory(std::string("/s")), "/s/Engine");
  // Without an override: the local application-data folder plus "Oskel",
  // else the home folder's AppData/Local.
  EXPECT_EQ(
      L::stateRootFrom(std::nullopt, std::string("C:\\Users\\a\\AppData\\Local"), "C:/Users/a"),
      "C:/Users/a/AppData/Local/Oskel");
  EXPECT_EQ(L::stateRootFrom(std::nullopt, std::nullopt, "C:/Users/a"),
            "C:/Users/a/AppData/Local/Oskel");
  EXPECT_EQ(L::stateRootFrom(std::string("/o"), std::string("/x"), "/h"), "/o");
  // The front of the path differs between machines, so only the last six characters, the length of
  // "/Oskel", are compared.
  EXPECT_EQ(L::stateRoot(std::nullopt).substr(L::stateRoot(std::nullopt).size() - 6), "/Oskel");
  EXPECT_TRUE(WindowsPaths::isAbsolute(L::home()));
}

TEST(WindowsStateLocation, TemporaryRootsLoseTrailingSlashButRootsKeepIt) {
  EXPECT_EQ(L::temporaryRootsFrom("C:\\Users\\a\\Temp\\", std::string("C:\\Windows")),
            (std::vector<std::string>{"C:/Users/a/Temp", "C:/Windows/Temp"}));
  EXPECT_EQ(L::temporaryRootsFrom("C:/", std::nullopt), (std::vector<std::string>{"C:/"}));
  EXPECT_EQ(L::temporaryRootsFrom("C:/Temp/", std::nullopt), (std::vector<std::string>{"C:/Temp"}));
  EXPECT_FALSE(L::temporaryRoots().empty());
}

TEST(WindowsRunSchedule, AdvanceCorrectsDriftAndClockJumps) {
  base::Instant now{1000};
  WindowsRunSchedule first(2, now);
  // The due time moves to now + 2, which is exactly one interval ahead and therefore not
  // re-anchored.
  EXPECT_EQ(first.advance(now), 2);

  struct Case {
    double previousDueOffset;  // previous due time relative to now
    double wait;
  };
  const Case cases[] = {
      {-0.5, 1.5},  // a little late: the next run keeps the beat
      {-5, 2},      // very late: re-anchored at now + 2
      {0.5, 2},     // the clock went back a little
      {60, 2},      // the clock went back by a minute
  };
  for (const auto& c : cases) {
    WindowsRunSchedule s(2, now + c.previousDueOffset);
    EXPECT_DOUBLE_EQ(s.advance(now), c.wait) << c.previousDueOffset;
    // The stored due time must agree with the returned wait, since the next call steps on from it.
    EXPECT_DOUBLE_EQ(s.due - now, c.wait);
  }
}

TEST(WindowsPaths, IsAbsolute) {
  for (const char* yes :
       {"/", "/x", "/C:/x", "C:\\x", "c:/x", "C:/", "\\\\server\\share", "//server/share"}) {
    EXPECT_TRUE(WindowsPaths::isAbsolute(yes)) << yes;
  }
  // "1:/x" fails because a drive needs an ASCII letter, and "~/x" because a tilde is not expanded.
  for (const char* no : {"x/y", "\\x", "C:", "C:x", "", "1:/x", "~/x"})
    EXPECT_FALSE(WindowsPaths::isAbsolute(no)) << no;
  // In "/home/a\b" the backslash belongs to a Linux name and must survive, while "c:/x\y" is
  // recognised by its drive and turned throughout. "/C:/x" begins with a slash, so it is no drive
  // path and stays as it is.
  const std::pair<const char*, const char*> forms[] = {
      {"C:\\Users\\u", "C:/Users/u"}, {"c:/x\\y", "c:/x/y"}, {"\\\\srv\\share\\x", "//srv/share/x"},
      {"/home/a\\b", "/home/a\\b"},   {"x\\y", "x\\y"},      {"/C:/x", "/C:/x"},
  };
  for (const auto& [text, form] : forms) EXPECT_EQ(WindowsPaths::engineForm(text), form) << text;
}

}  // namespace
}  // namespace oskel::engine
