/*
 * Checks how an agent record and its smaller parts are written as JSON and read back, which
 * malformed input is refused, and how deep equality looks. The agent cases start from the shared
 * full and minimal samples. The read errors are made by editing the minimal agent's JSON, one
 * change per case, so that sample has to stay readable as it stands. The small records are
 * compared with exact JSON text.
 */
#include "engine/core/model/fleet_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/core/model/fleet_test_samples.h"
#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::expectReadError;
using testing::roundTrip;

// Sorting the top-level keys keeps the comparison independent of the order in which the JSON
// object iterates.
std::vector<std::string> keysOf(const Agent& a) {
  std::vector<std::string> keys;
  Json j = toJson(a);
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(FleetAgent, FullAndMinimalAgentsRoundTrip) {
  auto full = samples::fullAgent();
  roundTrip(full);
  // The nine keys of the minimal agent plus sixteen optional ones make 25, so the full sample has
  // to set every optional member. A new optional member changes this count only once the sample
  // sets it.
  EXPECT_EQ(keysOf(full).size(), 25u);

  auto minimal = samples::minimalAgent();
  roundTrip(minimal);
  EXPECT_EQ(keysOf(minimal),
            (std::vector<std::string>{"client", "helpers", "id", "process", "projectID", "state",
                                      "verification", "verifiedAt", "workspace"}));
  // An agent without helpers still writes the helpers object, and an identifier is wrapped in an
  // object with rawValue, not written as bare text.
  auto text = testing::compact(toJson(minimal));
  EXPECT_NE(text.find(R"("helpers":{"discoveryComplete":false,"records":[]})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("id":{"rawValue":"run-min"})"), std::string::npos) << text;
}

TEST(FleetAgent, EqualityReachesEveryNestedEvidenceAndRecord) {
  auto a = samples::fullAgent();
  auto laterEvidence = a;
  // Only the observation time moves, by 1, while the model stays the same, so the inequality must
  // come from the evidence.
  laterEvidence.latestModel->evidence.observedAt =
      Instant{a.latestModel->evidence.observedAt.sinceReference + 1};
  EXPECT_NE(a, laterEvidence);
  auto otherWorkspace = a;
  otherWorkspace.workspace.batchContainer = "/src";
  EXPECT_NE(a, otherWorkspace);
  auto otherHelper = a;
  // Relies on the full sample having a first helper whose state is not already finished.
  otherHelper.helpers.records[0].state = HelperState::finished;
  EXPECT_NE(a, otherHelper);
}

TEST(FleetAgent, ReadErrors) {
  auto base = toJson(samples::minimalAgent());
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
  } cases[] = {
      {"no helpers", [](Json& j) { j.erase("helpers"); }},
      {"panel row state", [](Json& j) { j["state"] = "inactive"; }},
      {"unknown client", [](Json& j) { j["client"] = "unknown"; }},
      {"bare identifier", [](Json& j) { j["id"] = "run-min"; }},
      {"workspace without basis", [](Json& j) { j["workspace"].erase("basis"); }},
      {"verification case", [](Json& j) { j["verification"] = "LastKnown"; }},
      {"verifiedAt as text", [](Json& j) { j["verifiedAt"] = "2024-01-01"; }},
      {"operation done",
       [](Json& j) {
         // The kind sits inside the value and evidence pair of an observed field, so the error has
         // to travel up from two levels down.
         j["operation"] = Json::parse(R"({"value":{"kind":"done"},"evidence":{"kind":"process",)"
                                      R"("sourceID":"s","observedAt":0}})");
       }},
      {"observed without evidence",
       [](Json& j) { j["startedAt"] = Json::parse(R"({"value":3})"); }},
      {"quality unknown", [](Json& j) { j["outputActivityQuality"] = "exact"; }},
      {"approximate as number", [](Json& j) { j["approximate"] = 1; }},
  };
  for (const auto& c : cases) {
    // Each case edits its own copy; otherwise an earlier edit could be what makes a later case
    // fail.
    Json j = base;
    c.edit(j);
    EXPECT_FALSE(base::decodeJsonValue<Agent>(j).ok()) << c.name;
  }
  // For an optional member, null means the same as a missing key: the result equals the minimal
  // sample.
  Json nulls = base;
  nulls["sessionID"] = nullptr;
  nulls["host"] = nullptr;
  auto read = base::decodeJsonValue<Agent>(nulls);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, samples::minimalAgent());
}

TEST(FleetAgent, SmallRecords) {
  EXPECT_EQ(roundTrip(ContextUse{}), "{}");
  // The largest signed 64-bit value must be read exactly; the capacity below is one more, 2^63,
  // and must fail instead of wrapping.
  auto occupied = base::decodeJson<ContextUse>(R"({"occupied":9223372036854775807})");
  ASSERT_TRUE(occupied.ok());
  EXPECT_EQ(*occupied, (ContextUse{INT64_MAX, std::nullopt}));
  expectReadError<ContextUse>(R"({"capacity":9223372036854775808})");
  expectReadError<CurrentOperation>(R"({"kind":"done"})");
  EXPECT_EQ(roundTrip(CurrentOperation{OperationKind::command, std::nullopt, std::nullopt, "git",
                                       std::nullopt}),
            R"({"executableName":"git","kind":"command"})");
  EXPECT_EQ(roundTrip(ModelIdentity{std::nullopt, "gpt-5", ModelAttribution::requestedRoute}),
            R"({"attribution":"requestedRoute","name":"gpt-5"})");
  expectReadError<ModelIdentity>(R"({"attribution":"response"})");
  EXPECT_EQ(roundTrip(HostTarget{}), "{}");
  EXPECT_EQ(roundTrip(HostTarget{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 "https://x.test/a/b"}),
            R"({"threadURL":"https://x.test/a/b"})");
  // The kinds are listed by hand, so a new enumerator is covered only when it is added here too.
  for (auto kind : {OperationKind::thinking, OperationKind::reading, OperationKind::editing,
                    OperationKind::command, OperationKind::search, OperationKind::fetch,
                    OperationKind::waiting}) {
    EXPECT_EQ(parseOperationKind(toString(kind)), kind);
  }
  EXPECT_EQ(parseOperationKind("done"), std::nullopt);
  EXPECT_EQ(parseModelAttribution("turnSelection"), ModelAttribution::turnSelection);
}

}  // namespace
}  // namespace oskel::engine
