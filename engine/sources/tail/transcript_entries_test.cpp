/*
 * Exercises a size-limited transcript builder, its text helpers, a snapshot's recent steps and
 * timestamp parsing. Entries are appended with an optional call id, and results are attached later
 * through that id, so the first test follows what stays reachable as older entries are trimmed.
 * The other tests call functions directly or fill a snapshot by hand, and share no state.
 */
#include "engine/sources/tail/transcript_entries.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using Kind = TranscriptEntry::Kind;

TranscriptEntry entry(const std::string& id, Kind kind = Kind::tool) {
  return TranscriptEntry(id, kind, std::nullopt, id);
}

TEST(TranscriptBuilder, TrimsTheOldestAndForgetsTheirCalls) {
  // With a limit of 3, "a" to "c" fit and nothing is marked as dropped; "d" is the fourth, so "a"
  // goes and its call id with it.
  TranscriptBuilder b(3);
  b.append(entry("a"), std::string("call-a"));
  b.append(entry("b"), std::string("call-b"));
  b.append(entry("c"));
  EXPECT_FALSE(b.dropped);
  b.append(entry("d"));
  ASSERT_EQ(b.entries.size(), 3u);
  EXPECT_EQ(b.entries.front().id, "b");
  EXPECT_TRUE(b.dropped);
  EXPECT_FALSE(b.callIndex.count("call-a"));

  b.attachResult("call-a", std::string("late"), false, std::nullopt);  // trimmed away: nothing
  // Set beforehand, so that the result attached next without a duration has something to preserve.
  b.entries[0].duration = 1.5;
  // The first line is one character over the 4000 kept. The line count is still 2, so it comes
  // from the whole text and not from the shortened one.
  b.attachResult("call-b", std::string(4001, 'x') + "\nmore", true, std::nullopt);
  EXPECT_TRUE(b.entries[0].hasResult);
  EXPECT_TRUE(b.entries[0].isError);
  EXPECT_EQ(b.entries[0].duration, 1.5);  // no duration given: kept
  EXPECT_EQ(*b.entries[0].result, std::string(4000, 'x') + "\u2026");
  EXPECT_EQ(b.entries[0].resultLines, 2);
  b.attachResult("call-b", std::string("second"), false, 9.0);  // a second result: nothing
  EXPECT_TRUE(b.entries[0].isError);

  // The builder is full again, so "e" pushes out "b". Removing by predicate has to clear the call
  // id just as trimming does.
  b.append(entry("e"), std::string("call-e"));
  b.removeAll([](const TranscriptEntry& x) { return x.id == "e"; });
  EXPECT_FALSE(b.callIndex.count("call-e"));
}

TEST(TranscriptBuilder, TextFunctions) {
  EXPECT_EQ(TranscriptBuilder::lineCount(""), 0);
  EXPECT_EQ(TranscriptBuilder::lineCount("word"), 1);
  EXPECT_EQ(TranscriptBuilder::lineCount("a\nb"), 2);
  // A newline ends a line rather than opening another, so a trailing one adds nothing.
  EXPECT_EQ(TranscriptBuilder::lineCount("a\n"), 1);
  EXPECT_EQ(TranscriptBuilder::lineCount("\n"), 1);

  EXPECT_EQ(TranscriptBuilder::commandLabel("cd /a && cd b && make test"), "make test");
  EXPECT_EQ(TranscriptBuilder::commandLabel("cd /repo; ls -la\nsecond line"), "ls -la");
  // When no command follows the folder change, the trimmed text itself is the label, so it is not
  // left empty.
  EXPECT_EQ(TranscriptBuilder::commandLabel("cd /repo"), "cd /repo");
  EXPECT_EQ(TranscriptBuilder::commandLabel("  cd /repo &&   "), "cd /repo &&");

  EXPECT_TRUE(TranscriptBuilder::isInjectedContext("   "));
  EXPECT_TRUE(TranscriptBuilder::isInjectedContext("<system-reminder>text"));
  EXPECT_TRUE(TranscriptBuilder::isInjectedContext("# AGENTS.md instructions for /x"));
  EXPECT_TRUE(TranscriptBuilder::isInjectedContext("<\u00e9t\u00e9_1>x"));  // letters of any script
  EXPECT_FALSE(TranscriptBuilder::isInjectedContext("< tag>text"));
  EXPECT_FALSE(TranscriptBuilder::isInjectedContext("see <tag> here"));
  // The tag name may have at most 48 letters: 49 fail here and 48 pass below.
  EXPECT_FALSE(TranscriptBuilder::isInjectedContext("<" + std::string(49, 'a') + ">"));
  EXPECT_TRUE(TranscriptBuilder::isInjectedContext("<" + std::string(48, 'a') + ">"));
  EXPECT_FALSE(TranscriptBuilder::isInjectedContext("<unclosed"));
}

TEST(TranscriptSnapshot, RecentStepsAreTheLastAgentAndToolSteps) {
  TranscriptSnapshot s;
  s.entries = {entry("u", Kind::user), entry("a1", Kind::agent), entry("t", Kind::tool),
               entry("n", Kind::notice), entry("a2", Kind::agent)};
  // User and notice entries are passed over before counting, so the last two of a1, t and a2
  // remain, oldest first.
  auto two = s.recentSteps(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].id, "t");
  EXPECT_EQ(two[1].id, "a2");
  EXPECT_TRUE(s.recentSteps(0).empty());
}

TEST(TranscriptTime, ParsesOnlyInternetDateTimeTexts) {
  const Json ms = "2025-01-02T03:04:05.678Z";
  const Json offset = "2025-01-02T05:04:05+02:00";
  const Json number = 1735787045;
  const Json date = "2025-01-02";
  EXPECT_TRUE(TranscriptTime::parse(&ms));
  // 05:04:05 at two hours ahead of UTC is 03:04:05 UTC, the same instant as the number below,
  // which is refused because it is not text.
  EXPECT_EQ(TranscriptTime::parse(&offset)->unixSeconds(), 1735787045.0);
  EXPECT_FALSE(TranscriptTime::parse(&number));
  EXPECT_FALSE(TranscriptTime::parse(&date));
  EXPECT_FALSE(TranscriptTime::parse(nullptr));
  EXPECT_EQ(parseTranscriptEntryIcon("image"), TranscriptEntry::Icon::image);
  EXPECT_FALSE(parseTranscriptEntryKind("Prompt"));
}

}  // namespace
}  // namespace oskel::engine
