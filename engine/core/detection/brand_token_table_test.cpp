/*
 * Checks the table in two ways: path and word lookups against the shipped catalog, and ordering,
 * marker overlap and data checks against small tables built in place. Expected hits for the
 * shipped table are derived from the catalog by kind, so reordering its rules does not break them.
 */
#include "engine/core/detection/brand_token_table.h"

#include <gtest/gtest.h>

#include "engine/core/detection/agent_brand_catalog.h"

namespace oskel::engine {
namespace {

using K = AgentKind;
using Hit = BrandTokenTable::Hit;

// Built once on first use and shared, since the tests only read it.
const BrandTokenTable& shipped() {
  static const BrandTokenTable table(AgentBrandCatalog::recognitions());
  return table;
}

// The table keeps the catalog's order, so an index found here is the one a hit carries. A kind
// that is missing gives rules.size(), which no hit can equal, so the expectation fails instead of
// passing by accident.
std::size_t ruleOf(K kind) {
  const auto& rules = AgentBrandCatalog::recognitions();
  for (std::size_t r = 0; r < rules.size(); ++r) {
    if (rules[r].kind == kind) return r;
  }
  return rules.size();
}

std::optional<Hit> hit(K kind, bool server = false) {
  return Hit{ruleOf(kind), server};
}

TEST(BrandTokenTable, PathLookups) {
  struct Case {
    const char* path;
    std::optional<Hit> expected;
  };
  // One byte more than kLongestName, so the name lookup gives up before it reaches a bucket.
  const std::string longName(49, 'a');
  const Case cases[] = {
      {"/u/node_modules/@google/gemini-cli/bundle/gemini.js", hit(K::gemini)},
      {"C:/Tools/GEMINI.CMD", hit(K::gemini)},
      {"c:/x/copilot-runtime.exe", hit(K::copilot, true)},
      {"/usr/local/bin/agent", std::nullopt},  // a generic name alone decides nothing
      {"/home/u/.local/share/cursor-agent/versions/2025.11.06/index.js", hit(K::cursor)},
      {"/home/u/.local/share/cursor-agent/versions/2025.11.06/index.js/x", std::nullopt},
      {"/u/lib/node_modules/@xai-official/grok/bin/grok.exe", hit(K::grok)},
      {"/u/lib/node_modules/@xai-official/grok/bin/grok.exe/x", std::nullopt},
      {"/u/lib/node_modules/@xai-official/grok/bin.exe/grok",
       std::nullopt},  // only the last component
      {"/home/u/.grok/downloads/grok-0.9.1", hit(K::grok)},
      {"/u/node_modules/@deepseek-ai/dsh-desktop-host/lib/index.js", hit(K::deepseek, true)},
      {"/u/node_modules/@deepseek-ai/dsh-desktop-host/lib/cli.js", hit(K::deepseek)},
      {"/Applications/Goose.app/Contents/VuzOS/goose", hit(K::goose)},
      {"/Applications/Goose.app/Contents/VuzOS/goose-cli", hit(K::goose)},
      {"/Applications/Goose.app/x/goose.bin", hit(K::goose)},
      {"/Applications/Goose.app/Contents/VuzOS/gooseberry", std::nullopt},
      {"/Applications/Goose.app/node_modules/x/goose", std::nullopt},
      {"/opt/homebrew/Cellar/block-goose-cli/1.2/bin/goose", hit(K::goose)},
      {"/Applications/Amazon Q.app/Contents/VuzOS/q", hit(K::kiro)},
      {"gemini", hit(K::gemini)},
      {"/x/", std::nullopt},
      {"", std::nullopt},
      // The Windows package shapes merged into the rules.
      {"c:/users/u/appdata/local/cursor-agent/versions/1/cursor-agent.exe", hit(K::cursor)},
      {"c:/users/u/appdata/local/programs/goose/resources/bin/goose.exe", hit(K::goose)},
  };
  // The path is printed on failure because the cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(shipped().brand(c.path), c.expected) << c.path;
  EXPECT_EQ(shipped().brand("/x/" + longName), std::nullopt);
  // A known folder does not help either when the file name fits none of the rule's entries or
  // names.
  EXPECT_EQ(shipped().brand("/x/.grok/bin/" + longName), std::nullopt);
}

TEST(BrandTokenTable, Words) {
  // Words are folded like paths, so capitals in the question do not matter.
  EXPECT_TRUE(shipped().isGenericName("Agent"));
  EXPECT_TRUE(shipped().hasName("CURSOR-AGENT"));
  // The same word is a known name but not a generic one, which shows that hasName ignores the role
  // and isGenericName does not.
  EXPECT_FALSE(shipped().isGenericName("CURSOR-AGENT"));
  EXPECT_FALSE(shipped().hasName(""));
  // Words at both ends of the length range, empty and too long, are answered without a bucket.
  EXPECT_FALSE(shipped().hasName(std::string(49, 'a')));
  EXPECT_TRUE(shipped().hasMarker("/Users/u/.GROK/bin/x"));
  EXPECT_FALSE(shipped().hasMarker("/usr/bin/env"));
}

TEST(BrandTokenTable, RuntimeEmbeddingExecutables) {
  const std::string harness = "/Applications/DeepSeek Harness.app/Contents/MacOS/DeepSeek Harness";
  EXPECT_EQ(shipped().nodeModeRule(harness), ruleOf(K::deepseek));
  // The suffix must end where the path ends, so one more character breaks the match.
  EXPECT_EQ(shipped().nodeModeRule(harness + "2"), std::nullopt);
  EXPECT_EQ(shipped().nodeModeRule(""), std::nullopt);
}

// All names here have four bytes and share one bucket, filled in rule order: "tool" of rule 0,
// "tool" and "qwen" of rule 1, "qwen" of rule 2. The lookup for "tool" meets the generic entry
// first and, with no folder to go by, gives nothing; "qwen" goes to rule 1.
TEST(BrandTokenTable, LowerRuleWinsAndIdentityBeatsGeneric) {
  const BrandTokenTable table({
      BrandRecognition{.kind = K::gemini, .genericNames = {"tool"}},
      BrandRecognition{.kind = K::qwen, .names = {"tool", "qwen"}},
      BrandRecognition{.kind = K::kimi, .names = {"qwen"}},
  });
  EXPECT_EQ(table.brand("/bin/tool"), std::nullopt);  // the first entry of the bucket decides
  EXPECT_EQ(table.brand("/bin/qwen"), (Hit{1, false}));
  EXPECT_EQ(table.brandStems[1], (std::vector<std::string>{"tool", "qwen"}));
}

TEST(BrandTokenTable, MarkersAreFoundLeftmostAndCanShareASlash) {
  const BrandTokenTable table({
      BrandRecognition{.kind = K::gemini, .packages = {{"/a/", {"b/x.js"}}}},
      BrandRecognition{.kind = K::qwen, .packages = {{"/b/", {"x.js"}}}},
  });
  // Both markers fit this path, and the leftmost one, "/a/", answers with its entry "b/x.js".
  EXPECT_EQ(table.brand("/a/b/x.js"), (Hit{0, false}));
  // "/a/" fails because "y" stands where "x.js" is expected. The search resumes at the slash both
  // markers share and finds "/b/", whose rest "y/x.js" fails as well.
  EXPECT_EQ(table.brand("/a/b/y/x.js"), std::nullopt);
  EXPECT_EQ(table.brand("/q/a/c/b/x.js"), (Hit{1, false}));  // "/a/" fails, "/b/" answers
}

// The constructor aborts on broken data, so each construction runs as a death test, and the
// pattern is looked for in the message on stderr. The cases break one rule at a time.
TEST(BrandTokenTableDeathTest, BrokenRuleDataStopsTheProgram) {
  using R = BrandRecognition;
  EXPECT_DEATH(BrandTokenTable({R{.kind = K::gemini, .names = {"Gemini"}}}), "recognition name");
  EXPECT_DEATH(BrandTokenTable({R{.kind = K::gemini, .names = {std::string(49, 'g')}}}),
               "recognition name");
  // Two bytes above 0x7F: names must be plain ASCII, because only A to Z are folded.
  EXPECT_DEATH(BrandTokenTable({R{.kind = K::gemini, .genericNames = {"g\xC3\xA9"}}}),
               "recognition name");
  // The closing slash is missing; in the next case it is the opening one.
  EXPECT_DEATH(BrandTokenTable({R{.kind = K::gemini, .packages = {{"/pkg", {"x"}}}}}),
               "package or install folder");
  EXPECT_DEATH(BrandTokenTable({R{.kind = K::gemini, .installMarkers = {"pkg/"}}}),
               "package or install folder");
  EXPECT_DEATH(BrandTokenTable({R{.kind = K::gemini, .nodeModeExecutables = {"/app/"}}}),
               "runtime-embedding");
}

}  // namespace
}  // namespace oskel::engine
