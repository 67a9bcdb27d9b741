/*
 * Checks the two rules that filter what a launch passes on: which path may name the island
 * program, and which pages reach a window that is already open. Both tests run a table of inputs
 * and print the failing input, with "none" for a missing one.
 */
#include "settings/logic/program.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::settings {
namespace {

TEST(Program, TheIslandProgramIsAFullPathToAFileOrTheOneBeside) {
  base::testing::ScratchFolder dir;
  // The expected fallback is built from ProgramFolder, so the test holds wherever its binary lies.
  const std::string beside =
      (std::filesystem::path(Program::ProgramFolder()) / base::testing::programFileName("Oskel"))
          .string();
  // An empty file is enough, since only the path and the kind of file are checked.
  const std::string file = dir.write("Oskel", "");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, beside},
      {"", beside},
      {file, file},
      {"Oskel", beside},             // relative: not taken
      {dir.path(), beside},          // a folder
      {dir / "missing", beside},     // nothing there
      {"--open; rm -rf /", beside},  // never a command line
  };
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(Program::IslandExe(given), expected) << given.value_or("none");
}

// The second group are names that give none, as does no page at all; Main turns that into "show".
TEST(Program, OnlyTodayHomeAndSettingsArePassedToAnOpenWindow) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"today", "today"},           {"home", "home"},          {"settings", "settings"},
      {"appearance", std::nullopt}, {"recruit", std::nullopt}, {"general", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [pane, passed] : cases)
    EXPECT_EQ(Program::PaneToPass(pane), passed) << pane.value_or("none");
}

}  // namespace
}  // namespace oskel::settings
