/*
 * Checks the text that EngineProcess builds for a launch: quoted arguments, whole command lines,
 * merged environments and the environment block. No process is started, and the name-case rule is
 * passed to MergeEnvironment as a flag, so both the Windows and the Linux behaviour are tested
 * here.
 */
#include "common/supervision/engine_process.h"

#include <gtest/gtest.h>

namespace oskel::common {
namespace {

using namespace std::string_literals;

TEST(EngineProcessCommandLine, QuotesAsTheCRuntimeSplits) {
  // Backslashes matter just before a quote. In `x\"y z` the one before the quote is doubled and
  // the quote gets its own, making three; a trailing one is doubled so it cannot escape the
  // closing quote. `back\\slash` needs no change.
  const std::pair<std::string, std::string> cases[] = {
      {"--frames", "--frames"},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"two words", "\"two words\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"back\\\\slash", "back\\\\slash"},
      {"x\\\"y z", "\"x\\\\\\\"y z\""},
      {"tab\there", "\"tab\there\""},
      {"v\vt", "\"v\vt\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(EngineProcess::Quote(text), quoted) << text;
  EXPECT_EQ(
      EngineProcess::CommandLine("C:\\Apps\\My Island\\engine\\oskel-engine.exe", {"--frames"}),
      "\"C:\\Apps\\My Island\\engine\\oskel-engine.exe\" --frames");
  // An empty argument must appear as a pair of quotes, or the program would receive one argument
  // fewer.
  EXPECT_EQ(EngineProcess::CommandLine("C:\\oskel-engine.exe", {"--scenario", "demo", ""}),
            "C:\\oskel-engine.exe --scenario demo \"\"");
}

TEST(EngineProcessEnvironment, WindowsNamesIgnoreCase) {
  const std::vector<std::string> inherited = {"Path=C:\\Windows", "Oskel_State_Root=C:\\old",
                                              "=C:=C:\\", "alpha=1", "TEMP=C:\\Temp"};
  auto merged =
      EngineProcess::MergeEnvironment(inherited, {{"OSKEL_STATE_ROOT", std::nullopt}}, true);
  // The order ignores case as well: by bytes, "Path" and "TEMP" would come before "alpha". The
  // "=C:" entry is dropped.
  EXPECT_EQ(merged, (std::vector<std::string>{"alpha=1", "Path=C:\\Windows", "TEMP=C:\\Temp"}));
  merged = EngineProcess::MergeEnvironment(
      inherited, {{"OSKEL_STATE_ROOT", "D:\\state"}, {"path", "X"}}, true);
  // A change replaces the inherited entry and brings its own spelling, so `Path` becomes `path`.
  EXPECT_EQ(merged, (std::vector<std::string>{"alpha=1", "OSKEL_STATE_ROOT=D:\\state", "path=X",
                                              "TEMP=C:\\Temp"}));
  // The `s` suffix keeps the embedded nulls; a plain literal would end at the first one.
  EXPECT_EQ(EngineProcess::EnvironmentBlock(merged),
            "alpha=1\0OSKEL_STATE_ROOT=D:\\state\0path=X\0TEMP=C:\\Temp\0\0"s);
  EXPECT_EQ(EngineProcess::EnvironmentBlock({}), "\0\0"s);
}

TEST(EngineProcessEnvironment, LinuxNamesKeepTheirCase) {
  // Both spellings of a proxy variable are read by different tools: keep both.
  const std::vector<std::string> inherited = {"http_proxy=a", "HTTP_PROXY=b", "Oskel_State_Root=/x",
                                              "OSKEL_STATE_ROOT=/old"};
  auto merged =
      EngineProcess::MergeEnvironment(inherited, {{"OSKEL_STATE_ROOT", std::nullopt}}, false);
  // Here the exact spelling alone is removed, and the order is by bytes, capitals first.
  EXPECT_EQ(merged,
            (std::vector<std::string>{"HTTP_PROXY=b", "Oskel_State_Root=/x", "http_proxy=a"}));
}

}  // namespace
}  // namespace oskel::common
