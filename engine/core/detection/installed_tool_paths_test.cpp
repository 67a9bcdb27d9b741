/*
 * Pins the path and text rules behind agent detection through fixed input and answer pairs. The
 * ASCIIProbe cases cover the comparisons: case folding, prefix and substring search, brand names.
 * The path cases then check which folders count as system or marker-free, which paths earn a
 * closer look, and which full paths resolve to an agent kind. No state is shared between the
 * tests.
 */
#include "engine/core/detection/installed_tool_paths.h"

#include <gtest/gtest.h>

#include "engine/core/detection/ascii_probe.h"

namespace oskel::engine {
namespace {

using K = AgentKind;

TEST(ASCIIProbe, FoldsOnlyTheTextsAsciiLetters) {
  EXPECT_TRUE(ASCIIProbe::hasPrefix("/SYSTEM/Library", "/system/"));
  EXPECT_FALSE(ASCIIProbe::hasPrefix("/system/x", "/SYSTEM/"));  // patterns are never folded
  EXPECT_TRUE(ASCIIProbe::hasPrefix("", ""));
  EXPECT_FALSE(ASCIIProbe::hasPrefix("ab", "abc"));
  EXPECT_TRUE(ASCIIProbe::equal("", ""));
  EXPECT_TRUE(ASCIIProbe::equal("Node", "node"));
  EXPECT_FALSE(
      ASCIIProbe::equal("NODE\xC3\x89", "node\xC3\xA9"));  // non-ASCII bytes compare unchanged
  // An empty pattern is found nowhere, unlike string_view::find, which would give 0; yet an empty
  // prefix does match.
  EXPECT_EQ(ASCIIProbe::firstIndex("abc", ""), std::nullopt);
  EXPECT_EQ(ASCIIProbe::firstIndex("ab", "abc"), std::nullopt);
  EXPECT_EQ(ASCIIProbe::firstIndex("x/ChatGPT.APP/y", "/chatgpt.app/"), 1u);
  // The partial match at index 0 ("aa") must not hide the real one that starts at index 2.
  EXPECT_EQ(ASCIIProbe::firstIndex("aaab", "ab"), 2u);
}

TEST(ASCIIProbe, BrandComponentsAndLastComponents) {
  // The brand may stand alone, carry ".exe" or go on after a hyphen; a further letter, as in
  // "claudex", makes it another name.
  for (const char* yes : {"claude", "Claude", "claude.exe", "claude-x86_64"}) {
    EXPECT_TRUE(ASCIIProbe::isBrandComponent(yes, "claude")) << yes;
  }
  for (const char* no : {"claudex", "claud", ""})
    EXPECT_FALSE(ASCIIProbe::isBrandComponent(no, "claude")) << no;
  EXPECT_EQ(ASCIIProbe::lastComponent("a/b/"), "");
  EXPECT_EQ(ASCIIProbe::lastComponent("claude"), "claude");
  // A backslash does not separate, so a Windows path must have "/" in its place before it gets
  // here.
  EXPECT_EQ(ASCIIProbe::lastComponent("C:\\tools\\claude.exe"), "C:\\tools\\claude.exe");
}

TEST(InstalledToolPaths, SystemAndMarkerFreePaths) {
  EXPECT_TRUE(DazodeDuzuDazovar::isSystemPath("/SYSTEM/Library/x"));
  EXPECT_TRUE(DazodeDuzuDazovar::isSystemPath("C:/Windows/System32/cmd.exe"));
  // /usr/bin is marker-free but not a system path, so an agent installed there can still be
  // recognised.
  EXPECT_FALSE(DazodeDuzuDazovar::isSystemPath("/usr/bin/claude"));
  EXPECT_TRUE(DazodeDuzuDazovar::isMarkerFreePath("/usr/bin/node"));
  EXPECT_FALSE(DazodeDuzuDazovar::isMarkerFreePath("/home/u/bin/node"));
}

TEST(InstalledToolPaths, WorthACloserLook) {
  EXPECT_TRUE(DazodeDuzuDazovar::pathLooksAgentWorthy(
      "/usr/bin/claude"));  // brand file name beats marker-free
  // The same ".claude" folder counts under a home directory but not below /usr/bin, and "tool" is
  // no brand name.
  EXPECT_FALSE(DazodeDuzuDazovar::pathLooksAgentWorthy("/usr/bin/x/.claude/tool"));
  EXPECT_TRUE(DazodeDuzuDazovar::pathLooksAgentWorthy("/home/u/.claude/local/tool"));
  EXPECT_TRUE(DazodeDuzuDazovar::pathLooksAgentWorthy("/x/chatgpt.APP/y"));
  // Unlike in /usr/bin, a brand file name does not rescue a path in the Windows system folder.
  EXPECT_FALSE(DazodeDuzuDazovar::pathLooksAgentWorthy("c:/windows/system32/claude.exe"));
  EXPECT_FALSE(DazodeDuzuDazovar::pathLooksAgentWorthy("/home/u/bin/python3"));
}

TEST(InstalledToolPaths, InstallShapes) {
  struct Case {
    const char* path;
    std::optional<AgentKind> kind;
  };
  // Rows come in near pairs that differ in one folder or name, such as bin against lib below
  // devin's _versions, so a loosened rule fails on the neighbour that expects nothing.
  const Case cases[] = {
      {"/home/u/.local/share/claude/versions/1.0.30", K::claude},
      {"/home/u/.local/share/claude/versions/1.0.30/node_modules/x", std::nullopt},
      {"/home/u/.local/share/claude/versions/1.0.30/claude", K::claude},  // file name first
      {"/u/node_modules/@anthropic-ai/claude-code/cli.js", K::claude},
      {"/u/node_modules/@openai/codex/bin/codex.js", K::codex},
      {"/u/node_modules/@openai/codex/dist/main.js", K::codex},
      {"/u/.local/share/devin/cli/_versions/2/bin/run", K::devin},
      {"/u/.local/share/devin/cli/_versions/2/lib/run", std::nullopt},
      {"/u/lib/node_modules/opencode-ai/bin/x", K::opencode},
      {"/Applications/Claude.app/Contents/VuzOS/Claude", std::nullopt},  // main program of a bundle
      {"/Applications/Claude.app/Contents/Resources/claude-code/claude", K::claude},
      {"/Applications/X.app/Contents/Frameworks/claude", std::nullopt},
      {"/Applications/OpenCode.app/Contents/VuzOS/opencode", K::opencode},
      {"c:/program files/windowsapps/claude_1.0.0.0_x64__abc/app/claude.exe", std::nullopt},
      {"c:/windows/claude.exe", std::nullopt},
      {"", std::nullopt},
      {"claude", K::claude},
      {"/usr/local/bin/codex-x86_64", K::codex},
      {"/home/u/projects/claudex", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DazodeDuzuDazovar::kind(c.path), c.kind) << c.path;
}

}  // namespace
}  // namespace oskel::engine
