/*
 * Tests the assignment rule on hand-built maps first, then the book through its public calls.
 * Drawing functions, counts and times are passed in, so each expected face or expiry follows from
 * the inputs. The book tests lean on the order of calls, since a pack gets its book only when it
 * is first asked about or restored.
 */
#include "motion/cast/face_book.h"

#include <gtest/gtest.h>

namespace oskel::motion {
namespace {

AgentFaceRequest agentRequest(const char* id, const char* team, int seat, std::uint64_t ordinal = 0,
                              double arrived = 0) {
  return {id, team, ordinal, 0, seat, std::nullopt, arrived};
}
AgentFaceRequest helper(const char* id, const char* team, const char* parent) {
  return {id, team, 0, 0, std::nullopt, std::string(parent), 0};
}
PackInfo facePack(int count, const char* id = "p") {
  return {id, 0.704, count, false};
}

// Every team draws 0, 1, 2, ... whatever its ordinal: first draws always agree.
const FaceDrawing kCounting = [](std::uint64_t, std::uint64_t, int draw, const std::string&,
                                 int count) { return draw % count; };

TEST(AgentFaceRule, OneFacePack) {
  AgentFaceRule::WornMap worn;
  auto faces = AgentFaceRule::Assign(
      {agentRequest("a", "T", 0), agentRequest("b", "T", 1), helper("h", "T", "a")}, worn, "p", 1);
  // "b" finds the only face worn by its own team and shares it. For "h" the parent's face is ruled
  // out, no candidate is left, and the starting face is 0 again.
  EXPECT_EQ(faces, (OrdinalMap<int>{{"a", 0}, {"b", 0}, {"h", 0}}));
}

TEST(AgentFaceRule, TwoFacePackHoldsFaceZeroBack) {
  AgentFaceRule::WornMap worn;
  // Ordinal 0 makes the team's home (first) draw face 0, the reserved one.
  auto faces = AgentFaceRule::Assign(
      {agentRequest("a", "T", 0), agentRequest("b", "T", 1), agentRequest("c", "T", 2)}, worn, "p",
      2);
  // "a" passes over the reserved 0 and takes 1, "b" gets 0 as the only free face, and "c" finds
  // both worn by its team and falls back to its first candidate, 1.
  EXPECT_EQ(faces, (OrdinalMap<int>{{"a", 1}, {"b", 0}, {"c", 1}}));

  AgentFaceRule::WornMap other{{"x", {1, "U", 0}}};
  // Face 1 is worn by another team, and a free reserved face is taken before any face is shared.
  EXPECT_EQ(AgentFaceRule::Assign({agentRequest("n", "T", 0)}, other, "p", 2).at("n"), 0);
  EXPECT_TRUE(AgentFaceRule::Assign({agentRequest("late", "T", 0)}, other, "p", 0).empty());
  EXPECT_TRUE(
      AgentFaceRule::Assign({{"none", "T", std::nullopt, 0, 0, std::nullopt, 0}}, other, "p", 5)
          .empty());
}

TEST(AgentFaceRule, TeamsWhoseDrawsAgreeGetDifferentFaces) {
  AgentFaceRule::WornMap worn;
  auto faces = AgentFaceRule::Assign({agentRequest("a", "T", 0), agentRequest("b", "U", 0)}, worn,
                                     "p", 5, &kCounting);
  // Draw 0 is the reserved face, so T's seat 0 starts at draw 1; U's too, and takes the next free
  // draw.
  EXPECT_EQ(faces, (OrdinalMap<int>{{"a", 1}, {"b", 2}}));
  // The draws are 0, 1, 2 three times over. Without the reserved 0 and the one draw skipped for
  // seat 1, they leave 2, 1, 2, 1, 2; then come faces 1 and 2, and finally 0.
  EXPECT_EQ(AgentFaceRule::SeatOrder(1, 3, 0, [](int i) { return i % 3; }),
            (std::vector<int>{2, 1, 2, 1, 2, 1, 2,
                              0}));  // draws past the first, every face, the reserved last
}

TEST(AgentFaceRule, AnAbsurdSeatFromADamagedFileStillGetsAFace) {
  AgentFaceRule::WornMap worn;
  auto faces = AgentFaceRule::Assign({agentRequest("a", "T", 2147483647)}, worn, "p", 22);
  ASSERT_TRUE(faces.contains("a"));
  AgentFaceRule::WornMap other;
  // Assign lowers the huge seat to kMaxSeat, so both calls read the same draws.
  EXPECT_EQ(faces.at("a"),
            AgentFaceRule::Assign({agentRequest("a", "T", AgentFaceRule::kMaxSeat)}, other, "p", 22)
                .at("a"));
}

TEST(AgentFaceRule, HelpersAvoidTheirParentsFace) {
  // With 2 faces the helper has exactly one candidate left. A count of 1 could not meet this
  // expectation.
  for (int count : {2, 3, 7}) {
    AgentFaceRule::WornMap worn;
    auto faces =
        AgentFaceRule::Assign({agentRequest("a", "T", 0), helper("h", "T", "a")}, worn, "p", count);
    EXPECT_NE(faces.at("h"), faces.at("a")) << count;
  }
}

TEST(AgentFaceRule, ShareAvoidsTheTeamAndPrefersTheOldestWearer) {
  AgentFaceRule::Wearers wearers{
      {1, {{1, "T", 5}}}, {2, {{2, "U", 50}}}, {3, {{3, "U", 10}, {3, "V", 20}}}};
  // Face 1 is ruled out by team T. The newest arrivals are 50 on face 2 and 20 on face 3, so 3
  // wins although two agents wear it.
  EXPECT_EQ(AgentFaceRule::Share({1, 2, 3}, "T", wearers), 3);
  EXPECT_EQ(AgentFaceRule::Share({1}, "T", wearers),
            1);  // only its own team's: the first candidate
}

TEST(AgentFaceBook, KeepsFacesWhileRequestedAndRemembersThemADay) {
  AgentFaceBook book;
  const PackInfo p = facePack(22);
  // No pack is known yet, so this only stores the requests; the first Face call below fills the
  // book from them.
  book.Update({agentRequest("a", "T", 0, 5), agentRequest("b", "T", 1, 5)}, 0);
  std::optional<int> a = book.Face("a", p);
  ASSERT_TRUE(a);
  // "b" is missing from here on, so its day of memory starts at 10.
  book.Update({agentRequest("a", "T", 3, 5)}, 10);  // a changed seat: it keeps its face
  EXPECT_EQ(book.Face("a", p), a);
  std::optional<int> b = book.Face("b", p);
  ASSERT_TRUE(b);                                    // remembered
  book.Update({agentRequest("a", "T", 3, 5)}, 1e9);  // the same requests: nothing ages
  EXPECT_EQ(book.Face("b", p), b);
  // The seat differs from the last call, so pruning runs this time; the age is exactly 86400 and
  // still passes.
  book.Update({agentRequest("a", "T", 0, 5)}, 10 + 86400);  // inclusive
  EXPECT_EQ(book.Face("b", p), b);
  // Another seat change lets pruning run again, now half a second past the limit.
  book.Update({agentRequest("a", "T", 1, 5)}, 10 + 86400.5);
  EXPECT_EQ(book.Face("b", p), std::nullopt);
}

TEST(AgentFaceBook, ResolveDrawsWithoutStoring) {
  AgentFaceBook book;
  auto faces = book.Resolve({agentRequest("new", "T", 0, 5)}, facePack(22));
  EXPECT_TRUE(faces.contains("new"));
  // Resolve did create the pack's book, but the new agent was seated only in a copy of it.
  EXPECT_EQ(book.Face("new", facePack(22)), std::nullopt);
}

TEST(AgentFaceBook, RememberedFacesAreCappedNewestFirst) {
  AgentFaceBook book;
  AgentFaceBook::Remembered remembered;
  auto& m = remembered["p"];
  for (int i = 0; i < 2003; ++i) {
    char id[16];
    // Padding with zeros makes the order of the ids match the order of the numbers.
    std::snprintf(id, sizeof id, "a%04d", i);
    m[id] = {1, i < 4 ? 50.0 : 100.0};  // four old ones, the rest tied
  }
  book.Restore({}, remembered, std::nullopt, 100);
  auto [books, kept, counts] = book.Snapshot();
  // Sorting puts the 1999 entries from time 100 first, which leaves one place for the four old
  // ones. It goes to a0000, the smallest id.
  ASSERT_EQ(kept.at("p").size(), 2000u);
  EXPECT_FALSE(kept.at("p").contains("a0003"));  // old ones go first
  EXPECT_TRUE(kept.at("p").contains("a0004"));
  EXPECT_TRUE(kept.at("p").contains("a2002"));
  // Ties keep the smaller ids.
  m.clear();
  for (int i = 0; i < 2001; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "b%04d", i);
    m[id] = {1, 100.0};
  }
  book.Restore({}, remembered, std::nullopt, 100);
  auto kept2 = std::get<1>(book.Snapshot());
  EXPECT_TRUE(kept2.at("p").contains("b0000"));
  // All 2001 times are equal, so the one entry over the cap is the last by id.
  EXPECT_FALSE(kept2.at("p").contains("b2000"));
}

TEST(AgentFaceBook, PacksWithoutACountWaitForTheirFirstQuestion) {
  AgentFaceBook book;
  AgentFaceBook::Books books{{"p", {{"gone", {4, "T", 0}}}}};
  book.Restore(books, {}, AgentFaceBook::Counts{{"p", 0}, {"q", -1}, {"r", 2147483647}}, 0);
  EXPECT_TRUE(
      std::get<2>(book.Snapshot()).empty());  // counts of 0 and below, or absurd ones, are dropped
  // "p" was restored without a usable count, so "gone" can be moved out but "a" has to wait.
  book.Update({agentRequest("a", "T", 0, 5)}, 1);
  auto [afterUpdate, remembered, counts] = book.Snapshot();
  EXPECT_TRUE(afterUpdate.at("p").empty());  // gone moved out, a got nothing yet
  EXPECT_EQ(remembered.at("p").at("gone").Face, 4);
  EXPECT_TRUE(book.Face("a", facePack(22)));  // records the count and fills the book
  EXPECT_EQ(std::get<0>(book.Snapshot()).at("p").size(), 1u);
}

}  // namespace
}  // namespace oskel::motion
