/*
 * Checks how BoardFacts turns a panel input into teams, desks, faces, clocks and the hourly
 * rhythm. A test builds an input from the support helpers, calls Make with a pack and a
 * BoardSlots, and compares what the accessors return; Face, Seed and HoursOf are static and are
 * called directly. BoardSlots is the one piece of state carried from one Make to the next, so
 * where a test calls Make several times on the same slots, the order of those calls is part of
 * what it checks.
 */
#include "motion/board/board_facts.h"

#include <gtest/gtest.h>

#include <set>

#include "base/hash.h"
#include "motion/panel/panel_test_support.h"

namespace oskel::motion {
namespace {

using common::Language;
using namespace testing;

// The facts keep a pointer to the measurer rather than a copy, so it lives at file scope and
// outlasts the facts built in the tests.
const ApproximateMeasure kMeasure;

// Writes members as "id@desk" in list order, so that one comparison checks both the order and the
// desk numbers.
std::vector<std::string> idsOf(const BoardTeam& team) {
  std::vector<std::string> ids;
  for (const BoardMember& m : itemsOf(team.Members))
    ids.push_back(m.Id + "@" + std::to_string(m.Slot));
  return ids;
}

TEST(BoardFacts, DesksStayWithTheirAgentsAndFreedDesksAreReused) {
  BoardSlots slots;
  PanelInput first =
      input({project("p", "oskel", 0)}, {agent("c", "p"), agent("a", "p"), agent("b", "p")});
  BoardFacts facts = BoardFacts::Make(first, packOf(4), slots, Language::English, kMeasure);
  ASSERT_EQ(facts.Teams().size(), 1u);
  // The agents came in as c, a, b; with nothing else to tell them apart, desks are given by id.
  EXPECT_EQ(idsOf(facts.Teams()[0]), (std::vector<std::string>{"a@0", "b@1", "c@2"}));

  PanelInput second =
      input({project("p", "oskel", 0)}, {agent("c", "p"), agent("d", "p"), agent("b", "p")});
  facts = BoardFacts::Make(second, packOf(4), slots, Language::English, kMeasure);
  // Agent a has left and d is new: d takes the freed desk 0, while b and c keep 1 and 2 because
  // the same slots object is passed again.
  EXPECT_EQ(idsOf(facts.Teams()[0]), (std::vector<std::string>{"d@0", "b@1", "c@2"}));

  // Nothing shown: every team is forgotten; agents of unknown projects are not on the board.
  facts = BoardFacts::Make(input({project("q", "x", 1)}, {agent("z", "nowhere")}), packOf(4), slots,
                           Language::English, kMeasure);
  EXPECT_TRUE(facts.Teams().empty());
  EXPECT_TRUE(slots.Empty());
}

TEST(BoardFacts, FacesFromThePackWithoutAFaceMap) {
  PanelProject team = project("p", "oskel", 5);
  EXPECT_EQ(BoardFacts::Face(team, 0, packOf(1)), 0);
  EXPECT_EQ(BoardFacts::Face(team, 3, packOf(1)), 0);
  // The drawing number 5 is reduced to the pack's size: 5 mod 2 = 1. In a pack of one it becomes
  // 0, so all desks share that drawing.
  EXPECT_EQ(BoardFacts::Face(team, 0, packOf(2)), 1);  // the team's own drawing
  EXPECT_EQ(BoardFacts::Face(team, 1, packOf(2)), 0);  // the other one
  EXPECT_EQ(BoardFacts::Face(team, 4, packOf(2)), 0);
  // A project without a drawing gives no face even though the pack has four; an empty pack gives
  // none either.
  EXPECT_EQ(BoardFacts::Face(project("p", "oskel", std::nullopt), 0, packOf(4)), std::nullopt);
  EXPECT_EQ(BoardFacts::Face(team, 0, packOf(0)), std::nullopt);
  // Desks after the first never wear the team's own drawing, and stay stable.
  for (int slot = 1; slot < 40; ++slot) {
    EXPECT_NE(BoardFacts::Face(team, slot, packOf(8)), 5);
    EXPECT_EQ(BoardFacts::Face(team, slot, packOf(8)), BoardFacts::Face(team, slot, packOf(8)));
  }
  // UTF-16 units are hashed whole.
  EXPECT_EQ(BoardFacts::Seed(""), 0xcbf29ce484222325ULL);
  // The letter is one UTF-16 unit but two bytes in UTF-8, so hashing bytes gives another result.
  EXPECT_NE(BoardFacts::Seed("é"), base::fnv1a64("é"));
}

TEST(BoardFacts, HelpersJoinOnlyWithFacesAndOnlyOnce) {
  PanelAgent lead = agent("a", "p");
  lead.Called = shareList(
      std::vector<PanelHelper>{{"h2", kNow - 1000}, {"b", kNow - 3000}, {"h1", std::nullopt}});
  PanelAgent other = agent("b", "p");
  PanelInput plain = input({project("p", "oskel", 0)}, {lead, other});
  BoardSlots slots;
  BoardFacts facts = BoardFacts::Make(plain, packOf(3), slots, Language::English, kMeasure);
  EXPECT_EQ(facts.Members().size(), 2u);
  // Without a face map the helpers are left out as well, which leaves two members.
  EXPECT_EQ(facts.Members()[0]->State, RigState::Idle);  // no faces: no activity poses idle

  base::TextMap<PanelFace> faces{{"a", PanelFace{2, 9}}, {"h2", PanelFace{1, std::nullopt}}};
  PanelInput withFaces = plain.WithFaces(std::make_shared<const base::TextMap<PanelFace>>(faces));
  facts = BoardFacts::Make(withFaces, packOf(3), slots, Language::English, kMeasure);
  ASSERT_EQ(facts.Members().size(), 4u);  // a, h2, h1 (b is an agent, listed once), b
  EXPECT_EQ(facts.Members()[0]->State, RigState::Think);
  EXPECT_EQ(facts.Members()[1]->Id, "h2");
  EXPECT_EQ(facts.Members()[1]->Caller, "a");
  EXPECT_EQ(facts.Members()[1]->Drawing, 1);
  EXPECT_EQ(facts.Members()[2]->Id, "h1");
  // A helper missing from the face map is still a member; it just has no drawing.
  EXPECT_EQ(facts.Members()[2]->Drawing, std::nullopt);
  EXPECT_EQ(facts.Agents().size(), 2u);
  EXPECT_EQ(facts.Teams()[0].Lead()->Id, "a");
  EXPECT_EQ(facts.Title(*facts.Members()[1]), "Helper");
  EXPECT_EQ(facts.Doing(*facts.Members()[1]), "Claude");
}

TEST(BoardFacts, ClockAndTexts) {
  PanelAgent a = agent("a", "p");
  a.StartedAt = kNow - 59 * kMinute;
  PanelAgent b = agent("b", "p", "codex");
  b.StartedAt = kNow - 61 * kMinute;
  b.Waiting = true;
  BoardSlots slots;
  BoardFacts facts = BoardFacts::Make(input({project("p", "oskel", 0)}, {a, b}), packOf(2), slots,
                                      Language::English, kMeasure);
  // The earlier start takes desk 0.
  EXPECT_EQ(facts.Members()[0]->Id, "b");
  EXPECT_EQ(facts.Clock(*facts.Members()[1]), "59 min");
  EXPECT_EQ(facts.Clock(*facts.Members()[0]), "1:01");
  // A waiting agent is not counted as at work, so two agents give 1 and 1.
  EXPECT_EQ(facts.TeamCount(facts.Teams()[0]), "1 at work · 1 waiting");
  EXPECT_EQ(facts.Title(*facts.Members()[0]), "Codex");
  EXPECT_EQ(facts.Width("", 12, 400), 0);
  EXPECT_EQ(facts.Width("Hi", 10, 600), 11);  // 9.1 rounded up, plus 1
}

TEST(BoardFacts, HoursInTheFutureGiveNoRhythm) {
  PanelInput in = input({}, {});
  PanelDay day;
  day.Hours = shareList(std::vector<PanelHour>{{kNow + kHour, kNow + 2 * kHour, PanelAmount{5}}});
  in.Day = day;
  BoardFacts::Rhythm rhythm = BoardFacts::HoursOf(in, common::PanelText(Language::English));
  // The only hour starts after now, so nothing has begun and the caption stays empty too.
  EXPECT_TRUE(rhythm.Hours.empty());
  EXPECT_EQ(rhythm.Caption, "");

  day.Rolling = true;
  day.Hours = shareList(std::vector<PanelHour>{
      {kNow - 2 * kHour, kNow - kHour, PanelAmount{4, PanelQuality::AtLeast}},
      {kNow - kHour, kNow + 1, PanelAmount{1, PanelQuality::AtLeast}}});
  in.Day = day;
  rhythm = BoardFacts::HoursOf(in, common::PanelText(Language::English));
  ASSERT_EQ(rhythm.Hours.size(), 2u);
  EXPECT_EQ(rhythm.Hours[0].Mark, "≥");
  EXPECT_EQ(rhythm.Hours[0].Blocks[5], 1);
  EXPECT_EQ(rhythm.Hours[1].Blocks[0], 1);
  // The largest hour, 4, fills all six blocks, so a value of 1 fills 1 / 4 * 6 = 1.5 blocks: one
  // whole and one half.
  EXPECT_EQ(rhythm.Hours[1].Blocks[1], 0.5);
  EXPECT_TRUE(rhythm.Hours[1].Current);
  EXPECT_EQ(rhythm.Caption, "At least this many tokens written by hour");
  EXPECT_EQ(rhythm.Key, "≥ at least");
}

}  // namespace
}  // namespace oskel::motion
