#include "motion/cast/cast_line.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

CastEntry session(const char* key, const char* team, double arrived, int rank = 0) {
  return {key, team, std::nullopt, arrived, rank};
}
CastEntry sub(const char* key, const char* team, const char* parent, double arrived) {
  return {key, team, std::string(parent), arrived, 0};
}
CastLine::ChipWidthFn chip(double width) {
  return [width](int) { return width; };
}
std::vector<std::string> keys(const std::vector<CastHead>& heads) {
  std::vector<std::string> out;
  for (const CastHead& h : heads) out.push_back(h.Key);
  return out;
}
using Keys = std::vector<std::string>;

TEST(CastLine, EmptyLine) {
  EXPECT_EQ(CastLine({}, CastMetrics::Default(), chip(17)).Natural(), CastFit::Empty());
  CastFit chipOnly = CastLine({}, CastMetrics::Default(), chip(17), 2).Natural();
  EXPECT_EQ(chipOnly.Overflow, 2);
  EXPECT_EQ(chipOnly.OverflowOffset, 0);
  EXPECT_EQ(chipOnly.Length, 17);
  EXPECT_TRUE(CastLine({session("a", "A", 1)}, {}, chip(17)).FitCount(0).empty());
}

TEST(CastLine, EveryTeamGetsAHeadBeforeAnyGetsASecond) {
  CastLine three({session("c", "C", 1), session("a", "A", 3), session("b", "B", 2)},
                 CastMetrics::Default(), chip(17));
  CastFit fit = three.Fit(60);
  EXPECT_EQ(keys(fit.Heads), (Keys{"a", "b"}));
  EXPECT_EQ(fit.Heads[1].Offset, 24);
  EXPECT_EQ(fit.Heads[1].Far(), 38);
  EXPECT_EQ(fit.OverflowOffset, 43);
  EXPECT_EQ(fit.Length, 60);
  EXPECT_EQ(three.Natural().Length, 62);

  CastLine teams(
      {session("A3", "A", 8), session("B1", "B", 5), session("A1", "A", 10), session("A2", "A", 9)},
      CastMetrics::Default(), chip(5));
  Keys offered;
  for (const CastEntry* e : teams.OfferOrder()) offered.push_back(e->Key);
  EXPECT_EQ(offered, (Keys{"A1", "B1", "A2", "A3"}));
  CastFit three_heads = teams.Fit(70);  // four heads need 72
  EXPECT_EQ(keys(three_heads.Heads), (Keys{"A1", "A2", "B1"}));
  EXPECT_EQ(three_heads.Heads[1].Offset, 17);  // InTeam gap
  EXPECT_EQ(three_heads.Heads[2].Offset, 41);  // BetweenTeams gap
  EXPECT_EQ(three_heads.Overflow, 1);
}

TEST(CastLine, SubagentsTuckInAfterTheirSession) {
  CastLine line({session("s", "A", 5), sub("x", "A", "s", 6), sub("y", "A", "s", 7)},
                CastMetrics::Default(), chip(17));
  CastFit fit = line.Natural();
  EXPECT_EQ(keys(fit.Heads), (Keys{"s", "y", "x"}));  // subagents newest first
  EXPECT_EQ(fit.Heads[1].Offset, 15);
  EXPECT_EQ(fit.Heads[2].Offset, 24);
  EXPECT_TRUE(fit.Heads[2].Subagent);
  EXPECT_EQ(fit.Length, 32);
}

TEST(CastLine, ChoosingOrder) {
  // a has two subagents; a2 is A's second session with one; b is team B's only.
  CastLine line({session("a", "A", 10), sub("a-x", "A", "a", 11), sub("a-y", "A", "a", 12),
                 session("a2", "A", 9), sub("a2-x", "A", "a2", 9.5), session("a3", "A", 8),
                 session("b", "B", 5)},
                CastMetrics::Default(), chip(17));
  struct Case {
    int count;
    Keys shown;
  } cases[] = {
      {1, {"a"}},
      {2, {"a", "b"}},
      {3, {"a", "a2", "b"}},  // a's two subagents come together or not at all: a2 takes the place
      {4, {"a", "a-y", "a-x", "b"}},
      {5, {"a", "a-y", "a-x", "a2", "b"}},  // a2 fits only without its subagent
      {6, {"a", "a-y", "a-x", "a2", "a2-x", "b"}},
      {7, {"a", "a-y", "a-x", "a2", "a2-x", "a3", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(line.FitCount(c.count)), c.shown) << c.count;
  // Choosing stops at the first later session that does not fit at all.
  CastLine::KeySet chosen =
      line.Choose([](const CastLine::KeySet& k) { return k.size() <= 2 || k.count("a2") == 0; });
  EXPECT_EQ(chosen, (CastLine::KeySet{"a", "a-x", "a-y", "b"}));
}

TEST(CastLine, ClosedMetrics) {
  EXPECT_EQ(CastMetrics::Closed(1, 22), CastMetrics::Default());
  CastMetrics m = CastMetrics::Closed(1.5, 22);
  EXPECT_EQ(m.Body, 16);
  EXPECT_EQ(m.SubBody, 10);
  EXPECT_NEAR(m.InTeam, 3.43, 0.005);
  EXPECT_NEAR(m.Tuck, 1.14, 0.005);
  EXPECT_EQ(m.BetweenTeams, 11);
  EXPECT_EQ(m.OverflowSize, 13);
}

TEST(CastLine, SplitKeepsSubagentsWithTheirSessionWhenTheyFit) {
  CastLine line({session("s", "A", 10), sub("t", "A", "s", 11), session("u", "B", 5)},
                CastMetrics::Default(), chip(17));
  auto [left, right] = line.Split(100, 30);
  EXPECT_EQ(keys(right.Heads), (Keys{"s", "t"}));
  EXPECT_EQ(right.Length, 23);
  EXPECT_EQ(keys(left.Heads), (Keys{"u"}));
  EXPECT_EQ(left.Heads[0].Offset, 0);
  EXPECT_EQ(left.Length, 14);

  auto [left2, right2] = line.Split(100, 20);  // t does not fit on the right: the cut moves back
  EXPECT_EQ(keys(right2.Heads), (Keys{"s"}));
  EXPECT_EQ(keys(left2.Heads), (Keys{"t", "u"}));
  EXPECT_EQ(left2.Heads[1].Offset, 18);
  EXPECT_EQ(left2.Length, 32);

  CastLine pair({session("s", "A", 10), sub("t", "A", "s", 11)}, CastMetrics::Default(), chip(17));
  auto [none, all] = pair.Split(0, 100);
  EXPECT_EQ(none, CastFit::Empty());
  EXPECT_EQ(keys(all.Heads), (Keys{"s", "t"}));
}

TEST(CastLine, ShrinkingLinesKeepEveryoneAndHoldTheirShrink) {
  std::vector<CastEntry> entries{session("a", "A", 3), session("b", "B", 2), session("c", "C", 1)};
  // Natural length 62; at 0.9 the bodies are 13 and the gaps 9: 57.
  CastFit fit = CastLine(entries, CastMetrics::Default(), chip(17), std::nullopt, true).Fit(58);
  EXPECT_EQ(fit.Heads.size(), 3u);
  EXPECT_EQ(fit.Shrink, 0.9);
  EXPECT_EQ(fit.Length, 57);
  // Shown at 0.9, a width of 63 is not 8 to spare for natural size: it stays shrunk.
  EXPECT_EQ(
      CastLine(entries, CastMetrics::Default(), chip(17), std::nullopt, true, 0.9).Fit(63).Shrink,
      0.9);
  EXPECT_EQ(
      CastLine(entries, CastMetrics::Default(), chip(17), std::nullopt, true, 0.9).Fit(70).Shrink,
      1);
  // Not even 0.6 holds all three: heads at 0.6 as many as fit, with the chip.
  CastFit tiny = CastLine(entries, CastMetrics::Default(), chip(17), std::nullopt, true).Fit(30);
  EXPECT_EQ(tiny.Shrink, 0.6);
  EXPECT_EQ(tiny.Heads.size(), 1u);
  EXPECT_EQ(tiny.Overflow, 2);
}

}  // namespace
}  // namespace oskel::motion
