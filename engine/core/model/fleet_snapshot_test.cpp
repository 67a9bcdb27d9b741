/*
 * Checks the JSON rules of a whole fleet snapshot, the equality of the parts that are not written,
 * and the set arithmetic of FleetInterest. Snapshots come from a shared sample builder, and the
 * error cases edit the JSON of a small one. Members that JSON leaves out still count in equality,
 * so several tests compare a snapshot before and after writing to show what is lost.
 */
#include "engine/core/model/fleet_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "engine/core/model/fleet_test_samples.h"
#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::expectReadError;
using testing::roundTrip;

TEST(FleetSnapshot, RoundTripAndKeys) {
  auto full = samples::snapshot(3, 2);
  roundTrip(full);

  // Empty lists must still be written as [], because the reader requires all but one of them.
  FleetSnapshot empty;
  empty.totals.today.interval = TimeInterval{Instant{0}, 86400};
  auto text = roundTrip(empty);
  for (const char* key :
       {"\"projects\":[]", "\"groups\":[]", "\"agents\":[]", "\"presence\":[]",
        "\"clientPresence\":[]", "\"limits\":[]", "\"health\":[]", "\"schemaVersion\":1"}) {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
  // The last two are never written, set or not; the others are missing here only because they are
  // unset. The search is case-sensitive, so revision would not match inside historyRevision.
  for (const char* key : {"revision", "changedAt", "tightestLimitID", "historyRevision",
                          "legacyPanel", "reportingFrame"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
}

TEST(FleetSnapshot, ReadingRules) {
  Json j = toJson(samples::snapshot(1, 1));

  // A missing and a null clientPresence are both accepted, which no other list allows.
  Json noClients = j;
  noClients.erase("clientPresence");
  auto read = base::decodeJsonValue<FleetSnapshot>(noClients);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_TRUE(read->clientPresence.empty());
  noClients["clientPresence"] = nullptr;
  EXPECT_TRUE(base::decodeJsonValue<FleetSnapshot>(noClients).ok());

  // A snapshot of a newer form is still read, and its version is handed on as 2, so judging the
  // version is up to the caller.
  Json future = j;
  future["schemaVersion"] = 2;
  auto v2 = base::decodeJsonValue<FleetSnapshot>(future);
  ASSERT_TRUE(v2.ok());
  EXPECT_EQ(v2->schemaVersion, 2);

  // Each key is removed alone from a full copy, which proves it required by itself. clientPresence
  // is left out on purpose, as it has a reading default.
  for (const char* key : {"schemaVersion", "projects", "groups", "agents", "presence", "totals",
                          "limits", "health"}) {
    Json missing = j;
    missing.erase(key);
    EXPECT_FALSE(base::decodeJsonValue<FleetSnapshot>(missing).ok()) << key;
  }
  // The edits index the first agent, its first helper, the first client presence and the first
  // health entry, so the sample must contain one of each.
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
  } cases[] = {
      {"schema version as text", [](Json& s) { s["schemaVersion"] = "1"; }},
      {"negative revision", [](Json& s) { s["revision"] = -1; }},
      {"bad agent deep inside",
       [](Json& s) { s["agents"][0]["helpers"]["records"][0]["state"] = "done"; }},
      {"bad client presence", [](Json& s) { s["clientPresence"][0]["mode"] = "daemon"; }},
      {"health without source", [](Json& s) { s["health"][0].erase("sourceID"); }},
      {"projects as object", [](Json& s) { s["projects"] = Json::object(); }},
  };
  for (const auto& c : cases) {
    Json edited = j;
    c.edit(edited);
    EXPECT_FALSE(base::decodeJsonValue<FleetSnapshot>(edited).ok()) << c.name;
  }

  auto health = base::decodeJson<SourceHealth>(R"({"sourceID":"engine-history"})");
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(*health, (SourceHealth{std::nullopt, "engine-history", std::nullopt, std::nullopt,
                                   std::nullopt}));
}

TEST(FleetSnapshot, UncodedFieldsTakePartInEquality) {
  auto a = samples::snapshot(1, 1);
  auto b = a;
  // An empty frame is not the same as no frame: an optional that holds a value never equals one
  // that holds none.
  b.reportingFrame = ReportingFrame{};
  EXPECT_NE(a, b);
  // Written and read back, the reporting frame is gone.
  auto back = base::decodeJsonValue<FleetSnapshot>(toJson(b));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, a);
  EXPECT_NE(*back, b);

  // Changes one text deep inside the frame's per-client figures, to show that equality compares
  // the frame's content and not just its presence.
  auto c = b;
  c.reportingFrame->current.byClient[AgentKind::claude].runs.metricScope = "runs|client:claude";
  EXPECT_NE(b, c);

  auto withPanel = a;
  // The panel input behaves like the reporting frame: it counts in equality but is gone after
  // reading back, which leaves a snapshot equal to the original.
  withPanel.legacyPanel = LegacyPanelInput{PanelSnapshot{}, std::nullopt, std::nullopt};
  EXPECT_NE(withPanel, a);
  auto panelBack = base::decodeJsonValue<FleetSnapshot>(toJson(withPanel));
  ASSERT_TRUE(panelBack.ok());
  EXPECT_NE(*panelBack, withPanel);
  EXPECT_EQ(*panelBack, a);
}

TEST(LegacyPanelInput, Equality) {
  LegacyPanelInput a{PanelSnapshot{}, std::nullopt, std::nullopt};
  // emplace creates an empty container in the optional, which must differ from having none.
  auto emptyTokens = a;
  emptyTokens.tokenSnapshots.emplace();
  EXPECT_NE(a, emptyTokens);  // absent is equal only to absent
  auto emptyFigures = a;
  emptyFigures.figures.emplace();
  EXPECT_NE(a, emptyFigures);
  auto withFigure = emptyFigures;
  (*withFigure.figures)["live:claude:1"].qualified = true;
  EXPECT_NE(emptyFigures, withFigure);
  auto otherPanel = a;
  otherPanel.snapshot.capturedAt = Instant{1};
  EXPECT_NE(a, otherPanel);
}

TEST(FleetSnapshot, NonFiniteFigureFailsTheWrite) {
  auto s = samples::snapshot(1, 1);
  // JSON has no number for infinity, so encoding must report an error. The sample's first agent
  // needs an output rate for this access to be valid.
  s.agents[0].outputRate->outputPerMinute = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(base::encodeJson(s).ok());
}

TEST(FleetInterest, Members) {
  // Membership is 1 and health is 16, so the set holds 1 + 16 = 17.
  EXPECT_EQ((FleetInterest{FleetInterest::membership, FleetInterest::health}).rawValue(), 17);
  EXPECT_TRUE(FleetInterest(std::uint8_t{0}).isEmpty());
  EXPECT_EQ(FleetInterest{}, FleetInterest(std::uint8_t{0}));
  // 255 has all eight bits set, so it contains each named flag and three unnamed ones.
  FleetInterest all(std::uint8_t{255});
  for (auto m : {FleetInterest::membership, FleetInterest::details, FleetInterest::today,
                 FleetInterest::limits, FleetInterest::health}) {
    EXPECT_TRUE(all.contains(m));
  }
  // Today is 4 and limits is 8, giving 12. Taking 4 away leaves 8, and 12 shares no bit with
  // details, which is 2.
  auto set = FleetInterest::today | FleetInterest::limits;
  EXPECT_EQ(set.rawValue(), 12);
  EXPECT_EQ(set.subtracting(FleetInterest::today), FleetInterest::limits);
  EXPECT_EQ((set & FleetInterest::limits), FleetInterest::limits);
  EXPECT_FALSE(set.intersects(FleetInterest::details));
  // Unlike subtracting, insert and remove change the set in place: 12 with 2 added is 14, and
  // without 4 it is 10.
  set.insert(FleetInterest::details);
  set.remove(FleetInterest::today);
  EXPECT_EQ(set.rawValue(), 10);
  // The five named flags add up to 31, and 255 without those bits is 224.
  EXPECT_EQ(all.subtracting(FleetInterest(std::uint8_t{31})).rawValue(),
            224);  // unnamed high bits stay
}

}  // namespace
}  // namespace oskel::engine
