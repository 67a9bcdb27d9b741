/*
 * Drives a stage placed along a screen edge through timed team snapshots, then checks the lines it
 * reports for a subject and the frames it samples. Each test builds its settings with onEdge,
 * hands them to a Driver, and feeds it snapshots, pointer targets or new settings at rising times.
 * lineOf and edgeTextEndsWith pin the start and the end of a reported line, which leaves its
 * middle free to vary. The exact times matter, since several checks need a send to land while an
 * earlier exit is still running.
 */
#include <gtest/gtest.h>

#include "motion/stage/stage_test_support.h"

namespace oskel::motion {
namespace {

using stagetest::Driver;
using stagetest::team;

// With nullopt for the strip, heads slide out of and sink into the bare edge; with an attached
// strip they grow and shrink inside a cell. The height limits how many heads fit along a side
// edge, so the crowded test lowers it to 200.
StageSettings onEdge(common::ScreenEdge edge, std::optional<common::EdgeShape> strip,
                     double height = 600) {
  StageSettings settings;
  settings.Edge = edge;
  settings.EdgeStrip = strip;
  settings.WindowWidth = 400;
  settings.WindowHeight = height;
  return settings;
}

// The size test must come first: with a text shorter than the ending, the unsigned subtraction
// would wrap to a huge position and compare would throw.
bool edgeTextEndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A miss is recorded here without stopping the test, and null is returned. Callers that read Text
// therefore need their own ASSERT_NE before dereferencing.
const Beat* lineOf(const Driver& d, const std::string& subject, const std::string& start) {
  const Beat* found = d.Find(subject, start);
  EXPECT_NE(found, nullptr) << subject << ": " << start;
  return found;
}

TEST(StageEdge, AHeadGrowsInItsCellAndTheStripFollowsTheRow) {
  Driver d(onEdge(common::ScreenEdge::Left, common::EdgeShape::Attached));
  // The empty snapshot makes ada a later arrival. Teams in a stage's first snapshot are reported
  // as placed, as t5 is in the crowded test.
  d.Send(0, {});
  d.Send(1, {team("a", "ada", 1, 1)});
  const Beat* arrival =
      lineOf(d, "ada", "arrives: grows in its cell, place 1 at 200 along the left edge");
  ASSERT_NE(arrival, nullptr);
  EXPECT_TRUE(edgeTextEndsWith(arrival->Text, ": spring 300/24")) << arrival->Text;
  EXPECT_TRUE(d.Said("places", "left edge | ada[Idle]"));

  auto frame = d.stage.Sample(3);
  ASSERT_TRUE(frame.Strip);
  // One cell is 34 long; an attached strip runs 18 past the screen edge.
  EXPECT_DOUBLE_EQ(frame.Strip->Box.Height, 34);
  // X counts from the window's middle: a width of 400 puts the left side at -200, so a smaller
  // value means the strip reaches past the screen edge.
  EXPECT_LT(frame.Strip->Box.X, -200);
  EXPECT_EQ(frame.Pill, (Box{0, 1, 0, 22}));
  ASSERT_EQ(frame.Characters->size(), 1u);
  EXPECT_LT(frame.Characters->front().Box.X, -150);  // at the window's left side

  // A second team stands nearest the anchor; the first moves along after it.
  d.Send(4, {team("a", "ada", 1, 1), team("b", "bo", 2, 1)});
  EXPECT_TRUE(d.Find("ada", "moves to place 2 at 230 along the left edge"));
  const Beat* second = lineOf(d, "bo", "arrives: grows in its cell, place 1 at 200");
  ASSERT_NE(second, nullptr);

  // A leaver shrinks out in its cell; the one left glides after it has gone.
  d.Send(6, {team("a", "ada", 1, 1)});
  EXPECT_TRUE(d.Said("bo", "shrinks out in its cell (0.28 s); the strip shortens after it"));
  const Beat* glide = lineOf(d, "ada", "moves to place 1 at 200");
  ASSERT_NE(glide, nullptr);
  // The glide waits 0.3 s, just longer than the 0.28 s shrink, so ada does not move into a cell
  // that bo still occupies.
  EXPECT_TRUE(edgeTextEndsWith(glide->Text, " after the one leaving has sunk (0.3 s)"))
      << glide->Text;
  // Working again before it has gone: taken back where it shrinks, it grows
  // back in place instead of arriving again.
  d.Send(6.2, {team("a", "ada", 1, 1), team("b", "bo", 2, 1)});
  // The send at 6.2 falls inside bo's shrink, which runs from 6 to 6.28. rfind with position 0
  // matches only at the start of a line, so this counts the arrival at 4 and would reach 2 if bo
  // were treated as new.
  int arrivals = 0;
  for (const auto& line : d.Lines("bo")) arrivals += line.rfind("arrives", 0) == 0;
  EXPECT_EQ(arrivals, 1);
  frame = d.stage.Sample(6.25);
  EXPECT_EQ(frame.Characters->size(), 2u);
}

TEST(StageEdge, ACrowdedEdgeFoldsTheRestIntoTheChip) {
  Driver d(onEdge(common::ScreenEdge::Right, std::nullopt, 200));
  std::vector<common::Team> teams;
  for (int i = 0; i < 6; ++i)
    teams.push_back(team(std::string(1, char('a' + i)), "t" + std::to_string(i), i, 1));
  // This seventh team has no value where the others have i. It still counts towards the total of 7
  // that the chip's number is worked out from.
  teams.push_back(team("z", "nobody", std::nullopt, 1));
  d.Send(0, teams);
  std::string places = d.stage.DescribePlaces();
  ASSERT_EQ(places.rfind("right edge | ", 0), 0u) << places;
  // The places text has one bracket per standing head, so the number that fit is read from the
  // text instead of being fixed here. With 4 heads, for example, the chip must say +3.
  std::size_t heads = 0;
  for (std::size_t at = places.find('['); at != std::string::npos; at = places.find('[', at + 1))
    ++heads;
  ASSERT_GE(heads, 1u);
  // At most 5 heads may stand, so at least 2 teams are folded away and the plural in the bubble's
  // text below holds.
  ASSERT_LT(heads, 6u);
  EXPECT_TRUE(edgeTextEndsWith(places, " +" + std::to_string(7 - heads))) << places;
  EXPECT_TRUE(d.Find("t5", "placed at place 1 at "));  // the newest team nearest the anchor

  d.stage.Point(PointerTarget::Overflow(), 1);
  auto frame = d.stage.Sample(1.1);
  ASSERT_TRUE(frame.Bubble);
  EXPECT_EQ(frame.Bubble->Style, BubbleStyle::Edge);
  EXPECT_EQ(frame.Bubble->Lines->front(), std::to_string(7 - heads) + " more projects");
  ASSERT_TRUE(frame.Overflow);
  EXPECT_TRUE(frame.Overflow->Chip);
}

TEST(StageEdge, HoverBringsAHeadFullyOutAndReducedMotionMovesNothing) {
  Driver d(onEdge(common::ScreenEdge::Bottom, std::nullopt));
  d.Send(0, {team("a", "ada", 1, 1)});
  d.stage.Point(PointerTarget{PointerTargetKind::Character, "a", "a", PanelTab::List}, 1);
  const Beat* out = lineOf(d, "ada", "comes fully out of the edge: ");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(edgeTextEndsWith(out->Text, " pt"));
  EXPECT_TRUE(d.Said("places", "bottom edge | ada[Idle] (out)"));
  auto frame = d.stage.Sample(1.2);
  ASSERT_TRUE(frame.Bubble);
  EXPECT_EQ(frame.Bubble->Lines->front(), "ada");
  d.stage.Point(PointerTarget::None(), 2);
  EXPECT_TRUE(d.Find("ada", "goes back to peeking: "));
  d.Send(3, {});
  EXPECT_TRUE(d.Said("ada", "sinks back into the edge (spring 400/34, gone at 0.45 s)"));
  // Sinking lasts from 3 to 3.45, so at 3.2 the head is still partly out and can be taken back
  // from where it is.
  d.Send(3.2, {team("a", "ada", 1, 1)});
  EXPECT_TRUE(d.Find(
      "ada", "works again while sinking: it is taken back, from where it is, to place 1 at "));

  StageSettings still = onEdge(common::ScreenEdge::Bottom, std::nullopt);
  still.ReduceMotion = true;
  Driver r(still);
  r.Send(0, {});
  r.Send(1, {team("a", "ada", 1, 1)});
  const Beat* placed = lineOf(r, "ada", "placed at place 1 at ");
  ASSERT_NE(placed, nullptr);
  EXPECT_TRUE(edgeTextEndsWith(placed->Text, " (nothing moves: reduce motion)"));
  r.Send(2, {});
  EXPECT_TRUE(
      r.Said("ada", "goes down through the bottom edge: 14 pt, 80 %, fades, 0.36 s ease-in") ||
      r.Said("ada", "is gone (nothing moves)"));
}

TEST(StageEdge, AFinishedTeamHandsItsHeadToTheEdgeMoment) {
  Driver d(onEdge(common::ScreenEdge::Left, std::nullopt));
  d.Send(0, {team("a", "ada", 1, 1), team("b", "bo", 2, 1)});
  d.Send(1, {stagetest::finished(team("a", "ada", 1, 1)), team("b", "bo", 2, 1)});
  // The moment lasts 3.7 s and cannot begin before the finish is sent at 1, so it cannot be over
  // before 4.7.
  auto frame = d.stage.Sample(1.7);
  EXPECT_TRUE(d.Said("ada", "handed to its moment: its head is the moment's, its place waits"));
  // The match stops before the spoken words, and the ending checked below starts at their closing
  // quote, so the test does not depend on what ada says.
  const Beat* begins = lineOf(
      d, "moment", "begins (3.7 s): ada comes fully out of the edge at its place, hops, says ");
  ASSERT_NE(begins, nullptr);
  EXPECT_TRUE(edgeTextEndsWith(begins->Text, "\" and sinks back"));
  EXPECT_NE(d.stage.DescribePlaces().find("(ada: in its moment)"), std::string::npos)
      << d.stage.DescribePlaces();
  ASSERT_TRUE(frame.Moment);
  ASSERT_EQ(frame.Moment->Characters->size(), 1u);
  EXPECT_EQ(frame.Moment->Characters->front().Key, "a");
  ASSERT_TRUE(frame.Moment->Bubble);
  EXPECT_EQ(frame.Moment->Bubble->Style, BubbleStyle::Edge);
  EXPECT_DOUBLE_EQ(frame.Moment->EndsAt - frame.Moment->BeganAt, 3.7);
}

TEST(StageEdge, OneCharacterPerAgentAlongTheEdge) {
  StageSettings settings = onEdge(common::ScreenEdge::Left, std::nullopt);
  settings.PerAgent = true;
  Driver d(settings);
  common::Team three = team("a", "ada", 1, 3);
  auto members = three.MemberItems();
  members[0].Helpers.push_back(
      common::Helper{"h-1", common::MemberState::Working, stagetest::kEpoch});
  three.Members = common::makeMemberList(std::move(members));
  d.Send(0, {three});
  auto frame = d.stage.Sample(3.5);  // the new helper stands after the roll's 3 s
  // Three members and one helper give four characters.
  ASSERT_EQ(frame.Characters->size(), 4u);
  const CharacterView* helper = nullptr;
  const CharacterView* agent = nullptr;
  for (const auto& view : *frame.Characters) {
    // Both pointers refer into this frame's list, so they must not be used once frame is assigned
    // again further down.
    if (view.Key() == "h-1") helper = &view;
    if (view.Key() == "m-a0") agent = &view;
  }
  ASSERT_TRUE(helper && agent);
  // Helpers peek at 16 of an agent's 26 before dividing by the body's larger side.
  EXPECT_NEAR(helper->Box.Width / agent->Box.Width, 16.0 / 26.0, 1e-9);
  EXPECT_TRUE(d.Find("ada helper h-1", "arrives: slides out of the edge into place "));
  EXPECT_NE(d.stage.DescribePlaces().find("ada:h["), std::string::npos) << d.stage.DescribePlaces();

  // PerAgent stays on, yet OneHead wins: one of the four characters remains and the other three
  // become the +3.
  settings.OneHead = true;
  d.stage.Configure(settings, 4);
  frame = d.stage.Sample(4.5);
  EXPECT_EQ(frame.Characters->size(), 1u);
  EXPECT_TRUE(edgeTextEndsWith(d.stage.DescribePlaces(), " +3")) << d.stage.DescribePlaces();
}

}  // namespace
}  // namespace oskel::motion
