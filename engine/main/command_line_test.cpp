/*
 * Checks the parser by its results: a table pairs argument lists with the expected mode, and the
 * later tests cover option values, the number rule, the self-report flag and the usage text. No
 * process is started and no real environment variable is read.
 */
#include "engine/main/command_line.h"

#include <gtest/gtest.h>

#include <map>

namespace oskel::engine {
namespace {

using Mode = EngineCommand::Mode;

struct Case {
  std::vector<std::string> args;
  Mode mode;
};

TEST(EngineCommandLine, ModesAndUsageErrors) {
  // The interval rows stand on both sides of the limit: 0.0009 is a valid positive number yet
  // refused, 0.001 is accepted. A repeated "--frames" is refused because take removes one
  // occurrence and the second is left over.
  const Case cases[] = {
      {{}, Mode::usage},
      {{"--frames"}, Mode::frames},
      {{"--frames", "--interval", "0"}, Mode::usage},
      {{"--frames", "--interval", "-1"}, Mode::usage},
      {{"--frames", "--interval", "abc"}, Mode::usage},
      {{"--frames", "--interval", " 2"}, Mode::usage},
      {{"--frames", "--interval"}, Mode::usage},
      {{"--frames", "--interval", "1e-320"}, Mode::usage},
      {{"--frames", "--interval", "0.0009"}, Mode::usage},
      {{"--frames", "--interval", "inf"}, Mode::usage},
      {{"--frames", "--interval", "nan"}, Mode::usage},
      {{"--frames", "--interval", "0.001"}, Mode::frames},
      {{"--frames", "--interval=2"}, Mode::usage},
      {{"--frames", "--fast"}, Mode::usage},
      {{"--frames", "--frames"}, Mode::usage},
      {{"--interval", "2"}, Mode::usage},
      {{"--frames", "--probe", "5"}, Mode::usage},
      {{"--probe", "5", "--frames"}, Mode::usage},
      {{"--probe", "0"}, Mode::usage},
      {{"--probe", "5"}, Mode::probe},
      {{"--list-scenarios", "anything", "--frames"}, Mode::listScenarios},
      {{"--scenario", "--fast"}, Mode::scenario},  // "--fast" is the name
      {{"--scenario", "demo", "--fast", "--loop", "--no-stdin"}, Mode::scenario},
      {{"--scenario", "demo", "--fast", "--fast"}, Mode::usage},
      {{"--scenario"}, Mode::usage},
      {{"--write-samples", "/tmp/x"}, Mode::writeSamples},
      {{"--write-samples", "/tmp/x", "extra"}, Mode::usage},
      {{"--write-samples"}, Mode::usage},
      {{"stray"}, Mode::usage},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Brackets keep blanks visible in a failure message: [--frames][--interval][ 2].
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(parseEngineCommand(c.args).mode, c.mode) << joined;
  }
}

TEST(EngineCommandLine, OptionValues) {
  EngineCommand frames = parseEngineCommand({"--frames"});
  EXPECT_EQ(frames.interval, 2.0);
  EXPECT_FALSE(frames.duration);
  EXPECT_TRUE(frames.listenToStdin);

  // Options may stand before their mode, since each lookup searches the whole list. 0x1p-1 is
  // hexadecimal for 1 x 2^-1, exactly 0.5, so the equality check below is exact.
  frames =
      parseEngineCommand({"--no-stdin", "--duration", "10", "--frames", "--interval", "0x1p-1"});
  EXPECT_EQ(frames.mode, Mode::frames);
  EXPECT_EQ(frames.interval, 0.5);
  EXPECT_EQ(frames.duration, 10.0);
  EXPECT_FALSE(frames.listenToStdin);

  EngineCommand s = parseEngineCommand({"--scenario", "--fast"});
  EXPECT_EQ(s.scenario, "--fast");
  EXPECT_FALSE(s.fast);
  s = parseEngineCommand({"--loop", "--scenario", "demo", "--fast"});
  EXPECT_EQ(s.scenario, "demo");
  EXPECT_TRUE(s.fast);
  EXPECT_TRUE(s.loop);
  EXPECT_TRUE(s.listenToStdin);
  // The value after an option is taken whatever it is.
  EXPECT_EQ(parseEngineCommand({"--write-samples", "--frames"}).folder, "--frames");
}

TEST(EngineCommandLine, PositiveSeconds) {
  for (const char* ok : {"1", "0.5", "1e1", "+3", "0x10", "2."})
    EXPECT_TRUE(positiveSeconds(ok)) << ok;
  // "1e400" overflows to infinity and fails the finite check; "-0" is read in full but is not
  // greater than zero; "1 " leaves a trailing blank unread.
  for (const char* bad :
       {"", "0", "-0", "-1", " 1", "1 ", "1s", "nan", "inf", "-inf", "infinity", "1e400"}) {
    EXPECT_FALSE(positiveSeconds(bad)) << bad;
  }
}

TEST(EngineCommandLine, SelfStatsFlag) {
  // Stands in for the process environment; an absent name gives nullopt, which differs from a
  // variable set to some other text.
  struct Env {
    std::map<std::string, std::string> values;
    std::optional<std::string> operator()(const char* name) const {
      auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    }
  };
  EXPECT_FALSE(selfStatsFrom(Env{}));
  EXPECT_TRUE(selfStatsFrom(Env{{{"OSKEL_ENGINE_SELF", "1"}}}));
  // A "0" in the first variable does not veto the second.
  EXPECT_TRUE(selfStatsFrom(Env{{{"OSKEL_ENGINE_SELF", "0"}, {"OSKEL_PROBE_SELF", "1"}}}));
  // Both variables carry the same near miss, so neither lookup can turn the flag on.
  for (const char* v : {"true", "yes", "01", " 1", "1 "}) {
    EXPECT_FALSE(selfStatsFrom(Env{{{"OSKEL_ENGINE_SELF", v}, {"OSKEL_PROBE_SELF", v}}})) << v;
  }
}

TEST(EngineCommandLine, UsageTextIsFiveLines) {
  // Pins the length, so a wording change that alters it must update this number too.
  EXPECT_EQ(kEngineUsageText.size(), 262u);
  EXPECT_EQ(std::count(kEngineUsageText.begin(), kEngineUsageText.end(), '\n'), 5);
  EXPECT_EQ(kEngineUsageText.back(), '\n');
}

}  // namespace
}  // namespace oskel::engine
