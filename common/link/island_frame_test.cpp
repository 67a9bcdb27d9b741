/*
 * Checks the two ways teams compare, by list identity and by content, and the exact text forms.
 * The builders make a fresh member list on each call, which is what lets equal content sit in
 * separate lists.
 */
#include "common/link/island_frame.h"

#include <gtest/gtest.h>

namespace oskel::common {
namespace {

Member workingMember(std::string id) {
  return Member{std::move(id), "claude", MemberState::Working,    10,
                false,         "task",   MemberActivity::Reading, {{"h", MemberState::Working, 3}}};
}

Team teamWith(std::vector<Member> members) {
  Team team;
  team.Id = "t";
  team.Name = "alpha";
  // Must come before the move below, which leaves `members` without a dependable size.
  team.Agents = static_cast<std::int32_t>(members.size());
  team.Members = makeMemberList(std::move(members));
  return team;
}

TEST(IslandFrame, TeamEqualityIsByListIdentityAndSameTeamByContent) {
  Team a = teamWith({workingMember("m1")});
  Team b = teamWith({workingMember("m1")});
  EXPECT_NE(a, b);  // separate but equal member lists
  EXPECT_TRUE(Frame::SameTeam(a, b));
  // Copying a team copies the pointer, not the list, so the copy stays equal and hashes the same.
  Team copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_EQ(hashOf(copy), hashOf(a));

  // Members compare helpers by content.
  EXPECT_EQ(workingMember("m1"), workingMember("m1"));
  EXPECT_EQ(hashOf(workingMember("m1")), hashOf(workingMember("m1")));

  // Any visible member detail makes teams differ.
  Member other = workingMember("m1");
  other.Activity = MemberActivity::Editing;
  EXPECT_FALSE(Frame::SameTeam(a, teamWith({other})));
  other = workingMember("m1");
  // The deepest difference there is: one helper's time goes from 3 to 4, and the teams must still
  // differ.
  other.Helpers[0].Since = 4;
  EXPECT_FALSE(Frame::SameTeam(a, teamWith({other})));
  EXPECT_FALSE(Frame::SameTeam(a, teamWith({})));
  Team seeded = b;
  // `b` matches `a` by content, so the seed is the only difference, and a present 0 must not pass
  // for none.
  seeded.Seed = 0;
  EXPECT_FALSE(Frame::SameTeam(a, seeded));

  // A team with no members is a team.
  EXPECT_TRUE(Frame::SameTeam(teamWith({}), teamWith({})));
  EXPECT_TRUE(Frame::Empty().TeamItems().empty());
}

// Absent values print as nothing after the equals sign, and lists print only their length.
TEST(IslandFrame, TextForms) {
  EXPECT_EQ(toString(Counts{3, 1, -2}), "Counts { Working = 3, Teams = 1, FinishedToday = -2 }");
  EXPECT_EQ(
      toString(Member{
          "m", "codex", MemberState::Finished, std::nullopt, true, std::nullopt, std::nullopt, {}}),
      "Member { Id = m, Client = codex, State = Finished, Since = , Approximate = True, Title = , "
      "Activity = , Helpers = [0] }");
  EXPECT_EQ(toString(Helper{"h", MemberState::Leaving, -1}),
            "Helper { Id = h, State = Leaving, Since = -1 }");
  Frame frame;
  frame.Seq = 9;
  frame.At = 1700000000000;
  // The team inside appears only as `[1]`, while the untouched counts print in full as zeros.
  frame.Teams = makeTeamList({teamWith({})});
  EXPECT_EQ(
      toString(frame),
      "Frame { Seq = 9, At = 1700000000000, Teams = [1], Counts = Counts { Working = 0, Teams = 0, "
      "FinishedToday = 0 } }");
}

}  // namespace
}  // namespace oskel::common
