/*
 * Checks LaunchOptions through its public methods, with a map standing in for the process
 * environment, so results don't depend on the machine's variables. One table covers refused input
 * with its exact messages; the other tests cover accepted values, the lifetime fallback, and
 * activation with the engine arguments. The message texts are compared word for word, so rewording
 * one in Parse means changing it here too.
 */
#include "island/shell/launch_options.h"

#include <gtest/gtest.h>

#include <map>

namespace oskel::island {
namespace {

// A name absent from the map reads as nullopt, like an unset variable. The reader holds its own
// copy of the map.
LaunchOptions parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  return LaunchOptions::Parse(args, [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(LaunchOptions, NoArgumentsGiveTheDefaults) {
  auto o = parse({});
  // Compares every member through the defaulted operator==, so a member added to the struct is
  // covered without a change here.
  EXPECT_EQ(o, LaunchOptions{});
  EXPECT_TRUE(o.PerAgent());
  EXPECT_FALSE(o.SyntheticIsland());
  EXPECT_TRUE(o.Errors.empty());
}

// Each row pairs arguments with the full list of errors in order. The last row shows that the
// --wait message comes after the unknown argument, although --wait was typed first.
TEST(LaunchOptions, RefusedValuesAreReportedAsTypedAndLeaveTheMember) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> errors;
  } cases[] = {
      {{"--seconds"}, {"--seconds needs a value"}},
      {{"--SECONDS"}, {"--SECONDS needs a value"}},
      {{"--seconds", "-1"}, {"--seconds -1: not a number"}},
      {{"--seconds", "1,5"}, {"--seconds 1,5: not a number"}},
      {{"--seconds", "nan"}, {"--seconds nan: not a number"}},
      {{"--cast", "-2"}, {"--cast -2: not a count"}},
      {{"--cast", "1.5"}, {"--cast 1.5: not a count"}},
      {{"--cast-hover", "x"}, {"--cast-hover x: not a place"}},
      {{"--cast-panel", "board"}, {"--cast-panel board: list, stage or hours"}},
      {{"--film-frames", "3-2"}, {"--film-frames 3-2: A-B in seconds"}},
      {{"--film-frames", "1-2-3"}, {"--film-frames 1-2-3: A-B in seconds"}},
      {{"--login-item", "ON"}, {"--login-item ON: on, off, status, setup-on or setup-off"}},
      {{"--place", "middle"}, {"--place middle: top, left, right or bottom"}},
      {{"--cast-state", "think,bogus"},
       {"--cast-state think,bogus: idle, think, read, edit, run, help, done, dizzy, asleep, "
        "command, fetch or search"}},
      {{"--bogus", "--Other"}, {"unknown argument --bogus", "unknown argument --Other"}},
      {{"--wait"}, {"--wait only goes with --quit"}},
      {{"--wait", "--open", "--nope"}, {"unknown argument --nope", "--wait only goes with --quit"}},
  };
  // The checks after the messages apply to each row: whatever was refused, these members must
  // still hold their defaults. The first argument is printed to identify a failing row.
  for (const auto& c : cases) {
    auto o = parse(c.args);
    EXPECT_EQ(o.Errors, c.errors) << c.args[0];
    EXPECT_EQ(o.Seconds, 0);
    EXPECT_FALSE(o.CastGiven);
    EXPECT_FALSE(o.Wait);
    EXPECT_FALSE(o.FilmFrames);
  }
}

TEST(LaunchOptions, AcceptedValues) {
  EXPECT_EQ(parse({"--OPEN"}).Command, InstanceCommand::Open);
  EXPECT_EQ(parse({"--open", "--dump"}).Command, InstanceCommand::Dump);
  EXPECT_EQ(parse({"--seconds", " 1e1 "}).Seconds, 10);
  // The refused second value leaves the first in place, so 2.5 remains rather than 0.
  EXPECT_EQ(parse({"--seconds", "+2.5", "--seconds", "bad"}).Seconds, 2.5);
  // "24" is stored as "hours", and the state list loses its blanks and empty entries but keeps the
  // capital in Fetch.
  auto cast = parse({"--cast", "3", "--cast-hover", "7", "--cast-panel", "24", "--cast-state",
                     " think, ,Fetch,"});
  EXPECT_EQ(cast.Cast, 3);
  EXPECT_TRUE(cast.CastGiven);
  EXPECT_TRUE(cast.SyntheticIsland());
  EXPECT_EQ(cast.CastHover, 7);  // no check against the count
  EXPECT_EQ(cast.CastPanel, "hours");
  EXPECT_EQ(cast.CastStates, (std::vector<std::string>{"think", "Fetch"}));
  EXPECT_EQ(parse({"--cast-panel", "Stage"}).CastPanel, "stage");
  // A list without a single word is no error and leaves the default state.
  auto commas = parse({"--cast-state", " , ,"});
  EXPECT_EQ(commas.CastStates, std::vector<std::string>{"idle"});
  EXPECT_TRUE(commas.Errors.empty());
  EXPECT_EQ(parse({"--film-frames", "1.5-4"}).FilmFrames, (std::pair{1.5, 4.0}));
  // An argument that looks like a command is still consumed as the value of --still.
  auto still = parse({"--still", "--open"});
  EXPECT_EQ(still.Still, "--open");
  EXPECT_FALSE(still.Command);
  EXPECT_EQ(parse({"--place", " Bottom"}).Place,
            (common::PlaceChoice{common::IslandPlace::Bottom, common::EdgeSide::Right}));
  EXPECT_EQ(parse({"--place", "left"}).Place,
            (common::PlaceChoice{common::IslandPlace::Side, common::EdgeSide::Left}));
  // Both orders of --wait and --quit are accepted.
  EXPECT_TRUE(parse({"--wait", "--quit"}).Wait);
  EXPECT_TRUE(parse({"--quit", "--wait"}).Errors.empty());
  EXPECT_FALSE(parse({"--teams", "--agents"}).Teams);
  EXPECT_EQ(parse({"--login-item", "setup-off"}).LoginItem, "setup-off");
  // Unknown arguments are counted as well.
  EXPECT_EQ(parse({"a", "b"}).Arguments, 2);
}

// The variable counts only while Seconds is 0, so an explicit "--seconds 0" still gives 12, while
// 5 stands. Negative or unreadable text leaves 0.
TEST(LaunchOptions, LifetimeFromTheEnvironmentOnlyWithoutSeconds) {
  EXPECT_EQ(parse({}, {{"OSKEL_SPIKE_SECONDS", "12"}}).Seconds, 12);
  EXPECT_EQ(parse({"--seconds", "0"}, {{"OSKEL_SPIKE_SECONDS", "12"}}).Seconds, 12);
  EXPECT_EQ(parse({"--seconds", "5"}, {{"OSKEL_SPIKE_SECONDS", "12"}}).Seconds, 5);
  EXPECT_EQ(parse({}, {{"OSKEL_SPIKE_SECONDS", "-3"}}).Seconds, 0);
  EXPECT_EQ(parse({}, {{"OSKEL_SPIKE_SECONDS", "soon"}}).Seconds, 0);
}

TEST(LaunchOptions, ActivationAndEngineArguments) {
  auto o = parse({});
  // Without an activation the result equals the original in every member.
  EXPECT_EQ(o.WithActivation(std::nullopt), o);
  auto login = o.WithActivation(
      common::PackageActivation{common::PackageActivationKind::StartupTask, std::nullopt});
  EXPECT_TRUE(login.Login);
  EXPECT_EQ(login.ActivatedBy, common::PackageActivationKind::StartupTask);
  // A protocol activation is recorded but must not look like a login start.
  auto link = o.WithActivation(
      common::PackageActivation{common::PackageActivationKind::Protocol, "oskel:x"});
  EXPECT_FALSE(link.Login);
  EXPECT_EQ(link.ActivatedBy, common::PackageActivationKind::Protocol);

  // The same scenario gives arguments only when the caller says it runs under a test root.
  auto scenario = parse({"--engine-scenario", "demo"});
  EXPECT_EQ(scenario.EngineArguments(true),
            (std::vector<std::string>{"--scenario", "demo", "--loop"}));
  EXPECT_TRUE(scenario.EngineArguments(false).empty());
}

}  // namespace
}  // namespace oskel::island
