/*
 * Runs the brand record against real files in a scratch folder, a new one for each case, and
 * compares the resulting map, the problem text and the number of change calls. Files are written
 * before the object is built, because it reads them only in its constructor. Where only the map
 * matters, the object is given no folder.
 */
#include "common/link/agents_seen.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/scratch_folder.h"

namespace oskel::common {
namespace {

base::LocalDay Day(int y, int m, int d) {
  return base::LocalDay{y, m, d};
}

TEST(AgentsSeen, RecordsValidBrandsAndAdvancesTheirLastDay) {
  base::testing::ScratchFolder scratch;
  int changes = 0;
  {
    AgentsSeen seen(scratch.path());
    seen.AddChangedHandler([&] { ++changes; });
    // "Claude" fails on its capital and the 33 letters on their length, one over the limit. The
    // three valid brands together count as one change.
    seen.Observe({"codex", "Claude", std::string(33, 'a'), "claude", "gemini-cli.x_y"},
                 Day(2026, 3, 1));
    // The same day and an earlier day both leave the record alone, so only the first call and the
    // one for 4 March are counted: two changes.
    seen.Observe({"codex"}, Day(2026, 3, 1));
    seen.Observe({"codex"}, Day(2026, 2, 1));
    seen.Observe({"codex"}, Day(2026, 3, 4));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(seen.LastProblem(), std::nullopt);
  }
  // A second object on the same folder shows that the days came back from the file, not from
  // memory.
  AgentsSeen again(scratch.path());
  EXPECT_EQ(again.Brands(),
            (std::vector<SeenBrand>{{"claude", Day(2026, 3, 1), Day(2026, 3, 1)},
                                    {"codex", Day(2026, 3, 1), Day(2026, 3, 4)},
                                    {"gemini-cli.x_y", Day(2026, 3, 1), Day(2026, 3, 1)}}));
}

// Brands are gathered across teams, a team without members does no harm, and "Bad Brand" is
// refused for its capitals and its space.
TEST(AgentsSeen, ObservesTheClientsOfEveryMemberOfAFrame) {
  AgentsSeen seen(std::nullopt);
  auto teamOf = [](std::string id, std::vector<std::string> clients) {
    Team team;
    team.Id = std::move(id);
    std::vector<Member> members;
    for (std::string& client : clients) members.push_back(Member{client + "-run", client});
    team.Members = makeMemberList(std::move(members));
    return team;
  };
  Frame frame;
  frame.Teams =
      makeTeamList({teamOf("a", {"codex", "Bad Brand"}), teamOf("b", {}), teamOf("c", {"claude"})});
  seen.Observe(frame, Day(2026, 4, 2));
  EXPECT_EQ(seen.Brands(), (std::vector<SeenBrand>{{"claude", Day(2026, 4, 2), Day(2026, 4, 2)},
                                                   {"codex", Day(2026, 4, 2), Day(2026, 4, 2)}}));
}

TEST(AgentsSeen, ReadsByShape) {
  struct Case {
    const char* text;
    std::vector<SeenBrand> expected;
    bool problem;
  };
  // In the first case "a" has its last day raised to its first, "b" is skipped for a day without
  // leading zeros, "B" for its capital, "c" falls back to its first day, and the unknown member of
  // "d" is ignored; none of this is a problem. In the third, the number given as a day ends the
  // load with a problem, but "a", read before it, stays.
  const Case cases[] = {
      {R"({"v":1,"brands":[{"id":"a","first":"2026-03-05","last":"2026-03-01"},null,
          {"id":"b","first":"2026-3-5"},{"id":"B","first":"2026-03-05"},{"id":"c","first":"2026-03-05","last":"x"},
          {"id":"d","first":"2026-03-05","last":"2026-04-01","extra":1}]})",
       {{"a", Day(2026, 3, 5), Day(2026, 3, 5)},
        {"c", Day(2026, 3, 5), Day(2026, 3, 5)},
        {"d", Day(2026, 3, 5), Day(2026, 4, 1)}},
       false},
      {R"({"brands":null})", {}, false},
      {R"({"brands":[{"id":"a","first":"2026-03-05"},{"id":"b","first":20260305}]})",
       {{"a", Day(2026, 3, 5), Day(2026, 3, 5)}},
       true},
      {R"({"v":"1","brands":[]})", {}, true},
      {"{broken", {}, true},
  };
  for (const Case& c : cases) {
    base::testing::ScratchFolder scratch;
    scratch.write("agents-seen.json", c.text);
    AgentsSeen seen(scratch.path());
    EXPECT_EQ(seen.Brands(), c.expected) << c.text;
    EXPECT_EQ(seen.LastProblem().has_value(), c.problem) << c.text;
  }
}

TEST(AgentsSeen, FullMapStillAdvancesKnownBrands) {
  base::testing::ScratchFolder scratch;
  std::string text = R"({"brands":[)";
  // Ids run from b1000 to b1200, one more than the limit, so b1200 is not loaded. Equal lengths
  // make the text order of the map the same as the number order.
  for (int i = 0; i < 201; ++i) {
    text += std::string(i ? "," : "") + R"({"id":"b)" + std::to_string(1000 + i) +
            R"(","first":"2026-01-01"})";
  }
  scratch.write("agents-seen.json", text + "]}");
  AgentsSeen seen(scratch.path());
  ASSERT_EQ(seen.Brands().size(), 200u);
  // The full map refuses "newbrand" but still moves b1000, which sorts first and is therefore
  // `front()` below.
  seen.Observe({"newbrand", "b1000"}, Day(2026, 2, 2));
  std::vector<SeenBrand> brands = seen.Brands();
  ASSERT_EQ(brands.size(), 200u);
  EXPECT_EQ(brands.front().LastSeen, Day(2026, 2, 2));
}

// The broken text must turn up unchanged under the second name, although the save has replaced the
// original.
TEST(AgentsSeen, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
  base::testing::ScratchFolder scratch;
  scratch.write("agents-seen.json", "{not json");
  AgentsSeen seen(scratch.path());
  seen.Observe({"codex"}, Day(2026, 3, 1));
  std::ifstream aside(scratch / "agents-seen.unreadable.json");
  std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "{not json");
  EXPECT_EQ(seen.LastProblem(), std::nullopt) << "a successful save clears the problem";

  // Without a folder the map works as usual and nothing is written.
  AgentsSeen nowhere(std::nullopt);
  nowhere.Observe({"codex"}, Day(2026, 3, 1));
  EXPECT_EQ(nowhere.Brands().size(), 1u);
}

TEST(AgentsSeen, WriteProblemIsReportedAndRetried) {
  base::testing::ScratchFolder scratch;
  // A plain file stands where a parent folder is needed, so the state folder cannot be made and
  // the save fails.
  std::string occupied = scratch.write("occupied", "x");
  AgentsSeen seen(occupied + "/state");
  seen.Observe({"codex"}, Day(2026, 3, 1));
  EXPECT_EQ(seen.LastProblem(), "could not write the record: IOError");
  EXPECT_EQ(seen.Brands().size(), 1u) << "the map keeps its new content";
}

}  // namespace
}  // namespace oskel::common
