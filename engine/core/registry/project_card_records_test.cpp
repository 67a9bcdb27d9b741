/*
 * Checks the JSON form of the card records by encoding, decoding and comparing whole values, and
 * by feeding the decoder texts it must refuse. Comparison uses the records' own equality, so a
 * member lost on the way shows up once a test gives it a value other than its default. The shared
 * identity helper supplies an id that decoding accepts.
 */
#include "engine/core/registry/project_card_records.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

ProjectCardIdentity identity() {
  // UINT64_MAX as the seed shows that the full unsigned range survives; a detour through a double
  // would change it.
  return {ProjectID("6F1C0B0E-0000-4000-8000-000000000001"),
          "Clover",
          0,
          UINT64_MAX,
          std::nullopt,
          true};
}

template <class T>
T roundTrip(const T& value) {
  auto text = base::encodeJson(value);
  EXPECT_TRUE(text.ok());
  auto back = base::decodeJson<T>(*text);
  EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error().message);
  // A failed decode has already been reported, and a default value lets the caller's comparison go
  // on without reading a missing result.
  return back.ok() ? *back : T{};
}

TEST(ProjectCardRecords, OptionalFieldsAreLeftOut) {
  ProjectLifetimeFacts facts;
  facts.identity = identity();
  facts.timeZoneID = "Europe/Berlin";
  auto json = toJson(facts);
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the test fixes both which keys appear and their
  // sequence.
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"identity", "timeZoneID", "knowledgeMayBeginAfterProject"}));
  EXPECT_FALSE(json["identity"].contains("displayName"));
  EXPECT_EQ(roundTrip(facts), facts);

  ProjectAlbumPage page;
  auto pageJson = toJson(page);
  EXPECT_FALSE(pageJson.contains("next"));
  EXPECT_TRUE(pageJson["entries"].is_array());
}

TEST(ProjectCardRecords, FullRecordsRoundTrip) {
  ProjectLifetimeFacts facts;
  facts.identity = identity();
  facts.identity.displayName = "app";
  facts.timeZoneID = "UTC";
  // A fractional instant here and a negative one below, which lies before 2001, must both come
  // back unchanged.
  facts.firstKnown = ProjectLifetimeDate{Instant{12.5}, ProjectLifetimeDateBasis::recordedStart};
  facts.lastActive = ProjectLifetimeDate{Instant{-3}, ProjectLifetimeDateBasis::observed};
  facts.daysActive = Amount{3, MeasureQuality::lowerBound};
  facts.endedByReason =
      std::map<std::string, Amount>{{"exit", Amount{2, MeasureQuality::lowerBound}}};
  // Four different numbers, so a reader that mixes up two members is caught.
  facts.timingCoverage = ProjectLifetimeTimingCoverage{1, 2, 3, 4};
  facts.output =
      ProjectRecordedOutput{Amount{9, MeasureQuality::completeRecorded}, 1, 0, 0, 0, false};
  facts.models = std::vector<ProjectRecordedModel>{{"m", Amount{1, MeasureQuality::lowerBound}}};
  facts.runsWithoutModel = 4;
  facts.clients =
      std::vector<ProjectRecordedClient>{{"codex", Amount{1, MeasureQuality::lowerBound}}};
  EXPECT_EQ(roundTrip(facts), facts);

  ProjectAlbumPage page{{ProjectAlbumEntry{identity(), facts.lastActive, facts.daysActive, false}},
                        ProjectAlbumCursor{10, 7, "6F1C0B0E-0000-4000-8000-000000000001"},
                        7};
  EXPECT_EQ(roundTrip(page), page);
}

TEST(ProjectCardRecords, DecodingRefusesWhatItCannotRead) {
  // In turn: wrong letter case, a trailing space, a number given as text, and a missing instant.
  const char* bad[] = {
      R"({"at":1,"basis":"Observed"})",
      R"({"at":1,"basis":"observed "})",
      R"({"at":"1","basis":"observed"})",
      R"({"basis":"observed"})",
  };
  for (const char* text : bad)
    EXPECT_FALSE(base::decodeJson<ProjectLifetimeDate>(text).ok()) << text;
  EXPECT_TRUE(base::decodeJson<ProjectLifetimeDate>(R"({"at":1,"basis":"recordedEnd"})").ok());
  EXPECT_FALSE(
      base::decodeJson<ProjectAlbumCursor>(R"({"offset":0,"revision":0,"readerInstance":"nope"})")
          .ok());
  // The required keys are present with values of the right kind, which leaves the id "x" as the
  // cause of the refusal.
  EXPECT_FALSE(
      base::decodeJson<ProjectCardIdentity>(
          R"({"id":"x","alias":"a","allocationOrdinal":0,"characterSeed":0,"persisted":true})")
          .ok());
}

TEST(ProjectCardRecords, PersistedTakesPartInEquality) {
  auto a = identity();
  auto b = a;
  b.persisted = false;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace oskel::engine
