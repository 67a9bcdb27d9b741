/*
 * Checks the Today page's sample snapshots by building views from them and comparing texts, counts
 * and times. A fixture is a function of a time, so a test reads Now once and hands the same value
 * to the fixture and to the model; the stored files are compared at one fixed time instead. Source
 * and Bench are tried as providers of a current snapshot and a running flag. One test also sends
 * stored bytes through a shared section and the reader, so parsing, transport and model have to
 * agree.
 */
#include "settings/logic/today/today_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/crypto.h"
#include "common/live/live_state_writer.h"
#include "common/state/state_root.h"
#include "common/text/l10n.h"
#include "settings/logic/live/live_state_reader.h"
#include "settings/logic/today/today_model.h"

namespace oskel::settings {
namespace {

using common::LiveActivity;

// The time the files in testdata/ were made at.
constexpr std::int64_t kFileNow = 1767000000000;

// Each stored file must parse to exactly what its function gives at kFileNow, so a changed fixture
// needs its file changed too.
const std::pair<const char*, TodayFixtures::Fixture> kFiles[] = {
    {"today-teams.json", TodayFixtures::Teams},
    {"today-one.json", TodayFixtures::One},
    {"today-unmarked.json", TodayFixtures::Unmarked},
    {"today-many.json", TodayFixtures::Many},
    {"today-empty.json", TodayFixtures::Empty},
    {"today-demo.json", TodayFixtures::Demonstration},
    {"today-engine.json", TodayFixtures::EngineUnavailable},
};

// A file that can't be opened gives an empty string, not an error; the comparison with the
// fixtures asserts on that before parsing.
std::string slurp(const std::string& name) {
  std::ifstream in(std::string(OSKEL_TESTDATA_DIR) + "/today/testdata/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TodayFixturesTest : public ::testing::Test {
 protected:
  // The expected texts are English literals and the model uses the current language, so it is set
  // before each test.
  void SetUp() override { common::L10n::SetCurrent(common::Language::English); }
};

TodayView viewOf(const common::LiveSnapshot& s, std::int64_t now) {
  return TodayModel::Build(&s, true, now, nullptr);
}

TEST_F(TodayFixturesTest, FourAtWorkAndOneJustFinished) {
  const std::int64_t now = TodayFixtures::Now();
  auto view = viewOf(TodayFixtures::Teams(now), now);
  EXPECT_EQ(view.Kind, TodayKind::Teams);
  // The headline counts agents, not teams: two in the first team and one in each of the next two;
  // the finished one adds none.
  EXPECT_EQ(view.Headline, "**4** at work now");
  ASSERT_EQ(view.Teams.size(), 4u);
  EXPECT_EQ(view.Teams[3].Name, "cli-tools");
  EXPECT_TRUE(view.Teams[3].Finished);
  // A finish 1000 ms ago leaves 5000 of the 6000 ms a finished team is shown. m-4's next minute,
  // 55000 ms away, comes later.
  EXPECT_EQ(view.NextChange, now + 5000);  // cli-tools goes
  const auto& m3 = view.Teams[1].Members.at(0);
  EXPECT_EQ(m3.Id, "m-3");
  EXPECT_TRUE(m3.Approximate);
  EXPECT_EQ(m3.Activity, std::nullopt);
  EXPECT_EQ(m3.Elapsed, std::nullopt);
  const auto& m4 = view.Teams[2].Members.at(0);
  // 3905000 ms is 65 minutes and 5 seconds; the seconds are dropped from the text.
  EXPECT_EQ(m4.Since, now - 3905000);
  EXPECT_EQ(m4.Elapsed, "1h 5m");
  EXPECT_EQ(view.Teams[0].State, "2 agents \xc2\xb7 editing");
}

TEST_F(TodayFixturesTest, TheOtherStates) {
  const std::int64_t now = TodayFixtures::Now();
  auto many = viewOf(TodayFixtures::Many(now), now);
  ASSERT_EQ(many.Teams.size(), 7u);
  EXPECT_EQ(many.Teams[6].Members.at(0).Elapsed, "47m");
  // Seven teams in rows of three make 3, 3 and 1.
  auto bands = TodayModel::Bands(many.Teams, 3);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[2].size(), 1u);
  EXPECT_EQ(viewOf(TodayFixtures::Empty(now), now).Kind, TodayKind::Empty);
  EXPECT_EQ(viewOf(TodayFixtures::EngineUnavailable(now), now).Kind, TodayKind::EngineUnavailable);
  auto unmarked = viewOf(TodayFixtures::Unmarked(now), now);
  EXPECT_EQ(unmarked.Teams.at(0).Members.at(0).Brand, "Copilot CLI");
  auto demo = viewOf(TodayFixtures::Demonstration(now), now);
  EXPECT_TRUE(demo.Demo);
  ASSERT_EQ(demo.Teams.size(), 3u);
  EXPECT_EQ(demo.Teams[0].Name, "Demo 1");
  EXPECT_EQ(demo.Teams[2].Name, "Demo 3");

  // The snapshot is still there, but with the running flag off the model must not show it.
  TodayFixtures::Source off(TodayFixtures::Teams, false);
  EXPECT_NE(off.Current(), nullptr);
  EXPECT_FALSE(off.IslandRunning());
  EXPECT_EQ(TodayModel::Build(off.Current().get(), off.IslandRunning(), now, nullptr).Kind,
            TodayKind::NotRunning);
  TodayFixtures::Source on(TodayFixtures::One, true);
  EXPECT_TRUE(on.IslandRunning());
  // The source is made after now was read, so its time is only required not to be earlier.
  EXPECT_GE(on.Current()->At, now);
}

TEST_F(TodayFixturesTest, TheBenchGoesRoundItsTeams) {
  TodayFixtures::Bench bench(3, false);
  auto activities = [&](std::int32_t steps) {
    std::vector<std::optional<LiveActivity>> out;
    for (const auto& t : bench.At(steps, 0).Teams) out.push_back(t.Members.at(0).Activity);
    return out;
  };
  using A = LiveActivity;
  EXPECT_EQ(activities(0), (std::vector<std::optional<A>>{A::Thinking, A::Reading, A::Editing}));
  // Four beats: team 0 twice, teams 1 and 2 once.
  EXPECT_EQ(activities(4), (std::vector<std::optional<A>>{A::Editing, A::Editing, A::Command}));
  int changes = 0;
  bench.Changed.Subscribe([&] { ++changes; });
  for (int i = 0; i < 4; ++i) bench.Beat();
  EXPECT_EQ(changes, 4);
  // Beating four times must reach the same teams as asking for step four directly.
  EXPECT_EQ(bench.Current()->Teams, bench.At(4, 0).Teams);
  EXPECT_TRUE(TodayFixtures::Bench(0, false).Current()->Teams.empty());
  // A negative count is treated like zero, and the running flag still comes through.
  TodayFixtures::Bench negative(-2, true);
  EXPECT_TRUE(negative.IslandRunning());
  EXPECT_TRUE(negative.Current()->Teams.empty());
}

// The files are the fixtures at one fixed time, as the island would publish
// them; through a section and the reader they give the same views.
TEST_F(TodayFixturesTest, TheFilesGoThroughTheReader) {
  for (const auto& [name, fixture] : kFiles) {
    SCOPED_TRACE(name);
    std::string bytes = slurp(name);
    ASSERT_FALSE(bytes.empty());
    auto parsed = common::LiveSnapshot::Parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, fixture(kFileNow));
  }
  // A random root gives each run its own section and event names, so runs at the same time don't
  // meet.
  std::string root = "/test/" + base::randomUuidString();
  std::string section = common::StateRoot::InstanceName(root, "island-state");
  std::string event = common::StateRoot::InstanceName(root, "island-state.changed");
  auto writer = common::LiveStateWriter::Create(section, event);
  ASSERT_TRUE(writer.ok());
  // The writer has to exist first, since this opens the section it created. The test then writes
  // the stored bytes straight into it.
  auto raw = common::SharedSection::OpenExisting(section, common::LiveChannel::kSectionSize, false);
  ASSERT_TRUE(raw.ok());
  struct Case {
    const char* file;
    TodayKind kind;
    std::optional<std::string> headline;
    bool demo;
  };
  const Case cases[] = {
      {"today-teams.json", TodayKind::Teams, "**4** at work now", false},
      {"today-empty.json", TodayKind::Empty, "Nobody at work now", false},
      {"today-demo.json", TodayKind::Teams, "**4** at work now", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string bytes = slurp(c.file);
    while (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    ASSERT_TRUE(common::LiveChannel::Write(raw->Data(), common::LiveChannel::kCapacity, bytes));
    // The callback answers true to whatever it is asked, so the reader takes the island as alive.
    // A new reader is made after each write, so no state carries over from the previous file.
    LiveStateReader reader(
        section, event, [](std::int32_t, std::int64_t) { return true; }, false);
    ASSERT_NE(reader.Current(), nullptr);
    auto view =
        TodayModel::Build(reader.Current().get(), reader.IslandRunning(), kFileNow, nullptr);
    EXPECT_EQ(view.Kind, c.kind);
    EXPECT_EQ(view.Headline, c.headline);
    EXPECT_EQ(view.Demo, c.demo);
  }
}

// Needs no language set up, as it compares no texts.
TEST(TodayFixtures, EachCaptureStateHasItsSource) {
  EXPECT_EQ(TodayFixtures::SourceFor("today"), nullptr);
  EXPECT_EQ(TodayFixtures::SourceFor("general-demo"), nullptr);
  auto off = TodayFixtures::SourceFor("today-off");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->IslandRunning());
  auto panel = TodayFixtures::SourceFor("today-panel");
  ASSERT_TRUE(panel && panel->Current());
  EXPECT_TRUE(panel->IslandRunning());
  EXPECT_EQ(panel->Current()->Teams.size(), 4u);
}

}  // namespace
}  // namespace oskel::settings
