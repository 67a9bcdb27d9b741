/*
 * Checks the JSON form of projects, groups and the two kinds of presence, together with the input
 * their readers must refuse. Values go through a round trip whose returned text is then compared
 * in whole or in part. Error cases start from valid JSON and change one thing, so the change is
 * what makes the read fail.
 */
#include "engine/core/model/fleet_project.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "engine/core/model/fleet_test_samples.h"
#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::expectReadError;
using testing::roundTrip;

TEST(FleetProject, ProjectJson) {
  auto full = samples::fullProject();
  auto text = roundTrip(full);
  // This is 2^64 - 1, the largest seed. It has to stay an integer all the way, since a double
  // cannot hold it exactly.
  EXPECT_NE(text.find(R"("characterSeed":18446744073709551615)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("historyActivity":{"basis":"recordedEnd")"), std::string::npos) << text;

  // Initialised by position, with {} for each absent optional, so a member added to or moved
  // within Project shifts the values here.
  Project minimal{ProjectID("p"),
                  "k",
                  "Name",
                  {},
                  {},
                  {},
                  {},
                  {},
                  ProjectBasis::genericWorkspace,
                  {},
                  {},
                  {},
                  samples::evidence(1)};
  // The exact text shows that unset optionals leave no key at all, not even a null.
  EXPECT_EQ(
      roundTrip(minimal),
      R"({"basis":"genericWorkspace","canonicalKey":"k","displayName":"Name","evidence":{"kind":"executionLog",)"
      R"("observedAt":1,"recordID":"session-1","sourceID":"claude:/home/u/.claude"},"id":{"rawValue":"p"}})");

  auto otherHistory = full;
  // Relies on the full sample having a history activity that is marked persisted; without one,
  // this access would be undefined.
  otherHistory.historyActivity->persisted = false;
  EXPECT_NE(full, otherHistory);

  Json j = toJson(full);
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
  } cases[] = {
      {"negative seed", [](Json& p) { p["characterSeed"] = -1; }},
      {"seed beyond 64 bits", [](Json& p) { p["characterSeed"] = 18446744073709551616.0; }},
      {"basis in other case", [](Json& p) { p["basis"] = "Folder"; }},
      {"no evidence", [](Json& p) { p.erase("evidence"); }},
      {"history without before", [](Json& p) { p["historyActivity"].erase("before"); }},
      {"group as text", [](Json& p) { p["groupID"] = "g"; }},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps the edits from adding up.
    Json edited = j;
    c.edit(edited);
    EXPECT_FALSE(base::decodeJsonValue<Project>(edited).ok()) << c.name;
  }
}

TEST(FleetProject, GroupsAndPresence) {
  // A group without members is valid and must write its empty list.
  ProjectGroup empty{GroupID("g"), ProjectID("parent"), "Batch", {}, samples::evidence(2)};
  EXPECT_NE(roundTrip(empty).find(R"("memberProjectIDs":[])"), std::string::npos);
  roundTrip(ProjectGroup{GroupID("g"),
                         ProjectID("parent"),
                         "Batch",
                         {ProjectID("a"), ProjectID("b")},
                         samples::evidence(2)});

  ProjectPresence p{ProjectID("p"), {RunID("a"), RunID("b")}, {}, {}, std::nullopt, std::nullopt};
  EXPECT_EQ(
      roundTrip(p),
      R"({"agentIDs":[{"rawValue":"a"},{"rawValue":"b"}],"helperIDs":[],"projectID":{"rawValue":"p"},)"
      R"("waitingAgentIDs":[]})");
  // The same two runs in another order make a different presence, because the lists are compared
  // as sequences.
  auto reordered = p;
  std::swap(reordered.agentIDs[0], reordered.agentIDs[1]);
  EXPECT_NE(p, reordered);
  p.lastFinishedAt = Instant{3};
  p.lastActivityAt = Instant{4};
  p.helperIDs = {HelperID("h1"), HelperID("h2")};
  roundTrip(p);
  // Only waitingAgentIDs is missing here; the two times are optional and cannot cause the error.
  expectReadError<ProjectPresence>(
      R"({"projectID":{"rawValue":"p"},"agentIDs":[],"helperIDs":[]})");
}

TEST(FleetProject, ClientPresence) {
  ClientPresence c{ClientKind::cursor, AgentRunMode::server, ProcessGeneration{9, Instant{1}},
                   Instant{2}, std::nullopt};
  auto text = roundTrip(c);
  // Without a project the key itself must be gone from the text.
  EXPECT_EQ(text.find("projectID"), std::string::npos);
  c.projectID = ProjectID("p");
  roundTrip(c);
  Json j = toJson(c);
  // An unknown mode must fail the read instead of falling back to the interactive default.
  for (const char* mode : {"Headless", "background", ""}) {
    j["mode"] = mode;
    EXPECT_FALSE(base::decodeJsonValue<ClientPresence>(j).ok()) << mode;
  }
}

}  // namespace
}  // namespace oskel::engine
