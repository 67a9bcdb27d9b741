/*
 * Pins how a rule's option sets and mode markers merge into one scope, which set wins for a name
 * listed twice, and the text form of run modes.
 */
#include "engine/core/detection/brand_recognition.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

// "-p" takes a value and "--input-format" is a flagValue marker, so both land in values; "--acp"
// joins the default helper flags as a boolean.
TEST(BrandRecognition, RootScopeAddsMarkerOptionsTheRuleDoesNotList) {
  const BrandRecognition rule{
      .kind = AgentKind::gemini,
      .headless = {ArgvMarker::flag("-p", true)},
      .server = {ArgvMarker::flag("--acp", false),
                 ArgvMarker::flagValue("--input-format", "stream-json")},
  };
  const OptionScope scope = rule.rootScope();
  EXPECT_EQ(scope.values, (TextSet{"-p", "--input-format"}));
  EXPECT_EQ(scope.booleans, (TextSet{"--acp", "-h", "--help", "--version"}));
  EXPECT_TRUE(scope.optionalValues.empty());
  EXPECT_TRUE(scope.arrays.empty());
}

// "--prompt" and "--help" stay value options although a marker and the helper flags would make
// them booleans. "-x" is a boolean because the headless list is walked before the interactive one.
TEST(BrandRecognition, RuleOwnSetsAndEarlierMarkersWin) {
  const BrandRecognition rule{
      .kind = AgentKind::gemini,
      .headless = {ArgvMarker::flag("--prompt", false), ArgvMarker::flag("-x", false)},
      .interactive = {ArgvMarker::flag("-x", true)},
      .valueOptions = {"--prompt", "--help"},
  };
  const OptionScope scope = rule.rootScope();
  EXPECT_EQ(scope.values, (TextSet{"--prompt", "--help"}));
  EXPECT_EQ(scope.booleans, (TextSet{"-x", "-h", "--version"}));
}

TEST(BrandRecognition, ArityLooksUpValuesFirst) {
  // "-a" and "-b" sit in two sets, so their results show the lookup order.
  const OptionScope scope{
      .values = {"-a"}, .optionalValues = {"-b"}, .arrays = {"-b", "-c"}, .booleans = {"-a", "-d"}};
  EXPECT_EQ(scope.arity("-a"), OptionArity::required);
  EXPECT_EQ(scope.arity("-b"), OptionArity::optional);
  EXPECT_EQ(scope.arity("-c"), OptionArity::array);
  EXPECT_EQ(scope.arity("-d"), OptionArity::boolean);
  EXPECT_EQ(scope.arity("-e"), std::nullopt);
}

TEST(AgentRunMode, TextForm) {
  // Text and value must round-trip, and parsing is case-sensitive.
  for (AgentRunMode mode : kAllAgentRunModes) EXPECT_EQ(parseAgentRunMode(toString(mode)), mode);
  EXPECT_EQ(parseAgentRunMode("Server"), std::nullopt);
  EXPECT_EQ(toString(AgentRunMode::interactive), "interactive");
}

}  // namespace
}  // namespace oskel::engine
