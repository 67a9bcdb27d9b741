/*
 * Runs a table of environments and identifiers through isAuthorized, starting from a combination
 * that passes and spoiling it row by row, then checks that the switch is off in the test program
 * itself.
 */
#include "engine/core/monitor/candidate_process_inventory.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(MonitorCandidateInventoryTest, AllThreeConditionsTogether) {
  // Spelled out here and not taken from the class, so a change to its constants fails the table.
  const std::optional<std::string> candidate = "com.ormlet.Ormlet.candidate";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> bundle;
    bool expected;
  };
  const std::map<std::string, std::string> good{{"ORMLET_CANDIDATE_EMPTY_PROCESSES", "1"},
                                                {"ORMLET_STATE_ROOT", "/tmp/state"}};
  // Works on a copy, so `good` stays intact for the other rows; no value means the variable is
  // removed, which differs from setting it to "".
  auto with = [&](const char* key, std::optional<std::string> value) {
    auto env = good;
    if (value)
      env[key] = *value;
    else
      env.erase(key);
    return env;
  };
  // "/./" is not "/" as text, so that row passes only if the path is reduced before it is
  // compared.
  const Case cases[] = {
      {"all present", good, candidate, true},
      {"no identifier", good, std::nullopt, false},
      {"other identifier", good, std::string("com.ormlet.Ormlet"), false},
      {"word true", with("ORMLET_CANDIDATE_EMPTY_PROCESSES", "true"), candidate, false},
      {"space before 1", with("ORMLET_CANDIDATE_EMPTY_PROCESSES", " 1"), candidate, false},
      {"no state root", with("ORMLET_STATE_ROOT", std::nullopt), candidate, false},
      {"root of the file system", with("ORMLET_STATE_ROOT", "/"), candidate, false},
      {"root spelled otherwise", with("ORMLET_STATE_ROOT", "/./"), candidate, false},
      {"unusable root", with("ORMLET_STATE_ROOT", ""), candidate, false},
      {"empty environment", {}, candidate, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CandidateProcessInventory::isAuthorized(c.env, c.bundle), c.expected) << c.name;
  }
  EXPECT_FALSE(CandidateProcessInventory::enabled());  // this program carries no identifier
}

}  // namespace
}  // namespace oskel::engine
